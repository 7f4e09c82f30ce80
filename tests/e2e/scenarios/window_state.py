"""The window-state file: written when the window is closed, applied at the next start.

No window manager runs under Xvfb, so what a window manager would do (maximize, full screen,
placing a window) cannot be seen here; moves and resizes are made with xdotool, which the X server
carries out directly."""
import json
import os
import subprocess
import time

from quenmar_e2e import scenario, timing, wait_until

TITLE = "Quenmar"
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def state_file(s):
    return os.path.join(s.xdg["XDG_CONFIG_HOME"], "com.quenmar.desktop", ".window-state.json")


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=True,
           fullscreen=False):
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen]))


def put_state(s, text):
    path = state_file(s)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    s.step(f"window-state file before the start:\n{text}")


def read_state(s):
    """The file's records, after checking that its bytes are exactly the shell's layout."""
    with open(state_file(s), "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    s.step(f"window-state file:\n{text}")
    states = json.loads(text)
    assert isinstance(states, dict), f"not an object: {text!r}"
    for label, fields in states.items():
        assert list(fields) == FIELDS, f"{label}: fields {list(fields)}"
    # Two-space indent, ": " after keys, "," at line ends, labels in byte order, no final line break.
    want = json.dumps(dict(sorted(states.items())), indent=2, ensure_ascii=False)
    assert text == want, f"layout differs:\n{text!r}\nexpected\n{want!r}"
    return states


def start(s):
    s.launch()
    wid = s.wait_window(TITLE, timeout=30)
    s.app.wait_heading("Bağlantı yok", timeout=15)  # the start page has loaded
    return wid


def close(s):
    """Closes the window as a window manager does; the latest program must end with status 0."""
    s.close_window(TITLE)
    status = s.programs[-1].wait_exit(timeout=15)
    assert status == 0, f"exit status {status}"


def geometry(s, wid):
    g = s.display.geometry(wid)
    s.step(f"window {wid:#x} at {g[:2]}, size {g[2:]}")
    return g


def xdotool(s, *args):
    subprocess.run(["xdotool", *args], check=True, timeout=10, capture_output=True,
                   env={"DISPLAY": s.display_name, "PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)


@scenario("window_state_written_on_close", portal=False, timeout=90)
def window_state_written_on_close(s):
    """A killed program writes nothing; closing the window writes the one key "main" with the
    built-in size and where the window stood."""
    first = s.launch()
    s.wait_window(TITLE, timeout=30)
    s.step("kill the program: no orderly end, no file")
    first.stop()
    assert not os.path.exists(state_file(s)), "written although the program was killed"

    s.launch()
    wid = s.display.wait_window(TITLE, 30)
    x, y, w, h = geometry(s, wid)
    assert (w, h) == (1280, 800), f"first start opened at {w}x{h}"
    assert not os.path.exists(state_file(s)), "written before the end"
    close(s)
    states = read_state(s)
    assert list(states) == ["main"], f"labels {list(states)}"
    main = states["main"]
    assert (main["width"], main["height"]) == (1280, 800), main
    assert (main["x"], main["y"]) == (x, y), main
    assert (main["maximized"], main["visible"], main["decorated"], main["fullscreen"]) == (False, True, True, False), main


@scenario("window_state_move_resize_restored", portal=False, timeout=120)
def window_state_move_resize_restored(s):
    """Moved and resized, then closed: the next start opens the window at that place and size."""
    wid = start(s)
    s.step("move and resize the window as a window manager would")
    xdotool(s, "windowmove", "--sync", str(wid), "230", "140")
    xdotool(s, "windowsize", "--sync", str(wid), "1100", "720")
    wait_until("the new geometry", lambda: geometry(s, wid) == (230, 140, 1100, 720), 10)
    close(s)
    main = read_state(s)["main"]
    assert (main["x"], main["y"], main["width"], main["height"]) == (230, 140, 1100, 720), main

    s.step("second start")
    s.launch()
    wid = s.display.wait_window(TITLE, 30)
    wait_until("the saved geometry", lambda: geometry(s, wid) == (230, 140, 1100, 720), 10)
    close(s)
    main = read_state(s)["main"]
    assert (main["x"], main["y"], main["width"], main["height"]) == (230, 140, 1100, 720), main


@scenario("window_state_saved_geometry_applied", portal=False, timeout=90)
def window_state_saved_geometry_applied(s):
    """A saved record (in its array form) is applied at start; a second label is written back
    unchanged."""
    other = [640, 480, -3000, -2000, 7, 8, True, False, False, True]
    put_state(s, json.dumps({"other": other, "main": [1000, 700, 150, 120, 0, 0, False, True, True, False]}))
    wid = start(s)
    assert geometry(s, wid) == (150, 120, 1000, 700)
    close(s)
    states = read_state(s)
    assert list(states) == ["main", "other"], list(states)
    assert states["other"] == dict(zip(FIELDS, other)), states["other"]
    main = states["main"]
    assert (main["x"], main["y"], main["width"], main["height"]) == (150, 120, 1000, 700), main


@scenario("window_state_offscreen_position_left_to_the_system", portal=False, timeout=90)
def window_state_offscreen_position_left_to_the_system(s):
    """A saved place on no connected monitor is not used, the size still is; a record with visible
    false does not keep the window hidden."""
    put_state(s, json.dumps({"main": record(1000, 700, 5000, 4000, visible=False)}, indent=2))
    wid = start(s)
    x, y, w, h = geometry(s, wid)
    assert (w, h) == (1000, 700), f"size {w}x{h}"
    assert 0 <= x < 1920 and 0 <= y < 1080, f"placed at {x},{y}"
    close(s)
    main = read_state(s)["main"]
    assert (main["x"], main["y"], main["visible"]) == (x, y, True), main


@scenario("window_state_broken_file_ignored", portal=False, timeout=90)
def window_state_broken_file_ignored(s):
    """One faulty record (a missing field) discards the whole file: the window opens at its
    built-in size, and the file is overwritten at the end."""
    good = record(1000, 700, 150, 120)
    broken = record(10, 10, 0, 0)
    del broken["prev_y"]
    put_state(s, json.dumps({"main": good, "zzz": broken}, indent=2))
    wid = start(s)
    x, y, w, h = geometry(s, wid)
    assert (w, h) == (1280, 800), f"size {w}x{h}: the broken file was applied"
    assert (x, y) != (150, 120), "the broken file's position was applied"
    close(s)
    states = read_state(s)
    assert list(states) == ["main"], list(states)
    assert (states["main"]["width"], states["main"]["height"]) == (1280, 800), states["main"]



@scenario("window_state_physical_pixels", portal=False, screen="3840x2160x24", timeout=120)
def window_state_physical_pixels(s):
    """With a scale factor of 2 the file holds physical pixels: twice the logical size. (A screen
    large enough for the window's minimum size at that scale, 1920x1200 physical.)"""
    env = {"GDK_SCALE": "2"}
    s.launch(env=env)
    wid = s.display.wait_window(TITLE, 30)
    assert geometry(s, wid)[2:] == (2560, 1600), "1280x800 logical at scale 2"
    close(s)
    main = read_state(s)["main"]
    assert (main["width"], main["height"]) == (2560, 1600), main

    put_state(s, json.dumps({"main": record(2000, 1300, 300, 200)}))
    s.launch(env=env)
    wid = s.display.wait_window(TITLE, 30)
    wait_until("the saved geometry", lambda: geometry(s, wid) == (300, 200, 2000, 1300), 10)
    close(s)
    main = read_state(s)["main"]
    assert (main["x"], main["y"], main["width"], main["height"]) == (300, 200, 2000, 1300), main


@scenario("window_state_huge_record_fits_the_screen", portal=False, timeout=120)
def window_state_huge_record_fits_the_screen(s):
    """A hand-edited record of 70000x70000 opens the window within the screen (1920x1080), and the
    X server keeps answering; a huge record whose only on-screen corner is its far one is not put
    off the screen either."""
    for saved in (record(70000, 70000, 0, 0), record(70000, 70000, -69000, -69000)):
        put_state(s, json.dumps({"main": saved}, indent=2))
        wid = start(s)
        x, y, w, h = geometry(s, wid)
        assert (w, h) == (1920, 1080), f"size {w}x{h}"
        assert 0 <= x < 1920 and 0 <= y < 1080, f"placed at {x},{y}"
        started = time.monotonic()
        xdotool(s, "getwindowgeometry", str(wid))
        assert time.monotonic() - started < timing.limit(2), "the X server was slow to answer"
        s.app.wait_heading("Bağlantı yok", timeout=5)
        close(s)
        main = read_state(s)["main"]
        assert (main["width"], main["height"]) == (1920, 1080), main
