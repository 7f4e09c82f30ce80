"""The probe's default trust anchors are the Mozilla root set of Debian's ca-certificates, whatever
roots the build machine added to its own store.

Configures a fresh build with the default deployment values, builds the probe library and reads the
certificates compiled into it. As root it first adds a local root (the test CA) to the system bundle
in a private mount namespace, as a company would on its build machines.

usage: default_anchors_test.py SOURCE_DIR TEST_CA [cmake options...]
"""
import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

MOZILLA = "/usr/share/ca-certificates/mozilla"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PEM = re.compile(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", re.S)


def certificates(data):
    return [base64.b64decode(b"".join(m.split())) for m in PEM.findall(data)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def add_local_root(work, ca):
    """Bind-mounts the system bundle with `ca` appended over the system bundle (private namespace)."""
    bundle = os.path.join(work, "ca-certificates.crt")
    with open(bundle, "wb") as f:
        f.write(read(SYSTEM_BUNDLE) + b"\n" + read(ca))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)


def main():
    source, ca, options = sys.argv[1], sys.argv[2], sys.argv[3:]
    if os.geteuid() == 0 and not os.environ.get("QUENMAR_ANCHORS_NS"):
        os.environ["QUENMAR_ANCHORS_NS"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--", sys.executable, *sys.argv])
    work = tempfile.mkdtemp(prefix="quenmar-anchors-")
    try:
        local_roots = []
        if os.environ.get("QUENMAR_ANCHORS_NS"):
            add_local_root(work, ca)
            local_roots = certificates(read(ca))
        mozilla = set()
        for path in glob.glob(os.path.join(MOZILLA, "*.crt")):
            mozilla.update(certificates(read(path)))
        assert len(mozilla) > 100, f"{MOZILLA} holds {len(mozilla)} certificates"
        system = set(certificates(read(SYSTEM_BUNDLE)))
        build = os.path.join(work, "build")
        subprocess.run(["cmake", "-S", source, "-B", build, "-DQUENMAR_TESTS=OFF", *options],
                       check=True, stdout=subprocess.DEVNULL, timeout=300)
        subprocess.run(["cmake", "--build", build, "--target", "q_net", "-j2"],
                       check=True, stdout=subprocess.DEVNULL, timeout=600)
        compiled = certificates(read(os.path.join(build, "src", "net", "libq_net.a")))
        extra = [c for c in compiled if c not in mozilla]
        print(f"compiled in: {len(compiled)} certificates; Mozilla set: {len(mozilla)}; "
              f"system bundle: {len(system)} ({len(system - mozilla)} not in the Mozilla set)")
        assert not extra, f"{len(extra)} compiled-in certificates are not in the Mozilla set"
        assert all(root not in compiled for root in local_roots), "the locally added root is compiled in"
        assert set(compiled) == mozilla, f"{len(mozilla - set(compiled))} Mozilla roots are missing"
        assert len(compiled) == len(set(compiled)), "a root is compiled in twice"
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
