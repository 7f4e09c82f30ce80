"""Start-up, the offline page, Retry and closing the window."""
import signal

from quenmar_e2e import UpAnswer, scenario, timing, wait_until

TITLE = "Quenmar"
HEADING = "Bağlantı yok"
PARAGRAPH = ("Quenmar'a ulaşılamıyor. Ağ bağlantınızı kontrol edip tekrar deneyin; "
             "verileriniz sunucuda güvende.")
RETRY = "Tekrar dene"
TRYING = "Deneniyor…"
STILL_DOWN = "Hâlâ ulaşılamıyor. Biraz sonra tekrar deneyin."


def open_offline_page(s):
    s.launch()
    s.wait_window(TITLE, timeout=30)
    s.app.wait_heading(HEADING, timeout=15)


@scenario("offline_page_when_portal_down", portal=False, timeout=60)
def offline_page_when_portal_down(s):
    open_offline_page(s)
    s.step("the window shows the offline page")
    wid = s.display.wait_window(TITLE, 5)
    assert s.display.title(wid) == TITLE
    s.app.wait_button(RETRY)
    s.app.wait_text(PARAGRAPH)
    doc = s.app.find(lambda n: n.role == "document web", "the page")
    assert doc.name == "Quenmar · Bağlantı yok", f"page title {doc.name!r}"
    assert s.app.headings() == [HEADING], s.app.headings()
    assert s.app.buttons() == [RETRY], s.app.buttons()
    assert s.program.running


@scenario("retry_while_portal_down", portal=False, timeout=60)
def retry_while_portal_down(s):
    """Nothing listens on the portal's address: each press ends on the still-unreachable text."""
    open_offline_page(s)
    status = s.app.live_region()
    assert (status.text or "").strip() == "", f"status line starts as {status.text!r}"
    s.step(f"press {RETRY}")
    s.app.press(RETRY)
    # A refused connection fails within milliseconds, so the trying text may pass unseen here.
    seen = s.app.watch_text(status, lambda seen: seen[-1] == STILL_DOWN, timeout=20)
    s.log(f"status line went through {seen}")
    assert set(seen) <= {"", TRYING, STILL_DOWN}, f"status line went through {seen}"
    assert s.app.headings() == [HEADING]
    assert s.program.running


@scenario("retry_while_portal_hangs", up=UpAnswer(hang=True), timeout=90)
def retry_while_portal_hangs(s):
    """The portal takes the connection and never answers: each press shows the trying text while
    the shell waits, then the still-unreachable text."""
    open_offline_page(s)
    status = s.app.live_region()
    for i in range(2):
        s.step(f"press {RETRY} ({i + 1})")
        s.app.press(RETRY)
        seen = s.app.watch_text(status, lambda seen: TRYING in seen and seen[-1] == STILL_DOWN, timeout=25)
        s.log(f"status line went through {seen}")
        after = seen[seen.index(TRYING):]
        assert after == [TRYING, STILL_DOWN], f"status line went through {seen}"
    assert s.app.headings() == [HEADING]


@scenario("retries_probe_side_by_side_during_update", up=UpAnswer(hang=True), timeout=90)
def retries_probe_side_by_side_during_update(s):
    """The update server takes the manifest request and never answers, so the update cycle is under
    way for minutes; two Retry presses still probe at the same time, each on its own."""
    from .updater import MANIFEST_PATH, UPDATE_HOST
    s.portal.page(MANIFEST_PATH, "", host=UPDATE_HOST, hang=True)
    open_offline_page(s)
    s.portal.wait_request(MANIFEST_PATH, UPDATE_HOST, timeout=20)
    before = len(s.portal.requests_to("/up"))
    status = s.app.live_region()
    s.step(f"press {RETRY} twice")
    s.app.press(RETRY)
    s.app.press(RETRY)
    probes = wait_until("two probes of the health address",
                        lambda: len(s.portal.requests_to("/up")) >= before + 2 and s.portal.requests_to("/up"), 15)
    first, second = probes[before]["time"], probes[before + 1]["time"]
    s.log(f"the probes arrived {second - first:.2f}s apart")
    assert second - first < timing.limit(2.5), f"the second probe came {second - first:.2f}s after the first"
    seen = s.app.watch_text(status, lambda seen: seen[-1] == STILL_DOWN, timeout=25)
    assert set(seen) <= {"", TRYING, STILL_DOWN}, f"status line went through {seen}"
    assert s.program.running


@scenario("close_window_exits_zero", portal=False, timeout=60)
def close_window_exits_zero(s):
    open_offline_page(s)
    s.close_window(TITLE)
    status = s.program.wait_exit(timeout=15)
    assert status == 0, f"exit status {status}"
    assert not s.display.windows(TITLE, visible=False), "a window titled Quenmar is still there"


@scenario("no_display_aborts", portal=False, timeout=40)
def no_display_aborts(s):
    p = s.launch(display=False)
    status = p.wait_exit(timeout=20)
    err = p.stderr()
    assert "Failed to initialize gtk backend!" in err, f"stderr: {err!r}"
    assert status == -signal.SIGABRT, f"exit status {status} (expected SIGABRT)"
    assert not s.display.windows(TITLE, visible=False)
