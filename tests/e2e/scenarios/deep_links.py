"""Second launches and quenmar:// links as a user meets them: a second launch hands its arguments
to the running window and exits without one of its own, a link opens its target in the window when
the target is a portal address, a link given at start opens after the start page, and every start
registers the scheme with the desktop (a desktop entry, update-desktop-database, xdg-mime)."""
import os
import subprocess
import time
import urllib.parse

from quenmar_e2e import report_page, scenario, wait_until

TITLE = "Quenmar"
PORTAL = "app.quenmar.com"
DASHBOARD = f"https://{PORTAL}/dashboard"
TARGET_PATH = "/deep/target"
TARGET = f"https://{PORTAL}{TARGET_PATH}?from=link"
OUTSIDE = "https://example.org/elsewhere"
MIME = "x-scheme-handler/quenmar"


def link_to(target):
    return "quenmar://open?url=" + urllib.parse.quote_plus(target)


def add_target_page(s):
    s.portal.page(TARGET_PATH, report_page("Derin hedef", "<h1>Hedef</h1>"))


def loads(s, location=None):
    return [r for r in s.portal.dump()["reports"]
            if r.get("kind") == "load" and (location is None or r.get("location") == location)]


def wait_load(s, location, timeout=30):
    return s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == location,
                                f"the page {location} to load in the window", timeout)


def start_on_dashboard(s, **launch):
    add_target_page(s)
    p = s.launch(**launch)
    s.wait_window(TITLE, timeout=30)
    wait_load(s, DASHBOARD)
    return p


def second_launch(s, *args):
    """Starts the program again; it must end with status 0 without a window of its own."""
    p = s.launch(args=args)
    status = p.wait_exit(timeout=30)
    assert status == 0, f"second launch ended with {status}; stderr: {p.stderr()!r}"
    assert len(s.display.windows(TITLE, visible=False)) == 1, "the second launch made a window"
    assert s.program.running, "the first instance ended"
    return p


def entry_path(s):
    name = os.path.basename(os.path.realpath(s.program_path)) + "-handler.desktop"
    return os.path.join(s.xdg["XDG_DATA_HOME"], "applications", name)


def cover_window(s):
    """Another application's window over the shell's, raised and holding the focus, as after the
    user has switched to it."""
    s.procs.start("cover", ["xmessage", "-geometry", "900x700+0+0", "another application"],
                  env=s.desktop_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cover = s.display.wait_window("xmessage", timeout=10)
    s.display.mouse("windowraise", str(cover))
    s.display.focus(cover)
    main = s.display.wait_window(TITLE)
    wait_until("the other window on top with the focus",
               lambda: s.display.above(cover, main) and s.display.focused() == cover, 10)
    return cover


def deep_link_lines(p):
    return [line for line in p.stderr().splitlines() if line.startswith("deep-link: ")]


@scenario("second_launch_opens_link", timeout=90)
def second_launch_opens_link(s):
    """The link as the only argument of a second launch: the running window goes to the target."""
    start_on_dashboard(s)
    second_launch(s, link_to(TARGET))
    wait_load(s, TARGET)
    s.step("a second launch without arguments only brings the window forward")
    main = s.display.wait_window(TITLE)
    cover = cover_window(s)
    before = loads(s)
    second_launch(s)
    wait_until("the window raised above the other one", lambda: s.display.above(main, cover), 10)
    wait_until("the window focused", lambda: s.display.focused() == main, 10)
    time.sleep(1.5)
    assert loads(s) == before, f"the window loaded {[r['location'] for r in loads(s)[len(before):]]}"
    s.step("after the first instance has ended, the next launch is the first again")
    s.close_window(TITLE)
    assert s.program.wait_exit(timeout=15) == 0
    p = s.launch()
    s.display.wait_window(TITLE, timeout=30)
    assert p.running, f"the new launch ended: {p.stderr()!r}"


@scenario("second_launch_link_after_other_args", timeout=90)
def second_launch_link_after_other_args(s):
    """A link after another argument is found by the scan of every argument."""
    start_on_dashboard(s)
    second_launch(s, "extra", link_to(TARGET))
    wait_load(s, TARGET)


@scenario("second_launch_refused_target", timeout=90)
def second_launch_refused_target(s):
    """Targets outside the portal, targets that do not parse and links of another host open
    nothing: the window stays where it is and nothing goes to the browser."""
    start_on_dashboard(s)
    before = loads(s)
    for arg in (link_to(OUTSIDE), "quenmar://open?url=not%20a%20url", "quenmar://OPEN?url=" +
                urllib.parse.quote_plus(TARGET), "quenmar://open?x=1"):
        s.step(f"second launch with {arg}")
        second_launch(s, arg)
    time.sleep(2)
    now = loads(s)
    assert now == before, f"the window loaded {[r['location'] for r in now[len(before):]]}"
    assert not s.portal.requests_to(TARGET_PATH), "the target was requested"
    s.standins.assert_none(["xdg-open", "gio", "gnome-open", "kde-open"])


@scenario("start_link_opens_after_start_page", timeout=90)
def start_link_opens_after_start_page(s):
    """Started by the desktop with a link: the window is opened on its start page and then sent to
    the target, which stays. (The web view may drop the start page's load before it reaches the
    network, so only its order is checked.) The scheme is registered on the way (stand-ins here)."""
    add_target_page(s)
    s.launch(args=[link_to(TARGET)])
    s.wait_window(TITLE, timeout=30)
    arrived = wait_load(s, TARGET)
    time.sleep(1.5)
    later = [r["location"] for r in loads(s) if r["time"] >= arrived["time"] and r != arrived]
    assert later == [], f"after the target the window loaded {later}"
    dash = s.portal.requests_to("/dashboard")
    target = s.portal.requests_to(TARGET_PATH)
    assert all(d["time"] <= target[0]["time"] for d in dash), \
        f"dashboard requests {[r['time'] for r in dash]}, target {[r['time'] for r in target]}"
    s.log(f"dashboard requested {len(dash)} time(s), target {len(target)}")
    apps = os.path.join(s.xdg["XDG_DATA_HOME"], "applications")
    runs = [(e["prog"], e["argv"]) for e in s.standins.calls() if e["prog"] in ("update-desktop-database", "xdg-mime")]
    assert runs == [("update-desktop-database", [apps]),
                    ("xdg-mime", ["default", os.path.basename(entry_path(s)), MIME])], runs
    assert not deep_link_lines(s.program), s.program.stderr()
    # The window is made on its start page whatever the link says: with a link whose target is
    # refused, the start page is what the window shows (the allowed target above replaces the
    # start page's load before it reaches the network).
    s.step("a start link with a refused target leaves the window on its start page")
    s.close_window(TITLE)
    assert s.program.wait_exit(timeout=15) == 0
    s.launch(args=[link_to(OUTSIDE)])
    s.wait_window(TITLE, timeout=30)
    wait_load(s, DASHBOARD)
    assert s.portal.requests_to("/dashboard"), "the start page was not requested"
    s.standins.assert_none(["xdg-open", "gio", "gnome-open", "kde-open"], settle=1)


@scenario("start_link_needs_sole_argument", timeout=90)
def start_link_needs_sole_argument(s):
    """A link is only taken at start when it is the program's one argument."""
    start_on_dashboard(s, args=[link_to(TARGET), "extra"])
    time.sleep(2)
    assert not s.portal.requests_to(TARGET_PATH), "the target was requested"


@scenario("scheme_registered_with_desktop", real_tools=("xdg-mime", "update-desktop-database"), timeout=90)
def scheme_registered_with_desktop(s):
    """The real desktop tools: the entry exists with its seven lines, and xdg-mime names it as the
    scheme's default handler."""
    start_on_dashboard(s)
    path = entry_path(s)
    text = wait_until(f"the desktop entry {path}", lambda: os.path.exists(path) and open(path).read(), 10)
    program = os.path.realpath(s.program_path)
    assert text == ("[Desktop Entry]\nType=Application\nName=Quenmar\n"
                    f"Exec=\"{program}\" %u\nTerminal=false\nMimeType={MIME}\nNoDisplay=true\n"), repr(text)
    assert os.path.exists(os.path.join(os.path.dirname(path), "mimeinfo.cache")), "update-desktop-database did not run"
    env = s.program_env()
    query = s.procs.run(["xdg-mime", "query", "default", MIME], timeout=20, env=env)
    assert query.stdout.strip() == os.path.basename(path), f"xdg-mime names {query.stdout!r} ({query.stderr!r})"
    assert not deep_link_lines(s.program), s.program.stderr()


@scenario("scheme_entry_for_hostile_program_path", real_tools=("xdg-mime", "update-desktop-database"),
          timeout=90)
def scheme_entry_for_hostile_program_path(s):
    """APPIMAGE names a file whose path holds the characters a desktop entry must escape: the entry
    written is valid, and the desktop (GLib's launcher) starts exactly that file with the link.
    ('%' is left to the unit table: GLib looks the program up before it undoes "%%", so it starts
    no program whose path holds one, however the entry is written.)"""
    folder = os.path.join(s.home, 'Uygulamalar "Q" `id` $HOME a\\b')
    os.makedirs(folder)
    appimage = os.path.join(folder, "Quenmar.AppImage")
    started = os.path.join(s.work, "started-with")
    with open(appimage, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "{started}"\n')
    os.chmod(appimage, 0o755)
    start_on_dashboard(s, env={"APPIMAGE": appimage})
    path = os.path.join(s.xdg["XDG_DATA_HOME"], "applications", "Quenmar.AppImage-handler.desktop")
    wait_until(f"the desktop entry {path}", lambda: os.path.exists(path) and "Exec=" in open(path).read(), 10)
    s.step("entry:\n" + open(path).read())
    assert not deep_link_lines(s.program), s.program.stderr()

    check = s.procs.run(["/usr/bin/desktop-file-validate", path], timeout=20, check=False)
    assert check.returncode == 0 and not check.stdout.strip(), f"not valid: {check.stdout} {check.stderr}"
    link = link_to(TARGET)
    launch = s.procs.run(["/usr/bin/gio", "launch", path, link], timeout=20, check=False, env=s.program_env())
    assert launch.returncode == 0, f"gio launch: {launch.stdout} {launch.stderr}"
    argv = wait_until("the program file to be started", lambda: os.path.exists(started) and open(started).read(), 10)
    assert argv.splitlines() == [appimage, link], repr(argv)


@scenario("scheme_registration_fails", timeout=90)
def scheme_registration_fails(s):
    """update-desktop-database cannot be started: one "deep-link: " line with the start error,
    xdg-mime is not run, and start-up goes on to open the start link."""
    os.remove(os.path.join(s.standins.bindir, "update-desktop-database"))
    add_target_page(s)
    p = s.launch(args=[link_to(TARGET)], env={"PATH": s.standins.bindir})
    s.wait_window(TITLE, timeout=30)
    wait_load(s, TARGET)
    lines = deep_link_lines(p)
    assert lines == ["deep-link: update-desktop-database: No such file or directory"], p.stderr()
    assert not s.standins.calls("xdg-mime"), s.standins.calls("xdg-mime")
    assert os.path.exists(entry_path(s)), "the desktop entry was not written before the commands"


@scenario("no_session_bus_runs_alone", timeout=90)
def no_session_bus_runs_alone(s):
    """Without a session bus there is no hand-over: each launch runs as an instance of its own."""
    add_target_page(s)
    nobus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(s.work, "no-bus")}
    first = s.launch(env=nobus)
    s.display.wait_window(TITLE, timeout=30)
    second = s.launch(args=[link_to(TARGET)], env=nobus)
    wait_until("two windows titled Quenmar", lambda: len(s.display.windows(TITLE)) == 2, 30)
    wait_load(s, TARGET)
    assert first.running and second.running, (first.stderr(), second.stderr())
