"""Downloads as a user meets them: a file the portal offers lands in the folder picked once, under
a free name, is shown in the file manager and announced with a notification; without a folder the
folder dialog asks once and the download starts again into the folder picked; a cancelled dialog
saves nothing; a download that cannot be written is announced as failed."""
import json
import os
import subprocess
import time
import urllib.parse

from quenmar_e2e import report_page, scenario, wait_until

TITLE = "Quenmar"
PORTAL = "app.quenmar.com"
DASHBOARD = f"https://{PORTAL}/dashboard"
APP_ID = "com.quenmar.desktop"
DIALOG_TITLE = "İndirmeler nereye kaydedilsin?"
SAVED = "İndirildi"
FAILED = "İndirilemedi"

PDF = b"%PDF-1.4\n% Quenmar e2e\n" + bytes(range(256)) * 8
CSV = "ad;tutar\nçay;12\n".encode()
BIN = bytes(reversed(range(256))) * 4
BIG = bytes(range(256)) * 4096  # 1 MiB


def file_url(path):
    return f"https://{PORTAL}{path}"


def attachment(name):
    return {"Content-Disposition": f'attachment; filename="{name}"'}


DASHBOARD_HTML = report_page("Quenmar Pano", f"""
<h1>Pano</h1>
<button onclick="location.href='/files/rapor.pdf'">Raporu indir</button>
<button onclick="location.href='/files/tablo.csv'">Tabloyu indir</button>
<button onclick="location.href='/files/veri.bin'">Veriyi indir</button>
<button onclick="location.href='/files/buyuk.bin'">Büyük dosyayı indir</button>
<button onclick="location.href='/files/kotu'">Kötü adlı dosyayı indir</button>
<button onclick="twoAtOnce()">İkisini birden indir</button>
<button onclick="location.href='/files/uzun'">Uzun adlı dosyayı indir</button>
<script>
// Two downloads of one file name, started in the same moment.
function twoAtOnce() {{
  for (const q of ["bir", "iki"]) {{
    const frame = document.createElement("iframe");
    frame.src = "/files/rapor.pdf?" + q;
    document.body.appendChild(frame);
  }}
}}
</script>
""")

# Longer than a file name may be (255 bytes): 150 two-byte letters and the extension. Saved as
# 120 of them: the engine writes into "<name>.wkdownload" first, which must fit as well.
LONG_NAME = "ş" * 150 + ".pdf"
LONG_NAME_SAVED = "ş" * 120 + ".pdf"


def serve_files(s):
    s.portal.page("/dashboard", DASHBOARD_HTML)
    s.portal.page("/files/rapor.pdf", PDF, content_type="application/pdf", headers=attachment("rapor.pdf"))
    s.portal.page("/files/tablo.csv", CSV, content_type="text/csv; charset=utf-8", headers=attachment("tablo.csv"))
    # No Content-Disposition: saved because the web view cannot show the type.
    s.portal.page("/files/veri.bin", BIN, content_type="application/octet-stream")
    # A server's name that points out of the folder.
    s.portal.page("/files/kotu", CSV, content_type="text/csv", headers=attachment("../../../kotu.csv"))
    s.portal.page("/files/buyuk.bin", BIG, content_type="application/octet-stream", headers=attachment("buyuk.bin"))
    s.portal.page("/files/uzun", PDF, content_type="application/pdf",
                  headers={"Content-Disposition": "attachment; filename*=UTF-8''" + urllib.parse.quote(LONG_NAME)})


def settings_file(s):
    return os.path.join(s.xdg["XDG_DATA_HOME"], APP_ID, "settings.json")


def seed_folder(s, name="İndirilenler"):
    """A folder picked in an earlier run, as settings.json remembers it."""
    folder = os.path.join(s.home, name)
    os.makedirs(folder)
    os.makedirs(os.path.dirname(settings_file(s)), exist_ok=True)
    with open(settings_file(s), "w", encoding="utf-8") as f:
        json.dump({"download_dir": folder}, f, ensure_ascii=False)
    return folder


def start_on_dashboard(s):
    serve_files(s)
    s.launch()
    s.wait_window(TITLE, timeout=30)
    s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == DASHBOARD,
                         "the dashboard to load", 30)
    s.app.wait_button("Raporu indir", timeout=15)


def download_lines(s):
    return [l for l in s.program.stderr().splitlines() if l.startswith("indirme")]


def notes(s):
    """(app name, summary, body) of every Notify call."""
    return [(a[0], a[3], a[4]) for _m, a in s.notifications.calls("Notify")]


def wait_note(s, summary, body, timeout=20):
    want = (TITLE, summary, body)
    return wait_until(f"the notification {want}", lambda: want in notes(s), timeout)


def shown_items(s):
    """The paths that ShowItems was asked to show (from their file URIs)."""
    out = []
    for _m, args in s.file_manager.calls("ShowItems"):
        uris, startup = args
        assert startup == "", f"ShowItems startup id {startup!r}"
        for uri in uris:
            assert uri.startswith("file:///"), f"ShowItems with {uri!r}"
            out.append(urllib.parse.unquote(uri[len("file://"):]))
    return out


def wait_file(path, content, timeout=20):
    def done():
        if not os.path.isfile(path):
            return False
        with open(path, "rb") as f:
            return f.read() == content
    return wait_until(f"{path} with the served content", done, timeout)


def files_in(folder):
    return sorted(os.listdir(folder))




def downloads_folder(s):
    """The user's downloads folder, named in user-dirs.dirs; the dialog opens there."""
    folder = os.path.join(s.home, "Downloads")
    os.makedirs(folder)
    with open(os.path.join(s.xdg["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return folder


def requests_for(s, path, host=PORTAL):
    return len(s.portal.requests_to(path, host))


def quiet_cancel_line(url):
    return f"indirme: klasör seçimi için iptal edildi (sessiz): {url}"


# -- the folder dialog ------------------------------------------------------------------------------

def dialogs(s):
    return [w for w in s.app.windows() if w.name == DIALOG_TITLE]


def wait_dialog(s, timeout=20):
    node = s.app.window(DIALOG_TITLE, timeout)
    # xdotool reads the title as a regular expression
    wid = s.display.wait_window(DIALOG_TITLE.replace("?", "."), timeout)
    return node, wid


def wait_dialog_gone(s, timeout=10):
    wait_until("the folder dialog to close", lambda: not dialogs(s), timeout)


def pick_folder(s, folder):
    """Types the folder into the dialog's location field (Ctrl+L) and presses Open, as a user does."""
    import pyatspi
    from quenmar_e2e.a11y import walk
    node, wid = wait_dialog(s)
    s.step(f"pick {folder} in the folder dialog")
    s.display.key("ctrl+l", wid=wid)

    def location_field():
        return next((n for n in walk(node) if n.role == "text"
                     and n.acc.getState().contains(pyatspi.STATE_SHOWING)
                     and n.acc.getState().contains(pyatspi.STATE_EDITABLE)), None)

    field = wait_until("the dialog's location field", location_field, 10)
    # xdotool cannot type non-ASCII here; the accessible text interface takes any text
    field.acc.queryEditableText().setTextContents(folder + "/")
    wait_until("the typed location", lambda: (folder + "/") in (field.acc.queryText().getText(0, -1) or ""), 5)
    press_in_dialog(s, "Open")


def press_in_dialog(s, label):
    from quenmar_e2e.a11y import walk
    node, _wid = wait_dialog(s)
    button = wait_until(f"the dialog's {label} button",
                        lambda: next((n for n in walk(node) if n.role == "push button" and n.name == label), None), 10)
    s.step(f"press {label} in the folder dialog")
    action = button.acc.queryAction()
    action.doAction(0)


# -- scenarios --------------------------------------------------------------------------------------

@scenario("download_into_saved_folder_under_free_names", timeout=90)
def download_into_saved_folder_under_free_names(s):
    folder = seed_folder(s)
    settings_before = open(settings_file(s), "rb").read()
    start_on_dashboard(s)

    s.app.press("Raporu indir")
    first = os.path.join(folder, "rapor.pdf")
    wait_file(first, PDF)
    wait_note(s, SAVED, "rapor.pdf")
    wait_until("ShowItems with the file", lambda: shown_items(s) == [first], 10)

    # The same name again: the first file stays, the second gets a free name.
    s.app.press("Raporu indir")
    second = os.path.join(folder, "rapor (2).pdf")
    wait_file(second, PDF)
    wait_note(s, SAVED, "rapor (2).pdf")
    wait_until("ShowItems with the second file", lambda: shown_items(s) == [first, second], 10)

    # A type the web view cannot show is saved too, named after the address.
    s.app.press("Veriyi indir")
    third = os.path.join(folder, "veri.bin")
    wait_file(third, BIN)
    wait_note(s, SAVED, "veri.bin")

    # A name with "../" in it stays inside the folder.
    s.app.press("Kötü adlı dosyayı indir")
    wait_until("a fourth file in the folder", lambda: len(files_in(folder)) == 4, 20)
    (odd,) = set(files_in(folder)) - {"rapor (2).pdf", "rapor.pdf", "veri.bin"}
    s.step(f"the file named ../../../kotu.csv by the server was saved as {odd!r}")
    assert "/" not in odd and odd not in (".", ".."), odd
    wait_file(os.path.join(folder, odd), CSV)
    wait_note(s, SAVED, odd)
    strays = [os.path.join(d, f) for d, _, fs in os.walk(s.work) for f in fs if f.endswith("kotu.csv")
              and d != folder]
    assert not strays, f"saved outside the folder: {strays}"

    time.sleep(1)
    assert files_in(folder) == sorted(["rapor (2).pdf", "rapor.pdf", "veri.bin", odd]), files_in(folder)
    with open(first, "rb") as f:
        assert f.read() == PDF, "the first file was overwritten"
    assert not dialogs(s), "a folder dialog opened"
    assert download_lines(s) == [], download_lines(s)
    assert open(settings_file(s), "rb").read() == settings_before, "settings.json changed"
    loads = [r["location"] for r in s.portal.dump()["reports"] if r.get("kind") == "load"]
    assert loads == [DASHBOARD], f"the window left the dashboard: {loads}"
    assert len(notes(s)) == 4, notes(s)


@scenario("download_without_folder_asks_and_restarts", timeout=120)
def download_without_folder_asks_and_restarts(s):
    start_folder = downloads_folder(s)
    picked = os.path.join(s.home, "Belgeler", "Seçilen klasör")
    os.makedirs(picked)
    start_on_dashboard(s)
    report, table = file_url("/files/rapor.pdf"), file_url("/files/tablo.csv")

    s.app.press("Raporu indir")
    node, _ = wait_dialog(s)
    s.program.wait_stderr(quiet_cancel_line(report))
    # It opens in the user's downloads folder.
    from quenmar_e2e.a11y import walk
    wait_until("the path bar at the downloads folder",
               lambda: any(n.role == "toggle button" and n.name == "Downloads" for n in walk(node)), 10)

    # A second download while the dialog is open is cancelled without a second dialog.
    s.app.press("Tabloyu indir")
    s.program.wait_stderr(f"indirme: seçici zaten açık, atlandı: {table}")
    s.program.wait_stderr(quiet_cancel_line(table))
    time.sleep(1)
    assert len(dialogs(s)) == 1, f"{len(dialogs(s))} folder dialogs"
    assert notes(s) == [], f"notifications for cancelled downloads: {notes(s)}"
    assert not os.path.exists(settings_file(s))

    pick_folder(s, picked)
    wait_dialog_gone(s)
    # The download starts again by itself and goes into the folder picked.
    wait_file(os.path.join(picked, "rapor.pdf"), PDF)
    wait_note(s, SAVED, "rapor.pdf")
    wait_until("ShowItems with the file", lambda: shown_items(s) == [os.path.join(picked, "rapor.pdf")], 10)
    with open(settings_file(s), encoding="utf-8") as f:
        text = f.read()
    assert text == "{\n" + f'  "download_dir": "{picked}"' + "\n}", repr(text)
    time.sleep(1)
    assert requests_for(s, "/files/rapor.pdf") == 2, requests_for(s, "/files/rapor.pdf")
    assert requests_for(s, "/files/tablo.csv") == 1, "the download refused meanwhile was restarted too"
    assert files_in(start_folder) == [], files_in(start_folder)

    # From now on downloads go straight into the folder.
    s.app.press("Tabloyu indir")
    wait_file(os.path.join(picked, "tablo.csv"), CSV)
    wait_note(s, SAVED, "tablo.csv")
    assert not dialogs(s)
    lines = download_lines(s)
    assert lines == [quiet_cancel_line(report), f"indirme: seçici zaten açık, atlandı: {table}",
                     quiet_cancel_line(table)], lines
    loads = [r["location"] for r in s.portal.dump()["reports"] if r.get("kind") == "load"]
    assert loads == [DASHBOARD], f"the window left the dashboard: {loads}"


@scenario("download_folder_dialog_cancelled_saves_nothing", timeout=90)
def download_folder_dialog_cancelled_saves_nothing(s):
    downloads_folder(s)
    start_on_dashboard(s)
    report = file_url("/files/rapor.pdf")

    s.app.press("Raporu indir")
    wait_dialog(s)
    press_in_dialog(s, "Cancel")
    wait_dialog_gone(s)
    time.sleep(2)
    assert not os.path.exists(settings_file(s)), "settings.json was written"
    assert requests_for(s, "/files/rapor.pdf") == 1, "the download was restarted"

    # The next download asks again; closing the dialog is a cancel too.
    s.app.press("Raporu indir")
    _node, wid = wait_dialog(s)
    s.step("close the folder dialog")
    s.display.send_delete_window(wid)
    wait_dialog_gone(s)
    time.sleep(2)
    assert not os.path.exists(settings_file(s)), "settings.json was written"
    assert requests_for(s, "/files/rapor.pdf") == 2, requests_for(s, "/files/rapor.pdf")
    assert notes(s) == [], notes(s)
    assert shown_items(s) == []
    assert download_lines(s) == [quiet_cancel_line(report)] * 2, download_lines(s)


@scenario("download_into_full_folder_notifies_failure", timeout=90)
def download_into_full_folder_notifies_failure(s):
    folder = seed_folder(s)
    # The folder lies on a file system with room for the small files only.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", folder], check=True)
    try:
        start_on_dashboard(s)
        big = file_url("/files/buyuk.bin")
        s.app.press("Büyük dosyayı indir")
        wait_note(s, FAILED, "buyuk.bin")
        s.program.wait_stderr(f"indirme başarısız: {big}")
        time.sleep(1)
        assert shown_items(s) == [], "a failed download was shown in the file manager"
        assert notes(s) == [(TITLE, FAILED, "buyuk.bin")], notes(s)
        assert download_lines(s) == [f"indirme başarısız: {big}"], download_lines(s)

        # The next download is not held up by the failed one.
        s.app.press("Raporu indir")
        wait_file(os.path.join(folder, "rapor.pdf"), PDF)
        wait_note(s, SAVED, "rapor.pdf")
    finally:
        subprocess.run(["umount", "-l", folder], check=False)


@scenario("download_revealed_through_portal_without_file_manager", mocks=("notifications", "portal"), timeout=90)
def download_revealed_through_portal_without_file_manager(s):
    folder = seed_folder(s)
    start_on_dashboard(s)
    s.app.press("Raporu indir")
    path = os.path.join(folder, "rapor.pdf")
    wait_file(path, PDF)
    call = s.desktop_portal.wait_call("OpenDirectory", 15)
    assert call["path"] == path, call
    wait_note(s, SAVED, "rapor.pdf")
    assert download_lines(s) == [], download_lines(s)


@scenario("download_folder_setting_with_nul_asks_for_a_folder", timeout=90)
def download_folder_setting_with_nul_asks_for_a_folder(s):
    """A damaged settings.json whose folder holds a NUL ("<folder>\u0000x") names no folder: the
    download opens the folder dialog, and the window keeps answering meanwhile."""
    downloads_folder(s)
    folder = seed_folder(s)
    with open(settings_file(s), "w", encoding="utf-8") as f:
        json.dump({"download_dir": folder + "\u0000x"}, f, ensure_ascii=False)
    s.step(f"settings.json: {open(settings_file(s), encoding='utf-8').read()!r}")
    start_on_dashboard(s)
    report, table = file_url("/files/rapor.pdf"), file_url("/files/tablo.csv")

    s.app.press("Raporu indir")
    wait_dialog(s, timeout=15)
    s.program.wait_stderr(quiet_cancel_line(report), timeout=10)
    # The main thread answers: the next download is refused at once, the dialog being open.
    s.app.press("Tabloyu indir")
    s.program.wait_stderr(f"indirme: seçici zaten açık, atlandı: {table}", timeout=10)
    press_in_dialog(s, "Cancel")
    wait_dialog_gone(s)
    s.app.wait_button("Raporu indir", timeout=5)
    assert files_in(folder) == [], files_in(folder)
    assert notes(s) == [], notes(s)


@scenario("download_with_every_name_taken_fails", timeout=90)
def download_with_every_name_taken_fails(s):
    """A folder where the name and thousands of numbered names are all taken: the search gives up
    soon, the download fails with its line and notification, and the window goes on answering."""
    folder = seed_folder(s)
    taken = ["rapor.pdf"] + [f"rapor ({n}).pdf" for n in range(2, 10001)]
    for name in taken:
        open(os.path.join(folder, name), "wb").close()
    start_on_dashboard(s)
    report = file_url("/files/rapor.pdf")

    s.app.press("Raporu indir")
    wait_note(s, FAILED, "rapor.pdf", timeout=15)
    s.program.wait_stderr(f"indirme başarısız: {report}", timeout=5)
    s.app.press("Tabloyu indir")
    wait_file(os.path.join(folder, "tablo.csv"), CSV, timeout=15)
    wait_note(s, SAVED, "tablo.csv")
    assert sorted(files_in(folder)) == sorted(taken + ["tablo.csv"]), "a file was added or removed"
    assert all(os.path.getsize(os.path.join(folder, n)) == 0 for n in taken), "a taken name was written"
    assert download_lines(s) == [f"indirme başarısız: {report}"], download_lines(s)


@scenario("downloads_of_one_name_together_get_distinct_names", timeout=90)
def downloads_of_one_name_together_get_distinct_names(s):
    """Two downloads of the same file name started in the same moment both land, one as the name,
    the other as "name (2)"; a server name longer than a file name may be is shortened, keeping
    its extension."""
    folder = seed_folder(s)
    start_on_dashboard(s)
    s.app.press("İkisini birden indir")
    first, second = os.path.join(folder, "rapor.pdf"), os.path.join(folder, "rapor (2).pdf")
    wait_file(first, PDF)
    wait_file(second, PDF)
    wait_until("both notifications", lambda: sorted(n for n in notes(s) if n[1] == SAVED) ==
               [(TITLE, SAVED, "rapor (2).pdf"), (TITLE, SAVED, "rapor.pdf")], 20)
    assert requests_for(s, "/files/rapor.pdf") == 2, requests_for(s, "/files/rapor.pdf")

    s.app.press("Uzun adlı dosyayı indir")
    wait_file(os.path.join(folder, LONG_NAME_SAVED), PDF)
    wait_note(s, SAVED, LONG_NAME_SAVED)
    time.sleep(1)
    assert files_in(folder) == sorted(["rapor.pdf", "rapor (2).pdf", LONG_NAME_SAVED]), files_in(folder)
    assert download_lines(s) == [], download_lines(s)
    assert FAILED not in [n[1] for n in notes(s)], notes(s)
