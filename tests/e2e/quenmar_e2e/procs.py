"""Processes the harness starts, and bounded waiting.

Every process is started through `Procs.start`, which remembers its pid; `Procs.stop_all` ends them,
newest first, together with any descendants they left (found through /proc), each by its pid.
"""
import os
import signal
import subprocess
import time

from .timing import limit


class Timeout(AssertionError):
    pass


def wait_until(what, fn, timeout, interval=0.1):
    """Calls fn until it returns something truthy; returns that, or raises Timeout after `timeout` s
    (on the machine's time scale)."""
    timeout = limit(timeout)
    deadline = time.monotonic() + timeout
    last_exc = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except Exception as exc:  # the thing waited for may not exist yet
            last_exc = exc
        if time.monotonic() >= deadline:
            extra = f" (last error: {last_exc!r})" if last_exc else ""
            raise Timeout(f"timed out after {timeout:g}s waiting for {what}{extra}")
        time.sleep(interval)


def _children_of(pid):
    kids = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                kids.extend(int(x) for x in f.read().split())
    except OSError:
        pass
    return kids


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for kid in _children_of(todo.pop()):
            if kid not in out:
                out.append(kid)
                todo.append(kid)
    return out


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def kill_tree(pid, grace=2.0):
    """SIGTERM to pid and its descendants, SIGKILL to whatever is left after `grace` seconds."""
    pids = [pid] + descendants(pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(_alive(p) for p in pids):
        time.sleep(0.05)
    for p in pids + descendants(pid):
        if _alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Procs:
    def __init__(self, log):
        self.log = log
        self.started = []  # (name, Popen)

    def start(self, name, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        self.log(f"start {name}: {' '.join(argv)}")
        p = subprocess.Popen(argv, **kw)
        self.started.append((name, p))
        return p

    def run(self, argv, timeout, check=True, **kw):
        """A short helper command, bounded by `timeout` (on the machine's time scale)."""
        timeout = limit(timeout)
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        try:
            r = subprocess.run(argv, timeout=timeout, **kw)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{argv[0]} did not finish within {timeout}s")
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    def stop(self, p, grace=2.0):
        if p.poll() is None or descendants(p.pid):
            kill_tree(p.pid, grace)
        try:
            p.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass

    def stop_all(self):
        for name, p in reversed(self.started):
            try:
                self.stop(p)
            except Exception as exc:
                self.log(f"stopping {name} (pid {p.pid}) failed: {exc!r}")
        self.started.clear()

    def stop_strays(self):
        """Processes that daemons we started left behind (reparented to us, the namespace's first
        process): ended one by one by pid."""
        for pid in descendants(os.getpid()):
            if _alive(pid):
                self.log(f"stray process {pid}: {_cmdline(pid)}")
                kill_tree(pid, grace=1.0)
        try:  # reap them
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"
