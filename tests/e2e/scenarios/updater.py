"""The updater as a user meets it: at start the shell asks the update server for a newer version; a
signed AppImage update replaces the program file and is announced with a notification; a package
whose signature does not verify is refused and nothing changes; an offer that is not newer, or that
is installed already, does nothing; the first start after an update shows a message box with the
release notes."""
import base64
import signal
import json
import os
import stat
import subprocess
import time

from quenmar_e2e import header, scenario, timing, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_KEY = os.path.normpath(os.path.join(HERE, "..", "..", "fixtures", "updater", "test-only-minisign.key"))
UPDATE_HOST = "updates.quenmar.com"
MANIFEST_PATH = "/desktop/latest.json"
PACKAGE_PATH = "/desktop/Quenmar-0.1.5.AppImage"
APP_ID = "com.quenmar.desktop"
RUNNING = "0.1.4"
NOTES = 'Yenilikler: "çizelge" görünümü, 100% daha hızlı {} ve \\ ters bölü.\nİkinci satır.'
INSTALLED_LINE = "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin"
APPLY_UPDATE = "Güncellemeyi uygula (yeniden başlat)"

OLD_PROGRAM = b"#!/bin/sh\necho 'Quenmar 0.1.4'\n"
NEW_PROGRAM = b"#!/bin/sh\necho 'Quenmar 0.1.5'\n" + bytes(range(256)) * 64


def sign(s, data):
    """The Base64 of the minisign signature file of `data`, made with the test-only key."""
    path = os.path.join(s.work, "package-to-sign")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", TEST_KEY, "-m", path, "-x", path + ".minisig",
                    "-t", "quenmar 0.1.5"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   timeout=30)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def serve_update(s, version, package, signature, notes=NOTES):
    manifest = {"version": version, "pub_date": "2025-01-15T09:30:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://{UPDATE_HOST}{PACKAGE_PATH}",
                                               "signature": signature}}}
    if notes is not None:
        manifest["notes"] = notes
    s.portal.page(MANIFEST_PATH, json.dumps(manifest, ensure_ascii=False), host=UPDATE_HOST,
                  content_type="application/json")
    s.portal.page(PACKAGE_PATH, package, host=UPDATE_HOST, content_type="application/octet-stream")


def program_file(s):
    """The AppImage the shell runs as (APPIMAGE), with the old program in it."""
    folder = os.path.join(s.home, "Uygulamalar")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Quenmar.AppImage")
    with open(path, "wb") as f:
        f.write(OLD_PROGRAM)
    os.chmod(path, 0o755)
    return path


def temp_folder(s):
    path = os.path.join(s.work, "tmp")
    os.makedirs(path, exist_ok=True)
    return path


def launch(s, appimage, tmp):
    return s.launch(env={"APPIMAGE": appimage, "TMPDIR": tmp})


def state_path(s):
    return os.path.join(s.xdg["XDG_DATA_HOME"], APP_ID, "update-state.json")


def read_state(s):
    with open(state_path(s), encoding="utf-8") as f:
        return json.load(f)


def write_state(s, record):
    os.makedirs(os.path.dirname(state_path(s)), exist_ok=True)
    with open(state_path(s), "w", encoding="utf-8") as f:
        json.dump(record, f, ensure_ascii=False, indent=2)


def updater_lines(program):
    return [line for line in program.stderr().splitlines() if line.startswith("updater: ")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def message_box(s, title):
    """The accessible nodes of the message box whose window is titled `title`. GTK names an
    information box "Information" on the accessibility bus; its window title is the title text."""
    s.display.wait_window(title, timeout=30)
    box = wait_until("the message box on the accessibility bus",
                     lambda: next((w for w in s.app.windows() if w.getRoleName() == "alert"), None), 15)
    from quenmar_e2e.a11y import walk
    return wait_until("the message box's labels", lambda: [n for n in walk(box) if n.role == "label"] and walk(box), 10)


def texts_of(nodes):
    return [(n.text or n.name).strip() for n in nodes if n.role == "label" and (n.text or n.name)]


def apply_update_enabled(s):
    """Whether the menu bar's apply-update entry can be chosen."""
    import pyatspi
    item = s.app.find(lambda n: n.role == "menu item" and n.name == APPLY_UPDATE, "the apply-update entry", 15)
    return item.acc.getState().contains(pyatspi.STATE_SENSITIVE)


def notifications(s):
    return [(a[0], a[3], a[4]) for _m, a in s.notifications.calls("Notify")]


@scenario("update_installs_signed_appimage", timeout=90)
def update_installs_signed_appimage(s):
    appimage, tmp = program_file(s), temp_folder(s)
    serve_update(s, "v0.1.5", NEW_PROGRAM, sign(s, NEW_PROGRAM))
    p = launch(s, appimage, tmp)
    s.wait_window("Quenmar", timeout=30)

    s.step("the update is downloaded, verified and installed")
    p.wait_stderr(INSTALLED_LINE, timeout=30)
    assert read(appimage) == NEW_PROGRAM, "the program file was not replaced"
    assert stat.S_IMODE(os.stat(appimage).st_mode) == 0o755, oct(os.stat(appimage).st_mode)
    assert os.listdir(os.path.dirname(appimage)) == ["Quenmar.AppImage"], os.listdir(os.path.dirname(appimage))
    assert os.listdir(tmp) == [], f"temporary folders left: {os.listdir(tmp)}"

    s.step("the user is told")
    s.notifications.wait_call("Notify", timeout=10)
    assert notifications(s) == [("Quenmar", "Quenmar 0.1.5 hazır", "Yeniden başlatınca uygulanır.")], \
        notifications(s)
    assert updater_lines(p) == [INSTALLED_LINE], updater_lines(p)
    wait_until("the apply-update entry to be enabled", lambda: apply_update_enabled(s), 10)

    s.step("the state file records the pending version and its notes")
    assert read_state(s) == {"last_seen_version": RUNNING, "pending_version": "0.1.5", "pending_notes": NOTES}, \
        read_state(s)

    s.step("the requests the update server saw")
    manifest = s.portal.requests_to(MANIFEST_PATH, UPDATE_HOST)
    package = s.portal.requests_to(PACKAGE_PATH, UPDATE_HOST)
    assert len(manifest) == 1 and len(package) == 1, (manifest, package)
    assert header(manifest[0], "Accept") == "application/json", manifest[0]["headers"]
    assert header(package[0], "Accept") == "application/octet-stream", package[0]["headers"]
    assert header(manifest[0], "User-Agent") == f"quenmar-updater/{RUNNING}", manifest[0]["headers"]
    assert manifest[0]["sni"] == UPDATE_HOST
    assert p.running


@scenario("update_with_bad_signature_is_refused", timeout=90)
def update_with_bad_signature_is_refused(s):
    appimage, tmp = program_file(s), temp_folder(s)
    signature = sign(s, NEW_PROGRAM)
    tampered = NEW_PROGRAM[:-1] + bytes([NEW_PROGRAM[-1] ^ 1])
    serve_update(s, "0.1.5", tampered, signature)
    p = launch(s, appimage, tmp)
    s.wait_window("Quenmar", timeout=30)

    p.wait_stderr("updater: The signature verification failed\n", timeout=30)
    s.portal.wait_request(PACKAGE_PATH, UPDATE_HOST, timeout=5)
    time.sleep(1)
    assert updater_lines(p) == ["updater: The signature verification failed"], updater_lines(p)
    assert read(appimage) == OLD_PROGRAM, "the program file changed"
    assert os.listdir(tmp) == [], os.listdir(tmp)
    assert notifications(s) == [], notifications(s)
    assert read_state(s) == {"last_seen_version": RUNNING}, read_state(s)
    assert not apply_update_enabled(s)
    assert p.running


def assert_nothing_done(s, p, appimage, tmp, state):
    s.portal.wait_request(MANIFEST_PATH, UPDATE_HOST, timeout=30)
    time.sleep(3)  # time for a download, had one been started
    assert s.portal.requests_to(PACKAGE_PATH, UPDATE_HOST) == [], "the package was fetched"
    assert updater_lines(p) == [], updater_lines(p)
    assert read(appimage) == OLD_PROGRAM
    assert os.listdir(tmp) == []
    assert notifications(s) == [], notifications(s)
    assert read_state(s) == state, read_state(s)
    assert not apply_update_enabled(s)
    assert p.running


@scenario("update_not_newer_does_nothing", timeout=90)
def update_not_newer_does_nothing(s):
    appimage, tmp = program_file(s), temp_folder(s)
    serve_update(s, RUNNING, NEW_PROGRAM, sign(s, NEW_PROGRAM))
    p = launch(s, appimage, tmp)
    s.wait_window("Quenmar", timeout=30)
    assert_nothing_done(s, p, appimage, tmp, {"last_seen_version": RUNNING})


@scenario("update_already_pending_is_not_fetched_again", timeout=90)
def update_already_pending_is_not_fetched_again(s):
    """Installed by an earlier run, not started yet: offered again (as v0.1.5), it is left alone."""
    appimage, tmp = program_file(s), temp_folder(s)
    pending = {"last_seen_version": RUNNING, "pending_version": "0.1.5", "pending_notes": "önceki"}
    write_state(s, pending)
    serve_update(s, "v0.1.5", NEW_PROGRAM, sign(s, NEW_PROGRAM))
    p = launch(s, appimage, tmp)
    s.wait_window("Quenmar", timeout=30)
    assert_nothing_done(s, p, appimage, tmp, pending)


@scenario("announcement_after_update_shows_notes", timeout=90)
def announcement_after_update_shows_notes(s):
    """The loop installed this version in an earlier run; this is the first start of it."""
    write_state(s, {"last_seen_version": "0.1.3", "pending_version": RUNNING, "pending_notes": NOTES})
    p = s.launch()
    title = f"Quenmar {RUNNING} yüklendi"
    s.step("the message box")
    nodes = message_box(s, title)
    assert texts_of(nodes) == [title, f"Yenilikler:\n\n{NOTES}"], texts_of(nodes)
    buttons = [n for n in nodes if n.role == "push button"]
    assert [b.name for b in buttons] == ["Tamam"], [b.name for b in buttons]
    s.wait_window("Quenmar", timeout=30)

    s.step("the state is rewritten for the running version, before the box is closed")
    assert read_state(s) == {"last_seen_version": RUNNING}, read_state(s)
    assert not [l for l in updater_lines(p) if "durum yazılamadı" in l], updater_lines(p)

    s.step("Tamam closes it")
    buttons[0].acc.queryAction().doAction(0)
    wait_until("the message box to close", lambda: not s.display.windows(title, visible=False), 10)
    assert p.running


@scenario("announcement_without_notes", timeout=90)
def announcement_without_notes(s):
    """The version changed by other means (no pending version): the plain sentence."""
    write_state(s, {"last_seen_version": "0.1.3", "pending_version": "0.1.9", "pending_notes": "başka sürüm"})
    p = s.launch()
    title = f"Quenmar {RUNNING} yüklendi"
    texts = texts_of(message_box(s, title))
    assert texts == [title, f"Uygulama {RUNNING} sürümüne güncellendi."], texts
    assert read_state(s) == {"last_seen_version": RUNNING}, read_state(s)
    assert p.running


@scenario("no_announcement_on_first_start", timeout=60)
def no_announcement_on_first_start(s):
    p = s.launch()
    s.wait_window("Quenmar", timeout=30)
    wait_until("the state file", lambda: os.path.exists(state_path(s)), 10)
    with open(state_path(s), encoding="utf-8") as f:
        assert f.read() == '{\n  "last_seen_version": "0.1.4"\n}'
    time.sleep(2)
    assert not s.display.windows(f"Quenmar {RUNNING} yüklendi", visible=False)
    assert p.running


# -- the program file is never lost, the program never brought down -----------------------------
#
# These scenarios drive large packages through the real update path and interrupt it: SIGKILL at
# chosen moments, the window closed, a full or read-only file system, hostile answers. The moments
# are seen from outside: how much of the package the test portal has sent, and how much of a file
# of the new program's size has been written anywhere under TMPDIR or the program's folder.

MiB = 1 << 20
MEMORY_BOUND = 32 * MiB  # peak of a check-and-install, besides what the program held before
HEX = b"0123456789abcdef"


def stand_in_program(tag, size, symbols=HEX):
    """An executable of `size` bytes that prints its version; the rest is filler of random
    `symbols` it never reaches. Sixteen symbols make a gzip archive that unpacks slowly enough to be
    caught in the act; two compress to a fifth."""
    head = f"#!/bin/sh\necho 'Quenmar {tag}'\nexit 0\n".encode()
    table = bytes(symbols[i % len(symbols)] for i in range(256))
    return head + os.urandom(size - len(head)).translate(table)


def targz(program):
    """A gzip tar whose one entry is Quenmar.AppImage, mode 0755."""
    import io
    import tarfile
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=1) as tar:
        entry = tarfile.TarInfo("Quenmar.AppImage")
        entry.size, entry.mode = len(program), 0o755
        tar.addfile(entry, io.BytesIO(program))
    return out.getvalue()


def put_program(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, 0o755)
    return path


def serve_manifest(s, signature, gate=None):
    """The 0.1.5 manifest; with a gate (threading.Event) it is answered only once the gate opens."""
    body = json.dumps({"version": "0.1.5", "platforms": {"linux-x86_64": {
        "url": f"https://{UPDATE_HOST}{PACKAGE_PATH}", "signature": signature}}}).encode()
    if gate is None:
        s.portal.page(MANIFEST_PATH, body, host=UPDATE_HOST, content_type="application/json")
    else:
        def answer(write, stopping):
            while not gate.wait(0.1):
                if stopping.is_set():
                    return
            write(body)
        s.portal.page(MANIFEST_PATH, b"", host=UPDATE_HOST, content_type="application/json",
                      headers={"Content-Length": str(len(body))}, stream=answer)


def paced(data, rate, sent=None):
    """A stream that sends `data` at about `rate` bytes a second; `sent["bytes"]` counts what went out."""
    def send(write, stopping):
        piece, start = 256 * 1024, time.monotonic()
        if sent is not None:
            sent["bytes"] = 0
        for at in range(0, len(data), piece):
            if stopping.is_set():
                return
            ahead = start + at / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
            write(data[at:at + piece])
            if sent is not None:
                sent["bytes"] = at + len(data[at:at + piece])
    return send


def endless(write, stopping):
    """A body that never ends (bounded by time, so that the test portal stops by itself)."""
    piece, deadline = b"\0" * MiB, time.monotonic() + 120
    while not stopping.is_set() and time.monotonic() < deadline:
        write(piece)


def serve_package(s, data=None, stream=None, length=True):
    headers = {"Content-Length": str(len(data))} if data is not None and length else {}
    if stream is None:
        s.portal.page(PACKAGE_PATH, data, host=UPDATE_HOST, content_type="application/octet-stream")
    else:
        s.portal.page(PACKAGE_PATH, b"", host=UPDATE_HOST, content_type="application/octet-stream",
                      headers=headers, stream=stream)


def written_of(size, *folders):
    """The bytes written so far of a file of `size` bytes (the new program's) anywhere in the
    folders, or None when there is none."""
    found = None
    for folder in folders:
        for root, _dirs, files in os.walk(folder):
            for name in files:
                try:
                    st = os.lstat(os.path.join(root, name))
                except FileNotFoundError:
                    continue
                if stat.S_ISREG(st.st_mode) and st.st_size == size:
                    found = max(found or 0, min(st.st_blocks * 512, size))
    return found


def wait_moment(what, pred, timeout=30):
    return wait_until(what, pred, timeout, interval=0.0005)


def assert_whole_program(appimage, allowed):
    """The program file is byte for byte one of the allowed programs and can be run."""
    content = read(appimage)
    mode = stat.S_IMODE(os.stat(appimage).st_mode)
    names = [name for name, program in allowed.items() if content == program]
    assert names, f"the program file is neither {' nor '.join(allowed)}: {len(content)} bytes, mode {oct(mode)}"
    assert mode == 0o755, f"the program file ({names[0]}) has mode {oct(mode)}"
    return names[0]


def clear(tmp):
    import shutil
    for name in os.listdir(tmp):
        shutil.rmtree(os.path.join(tmp, name), ignore_errors=True)


def memory(pid, field):
    """VmRSS or VmHWM of the process, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} for {pid}")


def start_measuring(s, p):
    """After start-up has settled: the program's resident memory now, and its peak reset to it."""
    time.sleep(2)
    base = memory(p.pid, "VmRSS")
    with open(f"/proc/{p.pid}/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
    s.log(f"resident before the update: {base / MiB:.1f} MiB")
    return base


def peak_since(s, p, base, what):
    extra = memory(p.pid, "VmHWM") - base
    s.log(f"peak during {what}: {extra / MiB:.1f} MiB above the resident size before it")
    assert extra < MEMORY_BOUND, f"{what} took {extra / MiB:.1f} MiB at its peak"
    return extra


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path], check=True, timeout=10)
    return path


@scenario("update_killed_at_any_moment_keeps_a_whole_program", timeout=120)
def update_killed_at_any_moment_keeps_a_whole_program(s):
    """SIGKILL while the package arrives, while the new program is written, as soon as it is written
    (its flush and the rename), and after the installation: each time the program file is byte for
    byte the old or the new program, and executable."""
    old = stand_in_program("0.1.4", 2 * MiB)
    new = stand_in_program("0.1.5", 64 * MiB)
    package = targz(new)
    s.log(f"package: {len(package) / MiB:.1f} MiB, new program {len(new) / MiB:.0f} MiB")
    sent = {"bytes": 0}
    serve_manifest(s, sign(s, package))
    serve_package(s, package, stream=paced(package, 24 * MiB, sent))
    appimage = put_program(os.path.join(s.home, "Uygulamalar", "Quenmar.AppImage"), old)
    tmp = temp_folder(s)
    programs = {"the old program": old, "the new program": new}
    written = lambda: written_of(len(new), tmp, os.path.dirname(appimage))

    moments = [
        ("while the package arrives", "the old program",
         lambda: len(package) * 0.3 < sent["bytes"] < len(package) * 0.7),
        ("while the new program is written", "the old program",
         lambda: len(new) * 0.2 < (written() or 0) < len(new) * 0.8),
        ("as the new program is flushed and renamed", None, lambda: (written() or 0) >= len(new) * 0.98),
    ]
    for what, expected, pred in moments:
        s.step(f"kill {what}")
        p = launch(s, appimage, tmp)
        wait_moment(what, pred)
        os.kill(p.pid, signal.SIGKILL)
        assert p.wait_exit(10) == -signal.SIGKILL
        got = assert_whole_program(appimage, programs)
        s.log(f"killed {what}: {got}")
        if expected:
            assert got == expected, f"killed {what}, the program file is {got}"
        put_program(appimage, old)
        clear(tmp)

    s.step("kill right after the installation")
    p = launch(s, appimage, tmp)
    p.wait_stderr(INSTALLED_LINE, timeout=30)
    os.kill(p.pid, signal.SIGKILL)
    p.wait_exit(10)
    assert assert_whole_program(appimage, programs) == "the new program"
    assert os.listdir(tmp) == [], os.listdir(tmp)


# The program's own bound on how long its end waits for an installation (not scaled: it is the
# program's), and the time a quiet machine takes beyond it to end.
QUIT_WAIT_LIMIT = 5
QUIT_SLACK = 3


@scenario("update_window_closed_mid_install_exits_cleanly", timeout=120)
def update_window_closed_mid_install_exits_cleanly(s):
    """The window closed while the new program is written, then while the package arrives: the
    program waits, a few seconds at most, until nothing is half done, and exits with status 0; the
    program file is a whole program and nothing is left in the temporary folder."""
    old = stand_in_program("0.1.4", 2 * MiB)
    new = stand_in_program("0.1.5", 96 * MiB)
    package = targz(new)
    serve_manifest(s, sign(s, package))
    serve_package(s, package)
    appimage = put_program(os.path.join(s.home, "Uygulamalar", "Quenmar.AppImage"), old)
    tmp = temp_folder(s)
    programs = {"the old program": old, "the new program": new}

    s.step("close the window while the new program is written")
    p = launch(s, appimage, tmp)
    s.wait_window("Quenmar", timeout=30)
    wait_moment("the new program being written",
                lambda: 0 < (written_of(len(new), tmp, os.path.dirname(appimage)) or 0) < len(new) * 0.5)
    closed = time.monotonic()
    s.close_window("Quenmar")
    assert p.wait_exit(15) == 0
    took = time.monotonic() - closed
    got = assert_whole_program(appimage, programs)
    s.log(f"exited {took:.2f}s after the close; the program file is {got}")
    assert took < QUIT_WAIT_LIMIT + timing.limit(QUIT_SLACK), f"the program took {took:.1f}s to end"
    assert os.listdir(tmp) == [], f"left behind: {os.listdir(tmp)}"

    s.step("close the window while the package arrives")
    put_program(appimage, old)
    sent = {"bytes": 0}
    serve_package(s, package, stream=paced(package, 8 * MiB, sent))
    p = launch(s, appimage, tmp)
    wait_moment("the package arriving", lambda: sent["bytes"] > 4 * MiB)
    s.close_window("Quenmar")
    closed = time.monotonic()
    assert p.wait_exit(15) == 0
    assert time.monotonic() - closed < QUIT_WAIT_LIMIT + timing.limit(QUIT_SLACK)
    assert assert_whole_program(appimage, programs) == "the old program"
    assert os.listdir(tmp) == [], f"left behind: {os.listdir(tmp)}"


def assert_cycle_failed_and_waits(s, p, line, appimage, old, tmp):
    """One line for the cycle, the program file as it was, nothing left behind, the program running
    and, six hours before its next check, not asking again."""
    p.wait_stderr(line + "\n", timeout=60)
    asked = len(s.portal.requests_to(MANIFEST_PATH, UPDATE_HOST))
    time.sleep(2)
    assert updater_lines(p) == [line], updater_lines(p)
    assert read(appimage) == old and stat.S_IMODE(os.stat(appimage).st_mode) == 0o755, "the program file changed"
    assert os.listdir(tmp) == [], f"left behind: {os.listdir(tmp)}"
    assert len(s.portal.requests_to(MANIFEST_PATH, UPDATE_HOST)) == asked, "asked again before six hours"
    assert p.running


@scenario("update_on_a_full_file_system_keeps_the_program", timeout=120)
def update_on_a_full_file_system_keeps_the_program(s):
    """The program file and TMPDIR on a small file system: a package that does not fit while it
    arrives, then an archive that does not fit while it is unpacked."""
    small = mount_tmpfs(os.path.join(s.work, "small"), "16m")
    old = stand_in_program("0.1.4", 1 * MiB)
    appimage = put_program(os.path.join(small, "Uygulamalar", "Quenmar.AppImage"), old)
    tmp = os.path.join(small, "tmp")
    os.makedirs(tmp)
    full = "updater: No space left on device (os error 28)"

    s.step("a package larger than the free space")
    package = stand_in_program("0.1.5", 24 * MiB)
    serve_manifest(s, sign(s, package))
    serve_package(s, package)
    p = launch(s, appimage, tmp)
    assert_cycle_failed_and_waits(s, p, full, appimage, old, tmp)
    p.stop()

    s.step("an archive that fits, whose program does not")
    package = targz(stand_in_program("0.1.5", 24 * MiB, symbols=b"ab"))
    s.log(f"archive: {len(package) / MiB:.1f} MiB")
    assert len(package) < 8 * MiB
    serve_manifest(s, sign(s, package))
    serve_package(s, package)
    p = launch(s, appimage, tmp)
    assert_cycle_failed_and_waits(s, p, full, appimage, old, tmp)


@scenario("update_into_a_read_only_folder_keeps_the_program", timeout=90)
def update_into_a_read_only_folder_keeps_the_program(s):
    """The program's folder is on a read-only file system of its own, TMPDIR and the cache folder
    elsewhere: no temporary folder can be made beside the program."""
    folder = mount_tmpfs(os.path.join(s.work, "apps"), "8m")
    old = stand_in_program("0.1.4", 1 * MiB)
    appimage = put_program(os.path.join(folder, "Quenmar.AppImage"), old)
    subprocess.run(["mount", "-o", "remount,ro", folder], check=True, timeout=10)
    package = stand_in_program("0.1.5", 4 * MiB)
    serve_manifest(s, sign(s, package))
    serve_package(s, package)
    tmp = temp_folder(s)
    p = launch(s, appimage, tmp)
    assert_cycle_failed_and_waits(s, p, "updater: Read-only file system (os error 30)", appimage, old, tmp)


@scenario("update_hostile_answers_keep_the_program_running", timeout=150)
def update_hostile_answers_keep_the_program_running(s):
    """A manifest nested 100,000 deep, a manifest of 2 MiB and a package that never ends: the
    program writes its line, goes on running, and its memory stays within the bound."""
    old = stand_in_program("0.1.4", 1 * MiB)
    appimage = put_program(os.path.join(s.home, "Uygulamalar", "Quenmar.AppImage"), old)
    # The endless package fills TMPDIR up to the package limit: a file system in memory for it.
    tmp = mount_tmpfs(os.path.join(s.work, "tmp"), "1100m")
    import threading

    def run(what, manifest, line):
        gate = threading.Event()

        def answer(write, stopping):
            while not gate.wait(0.1):
                if stopping.is_set():
                    return
            write(manifest) if isinstance(manifest, bytes) else manifest(write, stopping)
        s.portal.page(MANIFEST_PATH, b"", host=UPDATE_HOST, content_type="application/json", stream=answer)
        p = launch(s, appimage, tmp)
        s.portal.wait_request(MANIFEST_PATH, UPDATE_HOST, timeout=30, pred=lambda r: True)
        base = start_measuring(s, p)
        gate.set()
        assert_cycle_failed_and_waits(s, p, line, appimage, old, tmp)
        peak_since(s, p, base, what)
        p.stop()
        s.portal.requests.clear()

    s.step("a manifest nested 100,000 deep under a key nobody reads")
    deep = b'{"version":"0.1.5","x":' + b"[" * 100000 + b"]" * 100000 + b"}"
    run("the deep manifest", deep,
        "updater: error decoding response body: recursion limit exceeded at line 1 column 151")

    s.step("a manifest just under 1 MiB holding half a million numbers")
    numbers = b'{"version":"0.1.5","x":[' + b"0," * 500000 + b"0]}"
    run("the manifest of numbers", numbers,
        "updater: error decoding response body: too many values at line 1 column 131091")

    s.step("a manifest of 2 MiB, sent without a length")
    big = b'{"version":"0.1.5","notes":"' + b"n" * (2 * MiB) + b'","url":"https://x/p","signature":"s"}'
    run("the 2 MiB manifest", lambda write, stopping: paced(big, 64 * MiB)(write, stopping),
        "updater: the update manifest is larger than 1 MiB")

    s.step("a package that never ends")
    package = stand_in_program("0.1.5", MiB)
    body = json.dumps({"version": "0.1.5", "platforms": {"linux-x86_64": {
        "url": f"https://{UPDATE_HOST}{PACKAGE_PATH}", "signature": sign(s, package)}}}).encode()
    serve_package(s, stream=endless)
    run("the endless package", body, "updater: the update package is larger than the limit of 1073741824 bytes")


@scenario("update_of_a_large_package_stays_within_memory", timeout=120)
def update_of_a_large_package_stays_within_memory(s):
    """A 256 MiB AppImage is downloaded, verified and installed with a peak of less than 32 MiB
    above what the program held before (the web view runs in processes of its own)."""
    size = 256 * MiB
    old = stand_in_program("0.1.4", 1 * MiB)
    new = stand_in_program("0.1.5", 64) + os.urandom(size - 64)
    import threading
    gate = threading.Event()
    serve_manifest(s, sign(s, new), gate=gate)
    serve_package(s, new)
    appimage = put_program(os.path.join(s.home, "Uygulamalar", "Quenmar.AppImage"), old)
    tmp = temp_folder(s)
    p = launch(s, appimage, tmp)
    s.portal.wait_request(MANIFEST_PATH, UPDATE_HOST, timeout=30)
    base = start_measuring(s, p)
    gate.set()
    p.wait_stderr(INSTALLED_LINE, timeout=90)
    peak_since(s, p, base, "the 256 MiB update")
    assert read(appimage) == new
    assert stat.S_IMODE(os.stat(appimage).st_mode) == 0o755
    assert os.listdir(tmp) == [], os.listdir(tmp)
