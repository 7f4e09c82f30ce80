#!/usr/bin/python3
"""Builds the deb and rpm packages of a build folder with CPack and checks them: lintian reports no
error on the .deb, both hold the program, its web-process extension, the desktop entry, the icons
and the documents where Debian expects them, and both declare their runtime dependencies, the
dlopen'd indicator and launcher libraries as recommendations.

    check_packages.py BUILD_DIR
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

NAME = "quenmar-desktop"
FILES = {
    "/usr/bin/quenmar-desktop": 0o755,
    "/usr/lib/quenmar-desktop/web-extensions/libquenmar-web-extension.so": 0o644,
    "/usr/share/applications/Quenmar.desktop": 0o644,
    "/usr/share/doc/quenmar-desktop/changelog.gz": 0o644,
    "/usr/share/doc/quenmar-desktop/copyright": 0o644,
    "/usr/share/icons/hicolor/32x32/apps/quenmar-desktop.png": 0o644,
    "/usr/share/icons/hicolor/128x128/apps/quenmar-desktop.png": 0o644,
    "/usr/share/icons/hicolor/128x128@2/apps/quenmar-desktop.png": 0o644,
}
ICON_SIZES = {"32x32": 32, "128x128": 128, "128x128@2": 256}
# The folders the rpm may own; the others belong to the system.
RPM_DIRS = {"/usr/lib/quenmar-desktop", "/usr/lib/quenmar-desktop/web-extensions", "/usr/share/doc/quenmar-desktop"}
DEB_RECOMMENDS = "libayatana-appindicator3-1 | libappindicator3-1, libunity9"
RPM_RECOMMENDS = {"libayatana-appindicator3.so.1()(64bit)", "libunity.so.9()(64bit)"}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def out(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True, timeout=300, **kw).stdout


def version_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.strip().split("=", 1)[1]
    raise SystemExit("no CMAKE_PROJECT_VERSION in the build's cache")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def code_and_constants(path, work):
    """The program's .text and .rodata: what stripping (and rpmbuild's further stripping) keeps."""
    out_path = os.path.join(work, "sections")
    subprocess.run(["objcopy", "-O", "binary", "--only-section=.text", "--only-section=.rodata", path, out_path],
                   check=True, timeout=120)
    with open(out_path, "rb") as f:
        data = f.read()
    os.unlink(out_path)
    return data


def check_tree(kind, tree, modes, build, work):
    """The unpacked package's files, their modes, the program of the package's kind, the icons'
    sizes and the desktop entry."""
    check(set(modes) == set(FILES), f"{kind}: the files (differences: {sorted(set(modes) ^ set(FILES))})")
    wrong = {p: oct(m) for p, m in modes.items() if p in FILES and m != FILES[p]}
    check(not wrong, f"{kind}: the files' modes (wrong: {wrong})")
    program = os.path.join(tree, "usr/bin", NAME)
    if os.path.exists(program):
        packaged = code_and_constants(program, work)
        programs = {"deb": f"package-kinds/deb/{NAME}", "rpm": f"package-kinds/rpm/{NAME}", "plain": NAME}
        same = [k for k, p in programs.items() if code_and_constants(os.path.join(build, p), work) == packaged]
        check(same == [kind], f"{kind}: the program is the build's {kind} program (matches: {same})")
    for folder, size in ICON_SIZES.items():
        icon = os.path.join(tree, f"usr/share/icons/hicolor/{folder}/apps/{NAME}.png")
        check(os.path.exists(icon) and png_size(icon) == (size, size), f"{kind}: {folder} icon is {size}x{size}")
    entry = os.path.join(tree, "usr/share/applications/Quenmar.desktop")
    if os.path.exists(entry):
        v = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=30)
        check(v.returncode == 0 and not v.stdout.strip(), f"{kind}: desktop-file-validate {v.stdout.strip()}")
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        check(keys.get("Exec") == NAME and keys.get("Icon") == NAME and keys.get("Name") == "Quenmar",
              f"{kind}: desktop entry Exec/Icon/Name {keys}")


def main():
    build = os.path.abspath(sys.argv[1])
    version = version_of(build)
    packages = os.path.join(build, "packages")
    shutil.rmtree(packages, ignore_errors=True)
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake")], cwd=build, check=True,
                   timeout=600)
    debs = glob.glob(os.path.join(packages, "*.deb"))
    rpms = glob.glob(os.path.join(packages, "*.rpm"))
    check(len(debs) == 1 and len(rpms) == 1, f"one .deb and one .rpm: {debs + rpms}")
    deb, rpm = debs[0], rpms[0]
    check(os.path.basename(deb) == f"{NAME}_{version}_amd64.deb", os.path.basename(deb))
    check(os.path.basename(rpm) == f"{NAME}-{version}-1.x86_64.rpm", os.path.basename(rpm))

    print(f"--- dpkg -c {os.path.basename(deb)}\n" + out(["dpkg", "-c", deb]), end="")
    print(f"--- rpm -qlp {os.path.basename(rpm)}\n" + out(["rpm", "-qlp", rpm], stderr=subprocess.DEVNULL), end="")

    lint = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    print("--- lintian\n" + lint.stdout, end="")
    check(lint.returncode == 0 and not [l for l in lint.stdout.splitlines() if l.startswith("E:")],
          "lintian reports no error")

    work = tempfile.mkdtemp(prefix="quenmar-packages-")
    try:
        # deb: fields, then the files as dpkg unpacks them
        fields = {f: out(["dpkg-deb", "-f", deb, f]).strip() for f in ("Package", "Version", "Architecture",
                                                                         "Depends", "Recommends")}
        check(fields["Package"] == NAME and fields["Version"] == version and fields["Architecture"] == "amd64",
              f"deb: {fields['Package']} {fields['Version']} {fields['Architecture']}")
        depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
        for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libsoup-3.0-0", "libcurl4", "libsodium23", "libc6"):
            check(lib in depends, f"deb: depends on {lib}")
        check(fields["Recommends"] == DEB_RECOMMENDS, f"deb: recommends {fields['Recommends']!r}")
        tree = os.path.join(work, "deb")
        subprocess.run(["dpkg-deb", "-x", deb, tree], check=True, timeout=60)
        modes = {}
        for line in out(["dpkg-deb", "-c", deb]).splitlines():
            perms, path = line.split()[0], line.split()[-1]
            if not perms.startswith("d"):
                modes[path.lstrip(".")] = os.stat(os.path.join(tree, path)).st_mode & 0o7777
        check_tree("deb", tree, modes, build, work)

        # rpm: header, then the files as rpm installs them into a throwaway root
        q = out(["rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", rpm], stderr=subprocess.DEVNULL)
        check(q == f"{NAME} {version} 1 x86_64", f"rpm: {q}")
        requires = set(out(["rpm", "-qp", "--requires", rpm], stderr=subprocess.DEVNULL).split("\n"))
        for lib in ("libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)", "libsoup-3.0.so.0()(64bit)",
                    "libcurl.so.4()(64bit)", "libsodium.so.23()(64bit)", "libc.so.6()(64bit)"):
            check(lib in requires, f"rpm: requires {lib}")
        recommends = set(out(["rpm", "-qp", "--recommends", rpm], stderr=subprocess.DEVNULL).split())
        check(recommends == RPM_RECOMMENDS, f"rpm: recommends {sorted(recommends)}")
        listing = out(["rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]", rpm], stderr=subprocess.DEVNULL)
        entries = [line.split(" ", 1) for line in listing.splitlines()]
        build_ids = [p for _m, p in entries if p.startswith("/usr/lib/.build-id")]
        dirs = {p for m, p in entries if m.startswith("d") and p not in build_ids}
        check(dirs == RPM_DIRS, f"rpm: owns the folders {sorted(dirs)}")
        tree = os.path.join(work, "rpm")
        os.makedirs(tree)
        rpm_root = ["rpm", "--root", tree, "--dbpath", "/var/lib/rpm"]
        subprocess.run(rpm_root + ["--initdb"], check=True, timeout=60)
        subprocess.run(rpm_root + ["-i", "--nodeps", "--noscripts", rpm], check=True, timeout=120,
                       stderr=subprocess.DEVNULL)
        modes = {p: os.stat(os.path.join(tree, p.lstrip("/"))).st_mode & 0o7777
                 for m, p in entries if m.startswith("-")}
        check_tree("rpm", tree, modes, build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
