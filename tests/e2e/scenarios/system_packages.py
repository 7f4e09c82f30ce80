"""Updates through the system's package manager, with the program installed from the built packages:
the deb program installs a signed .deb of a higher version with the real dpkg, the rpm program a
signed .rpm with the real rpm, each package manager working on a throwaway root with a database of
its own (the pkexec and sudo stand-ins hand their command to it). pkexec is asked first; when it
fails, the password comes from zenity, else kdialog, and goes to "sudo -S"; when that fails too, the
plain sudo runs. A package whose signature does not verify never reaches the package manager.

The update packages are small ones the scenario builds (dpkg-deb, rpmbuild) with a one-file payload;
the throwaway root holds the same package at the running version before the update."""
import glob
import json
import os
import re
import subprocess
import time

from quenmar_e2e import header, scenario, wait_until

from .menus import TOP, png_pixels
from .portal_and_links import USER_AGENT, dashboard_loaded
from .updater import (INSTALLED_LINE, MANIFEST_PATH, NOTES, RUNNING, UPDATE_HOST, apply_update_enabled,
                      notifications, read_state, sign, temp_folder, updater_lines)

NAME = "quenmar-desktop"
NEW = "0.1.5"
APPIMAGE_PATH = "/desktop/Quenmar-0.1.5.AppImage"
PASSWORD = "gizli parola ğüş"
# The manager, its flag and the package file's name, as the shell runs them.
KINDS = {
    "deb": {"manager": "dpkg", "flag": "-i", "package_path": f"/desktop/{NAME}_{NEW}_all.deb"},
    "rpm": {"manager": "rpm", "flag": "-U", "package_path": f"/desktop/{NAME}-{NEW}-1.noarch.rpm"},
}


def run(args, **kw):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, **kw)


# -- the program, from the built package -------------------------------------------------------------

def install_program(s, kind):
    """Installs the program from this build's package (CTest's packaging test makes them) into a
    folder of its own, and runs it from there from now on."""
    build = os.path.dirname(s.program_path)
    found = glob.glob(os.path.join(build, "packages", f"*.{kind}"))
    assert len(found) == 1, f"one .{kind} in {build}/packages expected (run `ctest -R packages`): {found}"
    target = os.path.join(s.work, "installed")
    os.makedirs(target)
    if kind == "deb":
        run(["dpkg-deb", "-x", found[0], target])
    else:
        rpm = ["rpm", "--root", target, "--dbpath", "/var/lib/rpm"]
        run(rpm + ["--initdb"])
        run(rpm + ["-i", "--nodeps", "--noscripts", found[0]])
    s.step(f"the program from {os.path.basename(found[0])}, installed in {target}")
    s.program_path = os.path.join(target, "usr", "bin", NAME)
    assert os.access(s.program_path, os.X_OK), s.program_path


# -- the test packages and the throwaway root -------------------------------------------------------

def build_package(s, kind, version):
    """A package named like the program's, of `version`, whose only file says its version."""
    top = os.path.join(s.work, f"build-{kind}-{version}")
    if kind == "deb":
        tree = os.path.join(top, "tree")
        os.makedirs(os.path.join(tree, "DEBIAN"))
        os.makedirs(os.path.join(tree, "usr", "share", NAME))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write(f"Package: {NAME}\nVersion: {version}\nArchitecture: all\n"
                    f"Maintainer: Velthar <packages@velthar.com>\nDescription: test package {version}\n")
        with open(os.path.join(tree, "usr", "share", NAME, "version"), "w") as f:
            f.write(f"Quenmar {version}\n")
        out = os.path.join(top, f"{NAME}_{version}_all.deb")
        run(["dpkg-deb", "--root-owner-group", "--build", tree, out])
    else:
        spec = os.path.join(top, "test.spec")
        os.makedirs(top)
        with open(spec, "w") as f:
            f.write(f"Name: {NAME}\nVersion: {version}\nRelease: 1\nSummary: test package\nLicense: none\n"
                    "BuildArch: noarch\n%description\ntest package\n%install\n"
                    f"mkdir -p %{{buildroot}}/usr/share/{NAME}\n"
                    f"echo 'Quenmar {version}' > %{{buildroot}}/usr/share/{NAME}/version\n"
                    f"%files\n/usr/share/{NAME}/version\n")
        run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", spec])
        out = os.path.join(top, "RPMS", "noarch", f"{NAME}-{version}-1.noarch.rpm")
    with open(out, "rb") as f:
        return f.read()


def manager_command(kind, root):
    """The real package manager on the throwaway root, as the stand-ins run it."""
    if kind == "deb":
        return ["dpkg", f"--root={root}"]
    return ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]


def system_root(s, kind):
    """A throwaway root with a fresh database that holds the package at the running version."""
    root = os.path.join(s.work, "system")
    if kind == "deb":
        admin = os.path.join(root, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
    else:
        os.makedirs(root)
        run(manager_command(kind, root) + ["--initdb"])
    old = os.path.join(s.work, f"old.{kind}")
    with open(old, "wb") as f:
        f.write(build_package(s, kind, RUNNING))
    run(manager_command(kind, root) + (["-i"] if kind == "deb" else ["-U"]) + [old])
    assert installed(kind, root) == RUNNING
    return root


def installed(kind, root):
    """The package's version in the root's database, and what its file says, or None."""
    if kind == "deb":
        q = subprocess.run(["dpkg-query", f"--root={root}", "-W", "-f", "${Version} ${db:Status-Status}", NAME],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=30)
        version, _, status = q.stdout.partition(" ")
        if q.returncode != 0 or status != "installed":
            return None
    else:
        q = subprocess.run(manager_command(kind, root) + ["-q", "--qf", "%{VERSION}-%{RELEASE}", NAME],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=30)
        if q.returncode != 0 or not q.stdout.endswith("-1"):
            return None
        version = q.stdout[:-2]
    with open(os.path.join(root, "usr", "share", NAME, "version")) as f:
        assert f.read() == f"Quenmar {version}\n", "the root's file is not the installed version's"
    return version


# -- the update server ----------------------------------------------------------------------------

def serve(s, kind, package, signature):
    """The manifest offers the package under the kind's platform key, and an AppImage under the
    plain key that this program must not take."""
    other = b"\x7fELF not for a system-package build"
    path = KINDS[kind]["package_path"]
    manifest = {"version": NEW, "notes": NOTES, "pub_date": "2025-01-15T09:30:00Z",
                "platforms": {
                    "linux-x86_64": {"url": f"https://{UPDATE_HOST}{APPIMAGE_PATH}", "signature": sign(s, other)},
                    f"linux-x86_64-{kind}": {"url": f"https://{UPDATE_HOST}{path}", "signature": signature}}}
    s.portal.page(MANIFEST_PATH, json.dumps(manifest, ensure_ascii=False), host=UPDATE_HOST,
                  content_type="application/json")
    s.portal.page(path, package, host=UPDATE_HOST, content_type="application/octet-stream")
    s.portal.page(APPIMAGE_PATH, other, host=UPDATE_HOST, content_type="application/octet-stream")


def start(s, kind):
    """The program of `kind` from its package, the throwaway root and the shell's TMPDIR."""
    install_program(s, kind)
    root = system_root(s, kind)
    tmp = temp_folder(s)
    return root, tmp


def launch(s, tmp):
    p = s.launch(env={"TMPDIR": tmp})
    s.wait_window("Quenmar", timeout=30)
    # The installed program found its installed web-process extension: the product token is sent.
    page = s.portal.wait_request("/dashboard", timeout=30)
    assert header(page, "User-Agent") == USER_AGENT, header(page, "User-Agent")
    return p


def privileged_runs(s):
    """(program, arguments) of every run of the stand-ins that prompt or raise privileges, in order."""
    return [(e["prog"], e["argv"]) for e in s.standins.calls() if e["prog"] in ("pkexec", "zenity", "kdialog", "sudo")]


def assert_installed(s, p, kind, root, tmp):
    """The newer package is in the root, the shell says so in its state file, its badge and a
    notification; returns the package file's path the commands were given."""
    p.wait_stderr(INSTALLED_LINE, timeout=30)
    assert installed(kind, root) == NEW, f"installed in the throwaway root: {installed(kind, root)}"
    assert updater_lines(p) == [INSTALLED_LINE], updater_lines(p)
    assert os.listdir(tmp) == [], f"temporary folders left: {os.listdir(tmp)}"

    s.step("the state file and the badge")
    assert read_state(s) == {"last_seen_version": RUNNING, "pending_version": NEW, "pending_notes": NOTES}, \
        read_state(s)
    wait_until("the apply-update entry to be enabled", lambda: apply_update_enabled(s), 10)
    folder = os.path.join(s.runtime, "quenmar-tray")
    wait_until("the badge image file", lambda: os.listdir(folder) == ["quenmar-tray-2.png"], 10)
    assert png_pixels(os.path.join(folder, "quenmar-tray-2.png")) == \
        png_pixels(os.path.join(TOP, "icons", "tray-badge-44x44.png")), "not the badge image"
    s.notifications.wait_call("Notify", timeout=10)
    assert notifications(s) == [("Quenmar", f"Quenmar {NEW} hazır", "Yeniden başlatınca uygulanır.")], \
        notifications(s)

    s.step("the kind's package was fetched, not the plain key's")
    assert len(s.portal.requests_to(KINDS[kind]["package_path"], UPDATE_HOST)) == 1
    assert s.portal.requests_to(APPIMAGE_PATH, UPDATE_HOST) == []
    assert p.running


def package_file(runs, kind, tmp):
    """The package file every command was given: one file in a new folder under TMPDIR."""
    files = {argv[-1] for prog, argv in runs if prog in ("pkexec", "sudo")}
    assert len(files) == 1, runs
    path = files.pop()
    assert re.fullmatch(re.escape(tmp) + r"/[^/]+/package\." + kind, path), path
    return path


# -- scenarios ------------------------------------------------------------------------------------

def installs_through_pkexec(s, kind):
    root, tmp = start(s, kind)
    package = build_package(s, kind, NEW)
    serve(s, kind, package, sign(s, package))
    s.standins.hand_over("pkexec", {KINDS[kind]["manager"]: manager_command(kind, root)})
    p = launch(s, tmp)

    s.step("pkexec installs the update with the package manager")
    assert_installed(s, p, kind, root, tmp)
    runs = privileged_runs(s)
    path = package_file(runs, kind, tmp)
    assert runs == [("pkexec", [KINDS[kind]["manager"], KINDS[kind]["flag"], path])], runs


@scenario("update_installs_deb_through_pkexec", packages=True, timeout=90)
def update_installs_deb_through_pkexec(s):
    installs_through_pkexec(s, "deb")


@scenario("update_installs_rpm_through_pkexec", packages=True, timeout=90)
def update_installs_rpm_through_pkexec(s):
    installs_through_pkexec(s, "rpm")


@scenario("update_installs_deb_with_zenity_and_sudo", packages=True, standin_status={"pkexec": 126},
          standin_stdout={"zenity": f"  {PASSWORD}\n"}, timeout=90)
def update_installs_deb_with_zenity_and_sudo(s):
    """pkexec fails (authentication dismissed): zenity gives the password, without its white space,
    to "sudo -S", which installs; kdialog and the plain sudo are not needed."""
    kind = "deb"
    root, tmp = start(s, kind)
    package = build_package(s, kind, NEW)
    serve(s, kind, package, sign(s, package))
    s.standins.hand_over("sudo", {"dpkg": manager_command(kind, root)}, password=PASSWORD)
    p = launch(s, tmp)

    assert_installed(s, p, kind, root, tmp)
    runs = privileged_runs(s)
    path = package_file(runs, kind, tmp)
    assert runs == [
        ("pkexec", ["dpkg", "-i", path]),
        ("zenity", ["--password", "--title=Authentication Required",
                    "--text=Enter your password to install the update:"]),
        ("sudo", ["-S", "dpkg", "-i", path]),
    ], runs
    assert s.standins.calls("sudo")[0]["stdin"] == PASSWORD + "\n"


@scenario("update_installs_rpm_after_every_prompt", packages=True,
          standin_status={"pkexec": 126, "zenity": 1}, standin_stdout={"kdialog": "yanlış\n"}, timeout=90)
def update_installs_rpm_after_every_prompt(s):
    """pkexec fails, zenity is cancelled, kdialog gives a password that "sudo -S" refuses: the plain
    sudo installs the package."""
    kind = "rpm"
    root, tmp = start(s, kind)
    package = build_package(s, kind, NEW)
    serve(s, kind, package, sign(s, package))
    s.standins.hand_over("sudo", {"rpm": manager_command(kind, root)}, password=PASSWORD)
    p = launch(s, tmp)

    assert_installed(s, p, kind, root, tmp)
    runs = privileged_runs(s)
    path = package_file(runs, kind, tmp)
    assert runs == [
        ("pkexec", ["rpm", "-U", path]),
        ("zenity", ["--password", "--title=Authentication Required",
                    "--text=Enter your password to install the update:"]),
        ("kdialog", ["--password", "Enter your password to install the update:"]),
        ("sudo", ["-S", "rpm", "-U", path]),
        ("sudo", ["rpm", "-U", path]),
    ], runs
    assert [e.get("stdin") for e in s.standins.calls("sudo")] == ["yanlış\n", None]


@scenario("update_deb_with_bad_signature_never_reaches_dpkg", packages=True, timeout=90)
def update_deb_with_bad_signature_never_reaches_dpkg(s):
    kind = "deb"
    root, tmp = start(s, kind)
    # A well-formed package that dpkg would install, under the signature of another one.
    signature = sign(s, build_package(s, kind, NEW))
    serve(s, kind, build_package(s, kind, "0.1.6"), signature)
    for name in ("pkexec", "sudo"):
        s.standins.hand_over(name, {"dpkg": manager_command(kind, root)})
    p = launch(s, tmp)

    wait_until("the updater's line", lambda: updater_lines(p), 30)
    s.portal.wait_request(KINDS[kind]["package_path"], UPDATE_HOST, timeout=5)
    time.sleep(1)
    assert updater_lines(p) == ["updater: The signature verification failed"], updater_lines(p)
    assert privileged_runs(s) == [], privileged_runs(s)
    assert installed(kind, root) == RUNNING, installed(kind, root)
    assert os.listdir(tmp) == [], os.listdir(tmp)
    assert read_state(s) == {"last_seen_version": RUNNING}, read_state(s)
    assert not apply_update_enabled(s)
    assert notifications(s) == [], notifications(s)
    assert p.running
