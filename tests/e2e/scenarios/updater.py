"""The updater as a user meets it: at start the shell asks the update server for a newer version; a
signed AppImage update replaces the program file and is announced with a notification; a package
whose signature does not verify is refused and nothing changes; an offer that is not newer, or that
is installed already, does nothing; the first start after an update shows a message box with the
release notes."""
import base64
import json
import os
import stat
import subprocess
import time

from quenmar_e2e import header, scenario, wait_until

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
