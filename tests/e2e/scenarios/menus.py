"""The menu bar, the tray icon and its menu, and what their entries do, as a user meets them: the
menus read as the desktop shows them, the update entry is greyed out after every start, the view
entries and their keys reload and move through the page history, the download-folder entry opens
the folder dialog once, About shows the program and its version, and the tray image lies as a PNG
file in the runtime folder until the program ends."""
import json
import os
import time

from quenmar_e2e import report_page, scenario, wait_until

from .downloads import DIALOG_TITLE, dialogs, pick_folder, press_in_dialog, settings_file, wait_dialog, \
    wait_dialog_gone

TITLE = "Quenmar"
PORTAL = "app.quenmar.com"
DASHBOARD = f"https://{PORTAL}/dashboard"
SECOND = f"https://{PORTAL}/second"
APPLY_UPDATE = "Güncellemeyi uygula (yeniden başlat)"
OPEN = "Quenmar'u Aç"
PICKER_BUSY = "menü: seçici zaten açık, indirme klasörü isteği atlandı"
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# What the menu bar shows: (role, name) of each entry, submenus with their entries.
MENU_BAR = [
    ("Edit", [("separator", ""), ("menu item", "Cut"), ("menu item", "Copy"), ("menu item", "Paste"),
              ("menu item", "Select All")]),
    ("Window", []),
    ("Help", [("menu item", "About")]),
    ("Görünüm", [("menu item", "Geri"), ("menu item", "İleri"), ("separator", ""),
                 ("menu item", "Yeniden yükle"), ("separator", ""), ("menu item", "İndirme klasörü…"),
                 ("separator", ""), ("menu item", APPLY_UPDATE)]),
]
NEVER_SHOWN = ("Tam Ekran", "Çıkış", "Undo", "Redo", "Minimize", "Maximize", "Close Window", "Quit")


def package_version():
    with open(os.path.join(TOP, "config", "app.json")) as f:
        return json.load(f)["package"]["version"]


# -- helpers ---------------------------------------------------------------------------------------

def menu_bar(s):
    return s.app.find(lambda n: n.role == "menu bar", "the menu bar", 15)


def children(acc):
    out = []
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is not None:
            out.append(c)
    return out


def sensitive(acc):
    import pyatspi
    return acc.getState().contains(pyatspi.STATE_SENSITIVE)


def menu_node(s, name):
    return s.app.find(lambda n: n.role == "menu" and n.name == name, f"the menu {name!r}", 10)


def item_node(s, name):
    return s.app.find(lambda n: n.role == "menu item" and n.name == name, f"the menu item {name!r}", 10)


def click_node(s, node, what, timeout=10):
    """A left click in the middle of an accessible object once it is on the screen, with the mouse."""
    from quenmar_e2e.a11y import extents

    def on_screen():
        e = extents(node.acc)
        return e if e[2] > 0 and e[3] > 0 and e[0] >= 0 and e[1] >= 0 else None

    x, y, w, h = wait_until(f"{what} on the screen", on_screen, timeout)
    s.step(f"click {what} at ({x + w // 2},{y + h // 2})")
    s.display.mouse("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    s.display.mouse("click", "1")


def choose(s, menu, item):
    """Opens a menu of the menu bar and clicks one of its entries, as a user does."""
    import pyatspi
    click_node(s, menu_node(s, menu), f"the menu {menu!r}")
    node = item_node(s, item)
    wait_until(f"{item!r} to show", lambda: node.acc.getState().contains(pyatspi.STATE_SHOWING), 10)
    click_node(s, node, f"the menu item {item!r}")


def shell_lines(s, prefixes=("menü:", "tray:", "rozet:")):
    return [l for l in s.program.stderr().splitlines() if l.startswith(prefixes)]


def start_offline(s):
    s.launch()
    wid = s.wait_window(TITLE, timeout=30)
    s.app.wait_heading("Bağlantı yok", timeout=15)
    return wid


# The tray, as the desktop's indicator host reads it from the session bus.
def bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(conn, dest, path, iface, method, args=None, sig=None, timeout=3000):
    from gi.repository import GLib
    params = GLib.Variant(sig, args) if sig else None
    return conn.call_sync(dest, path, iface, method, params, None, 0, timeout, None).unpack()


ITEM_PATH = "/org/ayatana/NotificationItem/quenmar_tray"


def tray_connection(s, timeout=15):
    """The program's bus name that carries the tray icon."""
    conn = bus()

    def find():
        names = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                pid = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", (name,), "(s)")[0]
                if pid != s.program.pid:
                    continue
                call(conn, name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                     ("org.kde.StatusNotifierItem", "Id"), "(ss)", timeout=1000)
                return name
            except Exception:
                continue
        return None

    return conn, wait_until("the tray icon on the session bus", find, timeout)


def tray_item(conn, name):
    return call(conn, name, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                ("org.kde.StatusNotifierItem",), "(s)")[0]


def tray_menu(conn, name, menu_path):
    """The tray menu's visible entries: (id, label or "separator", enabled)."""
    _rev, (_root, _props, kids) = call(conn, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                       (0, -1, []), "(iias)")
    out = []
    for kid_id, props, _sub in kids:
        if not props.get("visible", True):
            continue
        label = "separator" if props.get("type") == "separator" else props.get("label", "")
        out.append((kid_id, label, props.get("enabled", True)))
    return out


def tray_click(conn, name, menu_path, item_id, leaves=False):
    """Chooses a tray entry. With leaves=True the entry ends the process (a restart), which may
    happen before the indicator's reply goes out: a missing reply is then what a tray host sees."""
    from gi.repository import GLib
    try:
        conn.call_sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), None, 0, 3000, None)
    except GLib.Error as e:
        if not (leaves and "NoReply" in str(e)):
            raise


def png_pixels(path):
    from gi.repository import GdkPixbuf
    p = GdkPixbuf.Pixbuf.new_from_file(path)
    if not p.get_has_alpha():
        p = p.add_alpha(False, 0, 0, 0)
    return p.get_width(), p.get_height(), p.get_pixels()


# -- scenarios --------------------------------------------------------------------------------------

@scenario("menu_bar_as_shown", portal=False, timeout=60)
def menu_bar_as_shown(s):
    start_offline(s)
    bar = menu_bar(s)
    s.step("read the menu bar")
    seen = []
    for menu in children(bar.acc):
        entries = [(c.getRoleName(), c.name or "") for c in children(menu)]
        seen.append((menu.name, entries))
    assert seen == MENU_BAR, f"the menu bar shows {seen}"
    names = {n.name for n in s.app.nodes(TITLE)}
    assert not [t for t in NEVER_SHOWN if t in names], f"shown: {[t for t in NEVER_SHOWN if t in names]}"

    s.step("the update entry is greyed out; the others can be chosen")
    for _menu, entries in MENU_BAR:
        for role, name in entries:
            if role == "menu item":
                assert sensitive(item_node(s, name).acc) == (name != APPLY_UPDATE), f"{name!r} sensitivity"

    s.step("keys of the view entries")
    bindings = {}
    for name in ("Geri", "İleri", "Yeniden yükle", "İndirme klasörü…", "Cut", "Select All"):
        action = item_node(s, name).acc.queryAction()
        bindings[name] = action.getKeyBinding(0).split(";")[-1]
    assert bindings == {"Geri": "<Primary>bracketleft", "İleri": "<Primary>bracketright",
                        "Yeniden yükle": "<Primary>r", "İndirme klasörü…": "", "Cut": "<Primary>x",
                        "Select All": "<Primary>a"}, bindings

    s.step("choosing standard entries and the greyed-out one changes nothing")
    choose(s, "Edit", "Select All")
    choose(s, "Edit", "Cut")
    choose(s, "Görünüm", APPLY_UPDATE)
    time.sleep(1.5)
    s.display.key("Escape")
    assert s.program.running, "the program ended"
    assert len(s.display.windows(TITLE)) == 1
    s.app.wait_heading("Bağlantı yok")
    assert shell_lines(s) == [], shell_lines(s)


@scenario("tray_icon_and_menu", portal=False, timeout=60)
def tray_icon_and_menu(s):
    wid = start_offline(s)
    folder = os.path.join(s.runtime, "quenmar-tray")
    conn, name = tray_connection(s)
    item = tray_item(conn, name)
    s.step(f"tray icon: {item}")
    # Created with the first file, then set plain again when start-up cleared the badge.
    wait_until("one tray image file", lambda: os.listdir(folder) == ["quenmar-tray-1.png"], 10)
    png = os.path.join(folder, "quenmar-tray-1.png")
    assert item["Id"] == "quenmar-tray", item
    assert item["Category"] == "ApplicationStatus" and item["Status"] == "Active", item
    assert item["IconThemePath"] == folder and item["IconName"] == png, item
    assert item["IconAccessibleDesc"] == "icon", item
    with open(png, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert png_pixels(png) == png_pixels(os.path.join(TOP, "icons", "tray-44x44.png")), "not the plain tray image"
    assert png_pixels(png) != png_pixels(os.path.join(TOP, "icons", "tray-badge-44x44.png"))

    entries = tray_menu(conn, name, item["Menu"])
    s.step(f"tray menu: {entries}")
    assert [(label, enabled) for _id, label, enabled in entries] == [
        (OPEN, True), ("separator", True), (APPLY_UPDATE, False), ("separator", True)], entries

    s.step("clicking the greyed-out update entry starts nothing")
    tray_click(conn, name, item["Menu"], entries[2][0])
    time.sleep(2)
    assert s.program.running and len(s.programs) == 1
    assert len(s.display.windows(TITLE)) == 1

    s.step(f"{OPEN!r} brings the hidden window back")
    s.display.mouse("windowunmap", "--sync", str(wid))
    wait_until("the window to be hidden", lambda: not s.display.windows(TITLE), 5)
    tray_click(conn, name, item["Menu"], entries[0][0])
    s.display.wait_window(TITLE, timeout=10)
    assert shell_lines(s) == [], shell_lines(s)

    s.step("closing the window ends the program and removes the tray image")
    s.close_window(TITLE)
    status = s.program.wait_exit(timeout=15)
    assert status == 0, f"exit status {status}"
    assert os.listdir(folder) == [], os.listdir(folder)


@scenario("about_box", portal=False, timeout=60)
def about_box(s):
    import pyatspi
    from quenmar_e2e.a11y import walk
    start_offline(s)
    choose(s, "Help", "About")
    box = s.app.window("About Quenmar", timeout=10)
    s.display.wait_window("About Quenmar", timeout=10)
    texts = [n.text or n.name for n in walk(box)
             if n.role == "label" and n.acc.getState().contains(pyatspi.STATE_SHOWING)]
    s.step(f"the About box reads {texts}")
    assert texts == ["Quenmar", package_version()], texts
    state = box.getState()
    assert state.contains(pyatspi.STATE_MODAL), "the About box is not modal"
    assert not state.contains(pyatspi.STATE_RESIZABLE), "the About box can be resized"
    close = next(n for n in walk(box) if n.role == "push button" and n.name == "Close")
    close.acc.queryAction().doAction(0)
    wait_until("the About box to close", lambda: not [w for w in s.app.windows() if w.name == "About Quenmar"], 10)
    assert not s.display.windows("About Quenmar", visible=False)
    assert s.program.running
    s.app.wait_heading("Bağlantı yok")


@scenario("view_menu_reload_and_history", timeout=90)
def view_menu_reload_and_history(s):
    shows = ('<script>addEventListener("pageshow", function (e) {'
             ' e2eReport({kind: "show", persisted: e.persisted}); });</script>')
    s.portal.page("/dashboard", report_page("Pano", f'<h1>Pano</h1><a href="/second">İkinci sayfa</a>{shows}'))
    s.portal.page("/second", report_page("İkinci", f"<h1>İkinci sayfa</h1>{shows}"))
    s.launch()
    wid = s.wait_window(TITLE, timeout=30)

    def count(kind, location):
        return len([r for r in s.portal.dump()["reports"] if r.get("kind") == kind and r.get("location") == location])

    def wait_count(kind, location, n, timeout=15):
        wait_until(f"{n} {kind} reports of {location}", lambda: count(kind, location) >= n, timeout)

    wait_count("show", DASHBOARD, 1, 30)
    s.app.wait_heading("Pano", timeout=15)

    s.step("Ctrl+[ with no earlier page does nothing")
    s.display.key("ctrl+bracketleft", wid=wid)
    time.sleep(1.5)
    assert count("show", DASHBOARD) == 1 and count("load", SECOND) == 0

    s.step("Ctrl+R reloads the page")
    s.display.key("ctrl+r", wid=wid)
    wait_count("load", DASHBOARD, 2)
    s.step("Görünüm → Yeniden yükle reloads it too")
    choose(s, "Görünüm", "Yeniden yükle")
    wait_count("load", DASHBOARD, 3)

    s.step("follow the link, then back and forward with the keys and the menu")
    link = s.app.find(lambda n: n.role == "link" and n.label.strip() == "İkinci sayfa", "the link", 10)
    click_node(s, link, "the link")
    wait_count("show", SECOND, 1)
    s.app.wait_heading("İkinci sayfa")
    s.display.key("ctrl+bracketleft", wid=wid)
    wait_count("show", DASHBOARD, 4)
    s.app.wait_heading("Pano")
    s.display.key("ctrl+bracketright", wid=wid)
    wait_count("show", SECOND, 2)
    choose(s, "Görünüm", "Geri")
    wait_count("show", DASHBOARD, 5)
    choose(s, "Görünüm", "İleri")
    wait_count("show", SECOND, 3)
    s.step("Ctrl+] with no later page does nothing")
    s.display.key("ctrl+bracketright", wid=wid)
    time.sleep(1.5)
    assert count("show", SECOND) == 3 and count("show", DASHBOARD) == 5
    assert shell_lines(s) == [], shell_lines(s)


@scenario("download_folder_from_menu", portal=False, timeout=90)
def download_folder_from_menu(s):
    start_offline(s)
    choose(s, "Görünüm", "İndirme klasörü…")
    _node, dialog = wait_dialog(s)
    # No window manager places it: it opens over the menu bar, so move it aside as a user would.
    s.display.mouse("windowmove", "--sync", str(dialog), "1000", "200")
    s.step("the entry again while the dialog is open")
    choose(s, "Görünüm", "İndirme klasörü…")
    s.program.wait_stderr(PICKER_BUSY, timeout=10)
    time.sleep(1)
    assert len(dialogs(s)) == 1, f"{len(dialogs(s))} folder dialogs"
    assert shell_lines(s) == [PICKER_BUSY], shell_lines(s)

    folder = os.path.join(s.home, "Belgeler")
    os.makedirs(folder)
    pick_folder(s, folder)
    wait_dialog_gone(s)
    wait_until("settings.json", lambda: os.path.exists(settings_file(s)), 10)
    with open(settings_file(s), encoding="utf-8") as f:
        assert json.load(f) == {"download_dir": folder}
    # Nothing to restart: the window stays where it was.
    s.app.wait_heading("Bağlantı yok")

    s.step("once the dialog has closed the entry opens it again")
    choose(s, "Görünüm", "İndirme klasörü…")
    wait_dialog(s)
    press_in_dialog(s, "Cancel")
    wait_dialog_gone(s)
    assert shell_lines(s) == [PICKER_BUSY], shell_lines(s)
    assert s.program.running


@scenario("no_indicator_library_aborts", portal=False, timeout=60)
def no_indicator_library_aborts(s):
    """Without a loadable indicator library start-up ends at once with the four load errors."""
    import signal
    import tempfile
    from quenmar_e2e import namespace
    real = os.path.realpath("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1")
    assert os.path.exists(real), f"{real} is not installed (scripts/packages.txt has it)"
    empty = tempfile.NamedTemporaryFile(dir=s.work, delete=False)
    empty.close()
    # Only this scenario's mount namespace sees the library emptied.
    namespace.bind_over(empty.name, real)
    p = s.launch()
    status = p.wait_exit(timeout=30)
    lines = p.stderr().splitlines()
    s.step(f"stderr: {lines}")
    assert status == -signal.SIGABRT, f"exit status {status} (expected SIGABRT)"
    first = lines.index("Failed to load ayatana-appindicator3 or appindicator3 dynamic library")
    errors = lines[first + 1:first + 5]
    names = ["libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
             "libappindicator3.so"]
    assert len(errors) == 4 and all(name in line for name, line in zip(names, errors)), errors


# -- after an installed update: the badge, then the restart ------------------------------------------

# The new program reports how it was started, its ignored and blocked signals included (grep
# inherits them from the shell that runs the script).
RESTARTED = (b'#!/bin/sh\nprintf "restarted as %s\\n" "$0"\nfor a in "$@"; do printf "arg %s\\n" "$a"; done\n'
             b"grep -E '^Sig(Ign|Blk):' /proc/self/status\n")
SIGPIPE = 13
ARGS = ["eins", "iki üç"]


def install_update_and_wait_for_badge(s):
    from .updater import INSTALLED_LINE, program_file, serve_update, sign, temp_folder
    appimage, tmp = program_file(s), temp_folder(s)
    serve_update(s, "0.1.5", RESTARTED, sign(s, RESTARTED))
    p = s.launch(args=ARGS, env={"APPIMAGE": appimage, "TMPDIR": tmp})
    s.wait_window(TITLE, timeout=30)
    p.wait_stderr(INSTALLED_LINE, timeout=30)
    wait_until("the apply-update entry to be enabled", lambda: sensitive(item_node(s, APPLY_UPDATE).acc), 10)
    # The tray shows the image with the dot, in a new file.
    folder = os.path.join(s.runtime, "quenmar-tray")
    wait_until("the badge image file", lambda: os.listdir(folder) == ["quenmar-tray-2.png"], 10)
    png = os.path.join(folder, "quenmar-tray-2.png")
    assert png_pixels(png) == png_pixels(os.path.join(TOP, "icons", "tray-badge-44x44.png")), "not the badge image"
    conn, name = tray_connection(s)
    item = tray_item(conn, name)
    assert item["IconName"] == png, item
    entries = tray_menu(conn, name, item["Menu"])
    assert [(label, enabled) for _id, label, enabled in entries] == [
        (OPEN, True), ("separator", True), (APPLY_UPDATE, True), ("separator", True)], entries
    return p, appimage, png, (conn, name, item["Menu"], entries[2][0])


def restarted(s, p, appimage, png):
    status = p.wait_exit(timeout=15)
    assert status == 0, f"exit status {status}"
    # The new program shares the standard streams of the old one.
    want = [f"restarted as {appimage}"] + [f"arg {a}" for a in ARGS]
    wait_until("the new program's output", lambda: len(p.stdout().splitlines()) == len(want) + 2, 10)
    lines = p.stdout().splitlines()
    assert lines[:len(want)] == want, lines
    # Started like every child of the shell: SIGPIPE at its default (the shell ignores it) and no
    # signal blocked.
    masks = dict(line.split(":\t") for line in lines[len(want):])
    assert not int(masks["SigIgn"], 16) & (1 << (SIGPIPE - 1)), masks
    assert int(masks["SigBlk"], 16) == 0, masks
    # A restart releases nothing: the tray image file stays.
    assert os.path.exists(png), os.listdir(os.path.dirname(png))
    assert shell_lines(s) == [], shell_lines(s)


@scenario("apply_update_from_menu_bar_restarts", timeout=120)
def apply_update_from_menu_bar_restarts(s):
    p, appimage, png, _tray = install_update_and_wait_for_badge(s)
    s.step("choose the update entry in Görünüm")
    choose(s, "Görünüm", APPLY_UPDATE)
    restarted(s, p, appimage, png)


@scenario("apply_update_from_tray_restarts", timeout=120)
def apply_update_from_tray_restarts(s):
    p, appimage, png, (conn, name, menu, item_id) = install_update_and_wait_for_badge(s)
    s.step("choose the update entry in the tray menu")
    tray_click(conn, name, menu, item_id, leaves=True)
    restarted(s, p, appimage, png)
