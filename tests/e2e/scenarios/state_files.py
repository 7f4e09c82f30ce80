"""The local state files (.window-state.json, update-state.json, settings.json) on a damaged or
hostile home folder: whatever stands at their paths, the window opens and closes as usual, what
cannot be read is named in one line and never written over, a write that fails says so, and what an
interrupted write left behind is gone after the next start. What the user set up there holds: a
write-protected file is left as it is, a link into the user's dotfiles is written through, and keys
of the user's own are skipped whatever they hold."""
import json
import os
import stat
import subprocess

from quenmar_e2e import report_page, scenario, wait_until

from .downloads import dialogs, pick_folder, press_in_dialog, wait_dialog, wait_dialog_gone
from .window_state import FIELDS, geometry, record, xdotool

TITLE = "Quenmar"
APP_ID = "com.quenmar.desktop"
RUNNING = "0.1.4"
DASHBOARD = "https://app.quenmar.com/dashboard"
CSV = "ad;tutar\nçay;12\n".encode()
MiB = 1 << 20

NOT_READ = "varsayılan değerler kullanılıyor, dosyanın üzerine yazılmayacak"
NOT_READ_SETTINGS = "klasör seçilmemiş sayılıyor, dosyanın üzerine yazılmayacak"
KEPT = "okunamayan dosyanın üzerine yazılmaz"


def window_state_path(s):
    return os.path.join(s.xdg["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")


def update_state_path(s):
    return os.path.join(s.xdg["XDG_DATA_HOME"], APP_ID, "update-state.json")


def settings_path(s):
    return os.path.join(s.xdg["XDG_DATA_HOME"], APP_ID, "settings.json")


def all_paths(s):
    return [window_state_path(s), update_state_path(s), settings_path(s)]


def expected_lines(s, reason, closed=True):
    """Every line that names one of the three paths: one for each read, one for each refused write."""
    ws, up, st = all_paths(s)
    lines = [f"window-state: durum okunamadı: {ws}: {reason}; {NOT_READ}",
             f"updater: durum okunamadı: {up}: {reason}; {NOT_READ}",
             f"updater: durum yazılamadı: {up}: {reason}; {KEPT}"]
    lines.append(f"indirme: ayar okunamadı: {st}: {reason}; {NOT_READ_SETTINGS}")
    if closed:
        lines.append(f"window-state: durum yazılamadı: {ws}: {reason}; {KEPT}")
    return lines


# The write lines for a file the user protected, and for one that could not be read at start.
WRITE_PROTECTED = "sahibinin yazma izni yok (kip 0444); yazmaya kapalı dosyanın üzerine yazılmaz"


def protected_lines(s):
    ws, up, st = all_paths(s)
    return [f"window-state: durum yazılamadı: {ws}: {WRITE_PROTECTED}",
            f"updater: durum yazılamadı: {up}: {WRITE_PROTECTED}",
            f"indirme: ayar yazılamadı: {st}: {WRITE_PROTECTED}"]


def unread_write_line(ws, reason="Permission denied"):
    return f"window-state: durum yazılamadı: {ws}: {reason}; {KEPT}"


def naming(program, paths):
    return [line for line in program.stderr().splitlines() if any(p in line for p in paths)]


def serve_dashboard(s):
    s.portal.page("/dashboard", report_page("Quenmar Pano", """
<h1>Pano</h1>
<button onclick="location.href='/files/tablo.csv'">Tabloyu indir</button>
"""))
    s.portal.page("/files/tablo.csv", CSV, content_type="text/csv; charset=utf-8",
                  headers={"Content-Disposition": 'attachment; filename="tablo.csv"'})


def start_on_dashboard(s, **launch):
    serve_dashboard(s)
    p = s.launch(**launch)
    s.wait_window(TITLE, timeout=30)
    s.portal.wait_report(lambda r: r.get("kind") == "load" and r.get("location") == DASHBOARD,
                         "the dashboard to load", 30)
    s.app.wait_button("Tabloyu indir", timeout=15)
    return p


def download_asks_for_a_folder(s):
    """A download with no usable folder: the folder dialog opens at once (settings.json was read
    without blocking the main thread), and is cancelled."""
    s.app.press("Tabloyu indir")
    wait_dialog(s, timeout=15)
    press_in_dialog(s, "Cancel")
    wait_dialog_gone(s)


def close(s, program):
    s.close_window(TITLE)
    status = program.wait_exit(timeout=15)
    assert status == 0, f"exit status {status}"


def describe(path):
    st = os.lstat(path)
    target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
    return stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size, st.st_mtime_ns, target


def prepare(paths):
    for path in paths:
        os.makedirs(os.path.dirname(path), exist_ok=True)


def mkfifo(path):
    os.mkfifo(path, 0o600)


def zero_link(path):
    os.symlink("/dev/zero", path)


def hostile_at_each_path(kind, make, reason):
    @scenario(f"state_files_{kind}_at_each_path", timeout=120)
    def run(s):
        # The window opens and closes as usual, each path is named in its lines, nothing is written over.
        paths = all_paths(s)
        prepare(paths)
        for path in paths:
            make(path)
        before = {path: describe(path) for path in paths}
        p = start_on_dashboard(s)
        download_asks_for_a_folder(s)
        s.program.wait_stderr("indirme: ayar okunamadı", timeout=5)
        close(s, p)
        lines = naming(p, paths)
        s.step("lines:\n" + "\n".join(lines))
        assert sorted(lines) == sorted(expected_lines(s, reason)), lines
        for path in paths:
            assert describe(path) == before[path], f"{path} changed: {describe(path)}"
    return run


hostile_at_each_path("fifo", mkfifo, "düzenli dosya değil: FIFO")
hostile_at_each_path("dev_zero_link", zero_link, "düzenli dosya değil: karakter aygıtı")


def padded(document, size):
    """A valid document followed by blanks up to `size` bytes."""
    text = document.encode()
    return text + b" " * (size - len(text))


@scenario("state_files_too_large_are_not_read", timeout=150)
def state_files_too_large_are_not_read(s):
    """200 MiB at .window-state.json and settings.json (valid documents padded with blanks): the
    window opens at once at its built-in size, a download asks for a folder at once, and both files
    are left as they are."""
    ws, st = window_state_path(s), settings_path(s)
    prepare([ws, st])
    folder = os.path.join(s.home, "İndirilenler")
    os.makedirs(folder)
    for path, document in ((ws, json.dumps({"main": record(1000, 700, 150, 120)})),
                           (st, json.dumps({"download_dir": folder}))):
        with open(path, "wb") as f:
            chunk = padded(document, 8 * MiB)
            f.write(chunk)
            for _ in range(24):
                f.write(b" " * (8 * MiB))
    before = {path: describe(path) for path in (ws, st)}
    p = start_on_dashboard(s)
    wid = s.display.wait_window(TITLE, 5)
    assert geometry(s, wid)[2:] == (1280, 800), "the oversized file was applied"
    download_asks_for_a_folder(s)
    s.program.wait_stderr("indirme: ayar okunamadı", timeout=5)
    close(s, p)
    reason = "1048576 bayttan büyük"
    lines = naming(p, [ws, st])
    s.step("lines:\n" + "\n".join(lines))
    assert sorted(lines) == sorted([
        f"window-state: durum okunamadı: {ws}: {reason}; {NOT_READ}",
        f"indirme: ayar okunamadı: {st}: {reason}; {NOT_READ_SETTINGS}",
        f"window-state: durum yazılamadı: {ws}: {reason}; {KEPT}"]), lines
    assert os.listdir(folder) == [], "downloaded into the folder of the file that was not read"
    for path in (ws, st):
        assert describe(path) == before[path], f"{path} changed"


@scenario("state_files_unreadable_mode_is_kept", timeout=150)
def state_files_unreadable_mode_is_kept(s):
    """update-state.json (holding a pending announcement) and .window-state.json at mode 000, the
    program run without CAP_DAC_OVERRIDE as a user is: both are named and neither is rewritten.
    Once readable again, the next start shows the announcement and applies the geometry."""
    ws, up = window_state_path(s), update_state_path(s)
    prepare([ws, up])
    with open(ws, "w") as f:
        json.dump({"main": record(1000, 700, 150, 120)}, f)
    with open(up, "w") as f:
        json.dump({"last_seen_version": "0.1.3", "pending_version": RUNNING, "pending_notes": "Notlar"}, f)
    for path in (ws, up):
        os.chmod(path, 0)
    before = {path: (describe(path), open(path, "rb").read()) for path in (ws, up)}

    p = s.launch(without_dac_override=True)
    s.wait_window(TITLE, timeout=30)
    p.wait_stderr("updater: durum yazılamadı", timeout=10)
    close(s, p)
    reason = "Permission denied"
    lines = naming(p, [ws, up])
    s.step("lines:\n" + "\n".join(lines))
    want = [line for line in expected_lines(s, reason) if "indirme" not in line]
    assert sorted(lines) == sorted(want), lines
    for path in (ws, up):
        assert (describe(path), open(path, "rb").read()) == before[path], f"{path} was rewritten"

    s.step("readable again: the announcement and the geometry come back")
    for path in (ws, up):
        os.chmod(path, 0o600)
    second = s.launch(without_dac_override=True)
    s.display.wait_window(f"Quenmar {RUNNING} yüklendi", 30)
    wid = s.display.wait_window(f"^{TITLE}$", 30)
    wait_until("the saved geometry", lambda: geometry(s, wid) == (150, 120, 1000, 700), 10)
    assert naming(second, [ws, up]) == [], naming(second, [ws, up])


def read_only_bind(path):
    subprocess.run(["mount", "--bind", path, path], check=True, timeout=10)
    subprocess.run(["mount", "-o", "remount,bind,ro", path], check=True, timeout=10)


@scenario("window_state_failed_write_is_reported", timeout=120)
def window_state_failed_write_is_reported(s):
    """A folder at .window-state.json, then a read-only configuration folder: the window closes
    with status 0 and the line says that the geometry was not written."""
    ws = window_state_path(s)
    os.makedirs(ws)
    p = s.launch()
    s.wait_window(TITLE, timeout=30)
    close(s, p)
    reason = "düzenli dosya değil: klasör"
    lines = naming(p, [ws])
    assert lines == [f"window-state: durum okunamadı: {ws}: {reason}; {NOT_READ}",
                     f"window-state: durum yazılamadı: {ws}: {reason}; {KEPT}"], lines
    assert os.path.isdir(ws) and os.listdir(ws) == []

    s.step("a read-only configuration folder")
    os.rmdir(ws)
    read_only_bind(os.path.dirname(ws))
    p = s.launch()
    s.display.wait_window(TITLE, 30)
    close(s, p)
    lines = naming(p, [ws])
    assert lines == [f"window-state: durum yazılamadı: {ws}: Read-only file system"], lines


@scenario("state_files_stale_temporaries_removed", timeout=90)
def state_files_stale_temporaries_removed(s):
    """What writes killed between create and rename left beside each state file is gone after a
    start; names the program does not make are left alone."""
    paths = all_paths(s)
    prepare(paths)
    stale, kept = [], []
    for path in paths:
        folder, name = os.path.split(path)
        stale += [os.path.join(folder, f"{name}.{h}~") for h in ("0123456789abcdef", "00000000deadbeef")]
        kept += [os.path.join(folder, n) for n in (f"{name}.0123456789abcde~", f"{name}.0123456789ABCDEF~",
                                                   f"{name}~", f"{name}.bak")]
    for path in stale + kept:
        with open(path, "w") as f:
            f.write('{"main": ')
    p = s.launch()
    s.wait_window(TITLE, timeout=30)
    wait_until("the update state written at start", lambda: os.path.exists(update_state_path(s)), 10)
    left = [path for path in stale if os.path.exists(path)]
    assert left == [], f"still there after the start: {left}"
    close(s, p)
    assert [path for path in kept if not os.path.exists(path)] == [], "a file of another name was removed"
    assert os.path.exists(window_state_path(s))


@scenario("window_state_restored_across_two_monitors", portal=False, monitors=("1920x1080", "1920x1080"),
          timeout=90)
def window_state_restored_across_two_monitors(s):
    """Two 1920x1080 monitors side by side: a window stretched over both (3000x800) comes back at
    that size and place; a record wider than both together is cut to them."""
    ws = window_state_path(s)
    prepare([ws])
    for saved, want in ((record(3000, 800, 100, 100), (100, 100, 3000, 800)),
                        (record(9000, 900, 0, 50), (0, 50, 3840, 900))):
        with open(ws, "w") as f:
            json.dump({"main": saved}, f, indent=2)
        p = s.launch()
        wid = s.display.wait_window(TITLE, 30)
        wait_until(f"the geometry {want}", lambda: geometry(s, wid) == want, 10)
        close(s, p)
        main = json.load(open(ws))["main"]
        assert (main["x"], main["y"], main["width"], main["height"]) == want, main


# -- what the user set up at the paths: protection, links, keys of their own -------------------------

# Documents as an editor or an older run leaves them, never in the program's own layout, so that
# any rewrite shows in the bytes.
WINDOW_DOC = json.dumps({"main": record(1000, 700, 150, 120)}).encode()
UPDATE_DOC = b'{"last_seen_version": "0.1.4"}'
SETTINGS_DOC = b"{}"


def put(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def text_of(path):
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


def snapshot(path):
    with open(path, "rb") as f:
        return describe(path), f.read()


def wait_start_written(s, program, up, before):
    """The start's write of the update state has happened (or been refused with its line)."""
    wait_until("the update state's write at start",
               lambda: naming(program, [up]) or snapshot(up) != before, 10)


def download_into_picked_folder(s, program, st, folder):
    """A download with no folder saved: the dialog asks, the folder is picked, and then either the
    download lands there or the settings' line is written."""
    s.app.press("Tabloyu indir")
    pick_folder(s, folder)
    wait_dialog_gone(s)
    wait_until("the picked folder to be saved or refused",
               lambda: naming(program, [st]) or "indirme: ayar yazılamadı" in program.stderr()
               or os.path.exists(os.path.join(folder, "tablo.csv")), 15)


@scenario("state_files_write_protected_kept", timeout=120)
def state_files_write_protected_kept(s):
    """Each state file at mode 0444 (the user's protection), the program run as a user: a session
    that would write all three (the start writes the update state, a folder picked for a download
    the settings, closing the window the geometry) leaves their bytes and modes as they were, with
    one line for each."""
    paths = all_paths(s)
    ws, up, st = paths
    for path, doc in ((ws, WINDOW_DOC), (up, UPDATE_DOC), (st, SETTINGS_DOC)):
        put(path, doc, 0o444)
    before = {path: snapshot(path) for path in paths}
    folder = os.path.join(s.home, "İndirilenler")
    os.makedirs(folder)

    p = start_on_dashboard(s, without_dac_override=True)
    wait_start_written(s, p, up, before[up])
    download_into_picked_folder(s, p, st, folder)
    close(s, p)
    lines = naming(p, paths)
    s.step("lines:\n" + "\n".join(lines))
    changed = [f"{path}: {before[path][0]} became {describe(path)}" for path in paths
               if snapshot(path) != before[path]]
    assert not changed, "written over:\n" + "\n".join(changed)
    assert sorted(lines) == sorted(protected_lines(s)), lines
    assert os.listdir(folder) == [], "the download was restarted although the folder was not saved"


@scenario("window_state_unreadable_at_start_not_written", portal=False, timeout=90)
def window_state_unreadable_at_start_not_written(s):
    """.window-state.json unreadable at start (mode 000) and made readable while the program runs:
    the start's line said it would not be written over, and closing the moved window does not."""
    ws = window_state_path(s)
    put(ws, WINDOW_DOC, 0)
    p = s.launch(without_dac_override=True)
    wid = s.display.wait_window(TITLE, 30)
    read_line = f"window-state: durum okunamadı: {ws}: Permission denied; {NOT_READ}"
    p.wait_stderr(read_line, timeout=10)
    s.step("readable again, and the window moved")
    os.chmod(ws, 0o644)
    before = snapshot(ws)
    xdotool(s, "windowmove", "--sync", str(wid), "230", "140")
    wait_until("the window moved", lambda: geometry(s, wid)[:2] == (230, 140), 10)
    close(s, p)
    lines = naming(p, [ws])
    s.step("lines:\n" + "\n".join(lines))
    assert snapshot(ws) == before, f"written over at close: {describe(ws)} {open(ws, 'rb').read()!r}"
    assert lines == [read_line, unread_write_line(ws)], lines


def is_window_state(text):
    """The one record "main" in the program's own layout."""
    try:
        states = json.loads(text or "")
    except ValueError:
        return False
    return list(states) == ["main"] and list(states["main"]) == FIELDS and text == json.dumps(states, indent=2)


def linked_at_each_path(kind, dangling):
    @scenario(f"state_files_{kind}_written_through", timeout=120)
    def run(s):
        # Each state file a symbolic link into the user's dotfiles; a session writes all three.
        paths = all_paths(s)
        prepare(paths)
        dotfiles = os.path.join(s.home, "dotfiles", "quenmar")
        os.makedirs(dotfiles)
        names = {paths[0]: "window-state.json", paths[1]: "update-state.json", paths[2]: "settings.json"}
        targets = {path: os.path.join(dotfiles, name) for path, name in names.items()}
        if not dangling:
            # A mode of the user's own, which the new state keeps.
            for path, doc in zip(paths, (WINDOW_DOC, UPDATE_DOC, SETTINGS_DOC)):
                put(targets[path], doc, 0o640)
        for path in paths:
            os.symlink(targets[path], path)
        folder = os.path.join(s.home, "İndirilenler")
        os.makedirs(folder)

        p = start_on_dashboard(s)
        download_into_picked_folder(s, p, paths[2], folder)
        close(s, p)
        problems = [f"{path} is no longer the link to {targets[path]}: {describe(path)}" for path in paths
                    if not os.path.islink(path) or os.readlink(path) != targets[path]]
        want = {paths[1]: '{\n  "last_seen_version": "0.1.4"\n}',
                paths[2]: "{\n" + f'  "download_dir": "{folder}"' + "\n}"}
        for path, text in want.items():
            if text_of(targets[path]) != text:
                problems.append(f"{targets[path]} holds {text_of(targets[path])!r}, not the new state {text!r}")
        if not is_window_state(text_of(targets[paths[0]])):
            problems.append(f"{targets[paths[0]]} holds {text_of(targets[paths[0]])!r}, not the window's state")
        modes = {target: oct(stat.S_IMODE(os.stat(target).st_mode)) for target in targets.values()
                 if os.path.isfile(target)}
        if not dangling and set(modes.values()) != {oct(0o640)}:
            problems.append(f"the targets' modes: {modes}")
        if sorted(os.listdir(dotfiles)) != sorted(names.values()):
            problems.append(f"beside the targets: {sorted(os.listdir(dotfiles))}")
        if naming(p, paths + list(targets.values())):
            problems.append(f"lines: {naming(p, paths + list(targets.values()))}")
        if not os.path.isfile(os.path.join(folder, "tablo.csv")):
            problems.append("the download was not restarted into the picked folder")
        assert not problems, "\n".join(problems)
    return run


linked_at_each_path("links", dangling=False)
linked_at_each_path("dangling_links", dangling=True)


def with_huge_number(key, document):
    """`document` (a JSON object) with `"<key>": 1e400` as its first member: beyond a double's range."""
    text = json.dumps(document, ensure_ascii=False)
    return ('{"' + key + '": 1e400, ' + text[1:]).encode()


@scenario("state_files_unknown_huge_number_skipped", timeout=120)
def state_files_unknown_huge_number_skipped(s):
    """A key the program does not know holding 1e400 beside the known ones of each file: the
    pending announcement is shown with its notes, a download goes into the saved folder without a
    dialog, and the window opens where it was saved."""
    from .updater import NOTES, message_box, texts_of
    ws, up, st = all_paths(s)
    folder = os.path.join(s.home, "İndirilenler")
    os.makedirs(folder)
    put(ws, b'{"main": ' + with_huge_number("yedek", record(1000, 700, 150, 120)) + b"}")
    put(up, with_huge_number("x", {"last_seen_version": "0.1.3", "pending_version": RUNNING,
                                   "pending_notes": NOTES}))
    put(st, with_huge_number("x", {"download_dir": folder}))
    p = start_on_dashboard(s)
    problems = []

    wid = s.display.wait_window(f"^{TITLE}$", 5)
    if geometry(s, wid) != (150, 120, 1000, 700):
        problems.append(f".window-state.json: the window opened at {geometry(s, wid)}")

    title = f"Quenmar {RUNNING} yüklendi"
    try:
        nodes = message_box(s, title)
        texts = texts_of(nodes)
        s.step(f"the announcement says {texts}")
        if texts != [title, f"Yenilikler:\n\n{NOTES}"]:
            problems.append(f"update-state.json: the announcement says {texts}")
        next(n for n in nodes if n.role == "push button").acc.queryAction().doAction(0)
        wait_until("the message box to close", lambda: not s.display.windows(title, visible=False), 10)
    except AssertionError as e:
        problems.append(f"update-state.json: no announcement ({e})")

    s.app.press("Tabloyu indir")
    saved = os.path.join(folder, "tablo.csv")
    wait_until("the download or the folder dialog", lambda: os.path.exists(saved) or dialogs(s), 15)
    s.step(f"in the saved folder: {os.listdir(folder)}")
    if dialogs(s):
        problems.append("settings.json: the download asked for a folder")
        press_in_dialog(s, "Cancel")
        wait_dialog_gone(s)
    close(s, p)
    if naming(p, [ws, up, st]):
        problems.append(f"lines: {naming(p, [ws, up, st])}")
    assert not problems, "\n".join(problems)


WRITE_FAILED = ("window-state: durum yazılamadı", "updater: durum yazılamadı", "indirme: ayar yazılamadı")


@scenario("state_files_failed_writes_name_their_file", timeout=120)
def state_files_failed_writes_name_their_file(s):
    """The data and configuration folders read-only: each of the three writes (the start's update
    state, a folder picked for a download, the window's state at close) fails with a line that
    names its file and the system's reason, in the one form "<path>: <reason>"."""
    paths = all_paths(s)
    ws, up, st = paths
    prepare(paths)
    for folder in {os.path.dirname(path) for path in paths}:
        read_only_bind(folder)
    folder = os.path.join(s.home, "İndirilenler")
    os.makedirs(folder)
    p = start_on_dashboard(s)
    wait_until("the update state's line", lambda: "updater: durum yazılamadı" in p.stderr(), 10)
    download_into_picked_folder(s, p, st, folder)
    close(s, p)
    lines = [line for line in p.stderr().splitlines() if line.startswith(WRITE_FAILED)]
    s.step("lines:\n" + "\n".join(lines))
    reason = "Read-only file system"
    assert sorted(lines) == sorted([f"window-state: durum yazılamadı: {ws}: {reason}",
                                    f"updater: durum yazılamadı: {up}: {reason}",
                                    f"indirme: ayar yazılamadı: {st}: {reason}"]), lines
    assert os.listdir(folder) == [], "the download was restarted although the folder was not saved"
