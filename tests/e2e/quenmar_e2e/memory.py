"""Memory of a running program: the PSS of its own process and of the web engine's processes it
started, read from /proc/PID/smaps_rollup."""
import os
import time

from .procs import descendants

ENGINE = ("WebKitWebProcess", "WebKitNetworkProcess")
MIB = 1024 * 1024


def _name(pid):
    """The program's file name (comm is cut at 15 characters)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
    except OSError:
        return None
    return os.path.basename(argv0)


def _rollup(pid):
    """Pss, Pss_Anon and Pss_File in bytes, or None once the process is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Pss_Anon", "Pss_File"):
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return (values["Pss"], values.get("Pss_Anon", 0), values.get("Pss_File", 0)) if "Pss" in values else None


def engine_pids(pid, names=ENGINE):
    """The descendants of `pid` that are web-engine processes."""
    return [p for p in descendants(pid) if (_name(p) or "") in names]


class Sample:
    """One reading: {pid: (name, pss, pss_anon, pss_file)} for the program and its web-engine
    processes."""

    def __init__(self, pid):
        self.procs = {}
        for p in [pid] + engine_pids(pid):
            values = _rollup(p)
            if values is not None:
                self.procs[p] = (_name(p), *values)

    @property
    def pss(self):
        return sum(v[1] for v in self.procs.values())

    @property
    def anon(self):
        return sum(v[2] for v in self.procs.values())

    @property
    def own(self):
        """The PSS without its file-backed part: a file page's share (the libraries are most of
        them) moves with every other process on the machine that maps the same file."""
        return sum(v[1] - v[3] for v in self.procs.values())

    def names(self):
        return [v[0] for v in self.procs.values()]

    def anon_by_name(self):
        """{program name: anonymous bytes}, summed over the processes of that name."""
        out = {}
        for name, _, anon, _ in self.procs.values():
            out[name] = out.get(name, 0) + anon
        return out

    def mib(self):
        return round(self.pss / MIB, 1)

    def __str__(self):
        parts = ", ".join(f"{name}[{p}] {pss / MIB:.1f} ({anon / MIB:.1f})"
                          for p, (name, pss, anon, _) in sorted(self.procs.items()))
        return (f"PSS {self.pss / MIB:.1f} MiB (without files {self.own / MIB:.1f}, anonymous "
                f"{self.anon / MIB:.1f}): {parts}")


def low_sample(pid, seconds=2.0, interval=0.5):
    """The smallest of the readings taken over a few seconds: a single one can catch the engine
    between allocating and collecting."""
    best = Sample(pid)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(interval)
        s = Sample(pid)
        if s.own < best.own:
            best = s
    return best
