"""The web view's own data as a user meets it: a portal login (a persistent cookie) and what the
portal keeps in local storage survive closing and starting again, and the restart that applies an
update; a session cookie does not. The data lives in the application data folder, owner-only."""
import os
import stat

from quenmar_e2e import header, report_page, scenario, wait_until

from .deep_links import DASHBOARD, TITLE

APP_ID = "com.quenmar.desktop"
KEY = "quenmar-e2e"
VALUE = "kalıcı değer"
# What the portal's dashboard does: reports what it finds, then sets a persistent cookie (from the
# page and from the server, HttpOnly), a session cookie and a local-storage value.
DASHBOARD_PAGE = report_page("Quenmar Pano", f"""<h1>Pano</h1><script>
  var found = {{ cookie: document.cookie, stored: localStorage.getItem("{KEY}") }};
  document.cookie = "sayfa=1; Max-Age=86400; Path=/; Secure; SameSite=Lax";
  document.cookie = "oturum=1; Path=/; Secure; SameSite=Lax";
  localStorage.setItem("{KEY}", "{VALUE}");
  e2eReport({{ kind: "web-data", cookie: found.cookie, stored: found.stored }});
</script>""")
SERVER_COOKIE = "giris=abc123; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax"


def serve_dashboard(s):
    s.portal.page("/dashboard", DASHBOARD_PAGE, headers={"Set-Cookie": SERVER_COOKIE})


def web_data_reports(s):
    return [r for r in s.portal.dump()["reports"] if r.get("kind") == "web-data"]


def wait_web_data(s, n, timeout=30):
    return wait_until(f"web-data report {n}", lambda: len(web_data_reports(s)) >= n and web_data_reports(s)[n - 1],
                      timeout)


def cookies_of(request):
    value = header(request, "Cookie") or ""
    return sorted(c.strip() for c in value.split(";") if c.strip())


def data_dir(s):
    return os.path.join(s.xdg["XDG_DATA_HOME"], APP_ID)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def assert_owner_only(s):
    """The folder holding the web view's data (and the shell's files) is the user's alone, and so
    is the cookie file itself."""
    top = data_dir(s)
    cookies = os.path.join(top, "cookies.sqlite")
    assert os.path.exists(cookies), sorted(os.listdir(top))
    assert mode(top) == 0o700, f"{top} has mode {oct(mode(top))}"
    assert mode(cookies) == 0o600, f"{cookies} has mode {oct(mode(cookies))}"
    s.log(f"{top}: {sorted(os.listdir(top))}")


def assert_carried_over(s, first_dashboard_requests):
    """The next start's dashboard request carries the persistent cookies only, and the page finds
    its stored value and its own persistent cookie."""
    request = s.portal.wait_request("/dashboard", timeout=30,
                                    pred=lambda r: r not in first_dashboard_requests)
    assert cookies_of(request) == ["giris=abc123", "sayfa=1"], f"the dashboard request carried {cookies_of(request)}"
    report = wait_web_data(s, 2)
    assert report["stored"] == VALUE, f"local storage held {report['stored']!r}"
    assert report["cookie"] == "sayfa=1", f"the page found the cookies {report['cookie']!r}"


@scenario("web_data_survives_restart", timeout=90)
def web_data_survives_restart(s):
    serve_dashboard(s)
    p = s.launch()
    s.wait_window(TITLE, timeout=30)
    first = wait_web_data(s, 1)
    assert first["cookie"] == "" and first["stored"] is None, first
    s.step("close the window right after the page stored its data")
    s.close_window(TITLE)
    assert p.wait_exit(timeout=15) == 0
    assert_owner_only(s)
    dashboards = s.portal.requests_to("/dashboard")
    s.step("start again")
    q = s.launch()
    s.wait_window(TITLE, timeout=30)
    assert_carried_over(s, dashboards)
    assert q.running


# Options of GTK's and of no one's among them: the restart passes them on as they were given.
RESTART_ARGS = ["--name=quenmar", "--foo", "iki üç"]


@scenario("web_data_survives_update_restart", timeout=120)
def web_data_survives_update_restart(s):
    """The restart that applies an installed update keeps the login and the stored value too; the
    installed program (a wrapper that records its arguments and runs the shell) gets the first
    program's arguments."""
    from .menus import APPLY_UPDATE, choose, item_node, sensitive
    from .updater import INSTALLED_LINE, program_file, serve_update, sign, temp_folder
    serve_dashboard(s)
    appimage, tmp = program_file(s), temp_folder(s)
    args_file = os.path.join(s.work, "restart-args")
    wrapper = (f'#!/bin/sh\nprintf "%s\\n" "$@" > "{args_file}"\n'
               f'exec "{os.path.realpath(s.program_path)}" "$@"\n').encode()
    serve_update(s, "0.1.5", wrapper, sign(s, wrapper))
    p = s.launch(args=RESTART_ARGS, env={"APPIMAGE": appimage, "TMPDIR": tmp})
    s.wait_window(TITLE, timeout=30)
    first = wait_web_data(s, 1)
    assert first["cookie"] == "" and first["stored"] is None, first
    p.wait_stderr(INSTALLED_LINE, timeout=30)
    wait_until("the apply-update entry to be enabled", lambda: sensitive(item_node(s, APPLY_UPDATE).acc), 10)
    dashboards = s.portal.requests_to("/dashboard")
    s.step("apply the update")
    choose(s, "Görünüm", APPLY_UPDATE)
    assert p.wait_exit(timeout=15) == 0
    assert_carried_over(s, dashboards)
    with open(args_file, encoding="utf-8") as f:
        assert f.read().splitlines() == RESTART_ARGS, f"the restarted program got {f.read()!r}"
    assert_owner_only(s)


@scenario("web_data_cookie_file_link_refused", timeout=90)
def web_data_cookie_file_link_refused(s):
    """A symbolic link planted in the cookie file's place: the program says so and leaves the
    file it points at alone (mode and bytes), while the portal still loads; cookies then last for
    the run only."""
    top = data_dir(s)
    os.makedirs(top, mode=0o700, exist_ok=True)
    target = os.path.join(s.work, "hedef.txt")
    content = b"SQLite format 3\0bir hedef dosya\n"
    with open(target, "wb") as f:
        f.write(content)
    os.chmod(target, 0o644)
    cookies = os.path.join(top, "cookies.sqlite")
    os.symlink(target, cookies)
    serve_dashboard(s)
    p = s.launch()
    s.wait_window(TITLE, timeout=30)
    wait_web_data(s, 1)
    s.close_window(TITLE)
    assert p.wait_exit(timeout=15) == 0
    assert os.path.islink(cookies), "the planted link was replaced"
    assert mode(target) == 0o644, f"the link's target has mode {oct(mode(target))}"
    with open(target, "rb") as f:
        assert f.read() == content, "the link's target was written"
    assert f"web verisi: {cookies}: Too many levels of symbolic links\n" in p.stderr(), p.stderr()[-2000:]


@scenario("web_data_cookie_file_of_another_account_still_used", timeout=90)
def web_data_cookie_file_of_another_account_still_used(s):
    """A cookie file owned by another account and writable by the user through its group: its
    mode cannot be made owner-only, which the program says, and the file still keeps the portal's
    login from one start to the next."""
    top = data_dir(s)
    os.makedirs(top, mode=0o700, exist_ok=True)
    cookies = os.path.join(top, "cookies.sqlite")
    open(cookies, "wb").close()
    os.chown(cookies, 4321, 0)
    os.chmod(cookies, 0o660)
    # As a user: no overriding permission bits, no changing the mode of another's file.
    as_user = {"without_dac_override": True, "without_caps": ("fowner",)}
    serve_dashboard(s)
    p = s.launch(**as_user)
    s.wait_window(TITLE, timeout=30)
    first = wait_web_data(s, 1)
    assert first["cookie"] == "" and first["stored"] is None, first
    s.close_window(TITLE)
    assert p.wait_exit(timeout=15) == 0
    line = f"web verisi: {cookies}: Operation not permitted"
    assert [l for l in p.stderr().splitlines() if l.startswith("web verisi")] == [line], p.stderr()[-2000:]
    st = os.stat(cookies)
    assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (4321, 0o660), (st.st_uid, oct(st.st_mode))
    dashboards = s.portal.requests_to("/dashboard")
    s.step("start again")
    q = s.launch(**as_user)
    s.wait_window(TITLE, timeout=30)
    assert_carried_over(s, dashboards)
    assert q.running
