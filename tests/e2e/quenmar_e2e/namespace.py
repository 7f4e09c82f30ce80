"""The private network and mount namespace each scenario runs in.

The runner re-executes itself under `unshare`; inside, loopback comes up, a veth pair gives GLib's
name lookups (getaddrinfo with AI_ADDRCONFIG) a non-loopback address, and a hosts file and a CA
bundle are bind-mounted over the system's. A private pid namespace as well means that nothing
started inside can outlive the scenario.
"""
import os
import signal
import subprocess
import sys

INSIDE_MARK = "QUENMAR_E2E_INSIDE"
PYTHON = "/usr/bin/python3"

TEST_HOSTS = [
    "app.quenmar.com", "quenmar.com", "sub.app.quenmar.com", "updates.quenmar.com",
    "evilquenmar.com", "quenmar.com.evil.test", "challenges.cloudflare.com",
    "checkout.stripe.com", "velthar.com", "www.velthar.com", "outside.example",
]
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def inside():
    return os.environ.get(INSIDE_MARK) == "1"


def reexec_inside(script, args, timeout):
    """Runs `script args` in fresh namespaces and returns its exit status (bounded by `timeout`)."""
    cmd = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        cmd.append("--map-root-user")
    cmd += [PYTHON, script, *args]
    env = dict(os.environ, **{INSIDE_MARK: "1"})
    p = subprocess.Popen(cmd, env=env)

    def forward(signum, _frame):
        # unshare --kill-child takes the namespace's first process, and with it all others, down.
        p.send_signal(signal.SIGKILL)
        sys.exit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, forward)
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        print(f"e2e: scenario exceeded {timeout}s and was killed", file=sys.stderr)
        return 124


def _sh(argv):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.stderr.strip()}")


def setup_network():
    _sh(["ip", "link", "set", "lo", "up"])
    _sh(["ip", "link", "add", "q0", "type", "veth", "peer", "name", "q1"])
    _sh(["ip", "addr", "add", "127.0.0.2/32", "dev", "q0"])
    _sh(["ip", "link", "set", "q0", "up"])
    _sh(["ip", "link", "set", "q1", "up"])


def bind_over(src, target):
    _sh(["mount", "--bind", src, target])


def setup_hosts_and_trust(workdir, tls_dir):
    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
        for h in TEST_HOSTS:
            f.write(f"127.0.0.1\t{h}\n")
    bind_over(hosts, "/etc/hosts")

    bundle = os.path.join(workdir, "ca-certificates.crt")
    with open(bundle, "w") as out:
        for part in (SYSTEM_BUNDLE, os.path.join(tls_dir, "test-ca.pem"),
                     os.path.join(tls_dir, "other-ca.pem")):
            with open(part) as f:
                text = f.read()
            out.write(text if text.endswith("\n") else text + "\n")
    bind_over(bundle, SYSTEM_BUNDLE)
