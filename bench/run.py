#!/usr/bin/python3
"""Benchmarks the shell against peer programs measured in the same run on the same machine.

    scripts/dev.sh bench [--smoke] [--out FILE]          (builds first)
    /usr/bin/python3 bench/run.py --build build/test [--smoke] [--out FILE] [--runs N] [--warmup N]

Everything runs inside the end-to-end harness's private namespaces (its test portal, Xvfb, session
bus and stand-ins). The programs run alternately, round after round: warm-up rounds first, then the
measured ones. Prints one table (median and range of each program, the ratio, the goal) and writes
the same as JSON. The full run pins everything to two cores and needs chromium; the smoke run
measures every figure once, small, and leaves chromium out when it is not installed.
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
E2E = os.path.join(TOP, "tests", "e2e")
PYTHON = "/usr/bin/python3"

if os.path.realpath(sys.executable) != os.path.realpath(PYTHON):
    # The harness needs Debian's python (dbusmock, pyatspi, gi).
    os.execv(PYTHON, [PYTHON, os.path.abspath(__file__), *sys.argv[1:]])

sys.path.insert(0, E2E)
sys.dont_write_bytecode = True

from quenmar_e2e import namespace  # noqa: E402
from quenmar_e2e.portal import REPORT_PATH  # noqa: E402
from quenmar_e2e.procs import Timeout, descendants, kill_tree, wait_until  # noqa: E402
from quenmar_e2e.scenario import Options, Scenario  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
DASHBOARD = "https://app.quenmar.com/dashboard"
ISOLATION = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
# Started on demand for whichever program asks first, then shared: the desktop's, not the program's.
DESKTOP_SERVICES = {"at-spi2-registr", "at-spi-bus-laun", "dbus-daemon", "dconf-service"}
WIDTH, HEIGHT = 1280, 800  # the shell's window; the peers are given the same size
# The dashboard's background: the paint watcher knows the page is on screen when it sees it.
PAGE_COLOUR = "2a6f97"
# The desktop registration the shell waits for at every start: its applications folder, entry and scheme.
DESKTOP_FILE = "quenmar-desktop-handler.desktop"
SCHEME_MIME = "x-scheme-handler/quenmar"
# The updater's digest read: the pieces it reads, and the windows it used to map.
READ_PIECE_KIB, WINDOW_KIB = 64, 1024
FIXTURES = os.path.join(TOP, "tests", "fixtures")
# A root of the Mozilla set, which the release program's anchors hold.
MOZILLA_FIRST = os.path.join("/usr/share/ca-certificates/mozilla", sorted(
    n for n in os.listdir("/usr/share/ca-certificates/mozilla") if n.endswith(".crt"))[0])
TEST_CA = os.path.join(FIXTURES, "tls", "test-ca.pem")
KEY = os.path.join(FIXTURES, "updater", "test-only-minisign.key")
PUB = os.path.join(FIXTURES, "updater", "test-only-minisign.pub")

MODES = {
    "full": dict(warmup=2, runs=10, settle=5.0, idle=60.0, small=1000, big=100, big_size=1 << 20,
                 package_mib=256),
    "smoke": dict(warmup=0, runs=1, settle=1.0, idle=2.0, small=100, big=5, big_size=1 << 20,
                  package_mib=16),
}

# -- the page -------------------------------------------------------------------------------------


def dashboard_page(mode, cfg):
    with open(os.path.join(HERE, "page.js")) as f:
        script = f.read().replace("__BENCH_CONFIG__", json.dumps(
            {"mode": mode, "small": cfg["small"], "big": cfg["big"], "bigSize": cfg["big_size"]}))
    return ("<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Quenmar Pano</title>"
            f"<style>html,body{{background:#{PAGE_COLOUR}}}</style>"
            "</head><body><h1>Pano</h1><p>Portal test sayfası.</p>"
            f"<script>{script}</script></body></html>")


# -- processes ------------------------------------------------------------------------------------


def all_pids():
    return {int(d) for d in os.listdir("/proc") if d.isdigit()}


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def distinct_pages_mib(pids):
    """The physical pages the processes map, each counted once: what the program holds, whatever
    other programs on the machine share the same libraries (which moves PSS)."""
    import array
    pfns = set()
    for pid in pids:
        ranges = []
        try:
            with open(f"/proc/{pid}/smaps") as f:
                current = None
                for line in f:
                    head = line.split(None, 1)[0]
                    if "-" in head and not head.endswith(":"):
                        lo, hi = head.split("-")
                        current = (int(lo, 16), int(hi, 16))
                    elif head == "Rss:" and current and int(line.split()[1]) > 0:
                        ranges.append(current)
            with open(f"/proc/{pid}/pagemap", "rb") as pm:
                for lo, hi in ranges:
                    pm.seek(lo // 4096 * 8)
                    entries = array.array("Q")
                    entries.frombytes(pm.read((hi - lo) // 4096 * 8))
                    pfns.update(e & 0x7FFFFFFFFFFFFF for e in entries if e >> 63)
        except OSError:
            continue
    pfns.discard(0)
    return len(pfns) * 4096 / (1 << 20)


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


class PaintWatch:
    """quenmar-bench-paint, started before the program: when its first window was mapped, first
    painted, and first showed the dashboard's colour (CLOCK_REALTIME, as time.time())."""

    def __init__(self, program, display, seconds):
        self.events = {}
        self.done = threading.Event()
        self.proc = subprocess.Popen([program, PAGE_COLOUR, str(seconds)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, DISPLAY=display))
        if self.proc.stdout.readline().strip() != "ready":
            self.proc.kill()
            raise AssertionError(f"the paint watcher did not start: {self.proc.stderr.read().strip()}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            name, _, t = line.partition(" ")
            self.events[name] = float(t)
        self.done.set()

    def wait_page(self, timeout):
        return self.done.wait(timeout) and "page_paint" in self.events

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Run:
    """One program started in the harness's world; its processes are the ones that appeared since."""

    def __init__(self, bench, name, argv, env):
        self.bench, self.name = bench, name
        self.baseline = all_pids()
        s = bench.s
        self.stderr_path = os.path.join(s.logs, f"{name}.stderr")
        self.spawned = time.time()
        self.proc = s.procs.start(name, argv, env=env, cwd=env["HOME"], stdout=subprocess.DEVNULL,
                                  stderr=open(self.stderr_path, "ab"))

    def pids(self):
        """The program's processes: its descendants, and new processes that detached themselves
        (reparented to this process, the namespace's first). Desktop services that the program's
        requests started (the accessibility registry, say) are not counted."""
        me = os.getpid()
        own = set(descendants(self.proc.pid)) | {self.proc.pid}
        for p in all_pids() - self.baseline - own:
            if (p != me and parent(p) == me and p not in self.bench.harness_children()
                    and comm(p) not in DESKTOP_SERVICES):
                own |= {p} | set(descendants(p))
        return sorted(p for p in own if pss_kib(p) is not None)

    def stop(self):
        self.bench.s.procs.stop(self.proc)
        for p in self.pids():
            kill_tree(p, grace=1.0)
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass


# -- the benchmark --------------------------------------------------------------------------------


class Bench:
    def __init__(self, args, cfg, s):
        self.a, self.cfg, self.s = args, cfg, s
        self.build = os.path.abspath(args.build)
        # The shell as users run it: the probe's anchors are the Mozilla set (plus the test CA).
        self.ours = os.path.join(self.build, "bench", "release-anchors", "quenmar-desktop")
        self.release_anchors = os.path.join(self.build, "bench", "release-anchors.pem")
        self.probe = os.path.join(self.build, "bench", "quenmar-bench-probe")
        self.paint = os.path.join(self.build, "bench", "quenmar-bench-paint")
        self.floor = os.path.join(self.build, "bench", "quenmar-bench-floor")
        self.verify = os.path.join(self.build, "bench", "quenmar-bench-verify")
        self.check = os.path.join(self.build, "bench", "quenmar-bench-check")
        self.peak = os.path.join(self.build, "bench", "quenmar-bench-peak")
        self.chromium = shutil.which("chromium")
        self.results = {}   # (figure, program) -> {round: value}
        self.round = 0
        self.pss_parts = {}  # program -> {process name: [MiB]}
        self.notes = []

    def harness_children(self):
        """Processes the harness itself started (daemons, the program under test, helper commands)."""
        return {p.pid for _, p in self.s.procs.started}

    def add(self, figure, program, value):
        self.results.setdefault((figure, program), {})[self.round] = value

    def check_anchors(self):
        """The shell measured here carries the Mozilla set, as a release build does, and the test
        build's own program does not (it trusts only the test CA)."""
        with open(self.release_anchors, "rb") as f:
            pem = f.read()
        with open(MOZILLA_FIRST, "rb") as f:
            first = f.read()
        if first not in pem:
            raise AssertionError(f"{self.release_anchors} lacks {MOZILLA_FIRST}")
        with open(self.ours, "rb") as f:
            if pem not in f.read():
                raise AssertionError(f"{self.ours} does not hold the anchors of {self.release_anchors}")

    def begin_trial(self):
        """The portal's records of earlier runs are dropped."""
        s = self.s
        with s.portal._lock:
            s.portal.requests.clear()
            s.portal.reports.clear()

    def env(self, program):
        """Each program has a home of its own, kept from run to run as a user's is (the warm-up rounds
        fill its caches); the desktop (bus, display, runtime folder) is the same for all."""
        home = os.path.join(self.s.work, "homes", program)
        xdg = {"XDG_DATA_HOME": ".local/share", "XDG_CONFIG_HOME": ".config", "XDG_CACHE_HOME": ".cache",
               "XDG_STATE_HOME": ".local/state"}
        extra = {"HOME": home}
        for name, rel in xdg.items():
            extra[name] = os.path.join(home, rel)
            os.makedirs(extra[name], mode=0o700, exist_ok=True)
        return self.s.program_env(extra=extra)

    def argv(self, program):
        argv = self._argv(program)
        if self.a.wrap and program == self.a.wrap_program:
            argv = self.a.wrap.split() + argv
        return argv

    def _argv(self, program):
        if program == "ours":
            return [self.ours]
        if program == "other":
            return [os.path.abspath(self.a.compare)] + (self.a.compare_args or "").split()
        if program == "MiniBrowser":
            return [MINIBROWSER, DASHBOARD]
        if program == "chromium":
            # A profile of its own, made for this benchmark run.
            profile = os.path.join(self.s.work, "homes", program, "chromium-profile")
            return [self.chromium, "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                    f"--user-data-dir={profile}", "--ignore-certificate-errors",
                    f"--window-size={WIDTH},{HEIGHT}", f"--app={DASHBOARD}"]
        if program == "floor":
            return [self.floor, DASHBOARD]
        raise ValueError(program)

    def wait_load(self, run, isolated, timeout=30):
        entry = self.s.portal.wait_request(
            REPORT_PATH, timeout=timeout,
            pred=lambda r: r["time"] >= run.spawned and '"kind":"load"' in r["body"])
        if isolated and '"isolated":true' not in entry["body"]:
            raise AssertionError(f"{run.name}: the page is not cross-origin isolated: {entry['body']}")
        return entry["time"] - run.spawned

    def as_window_manager(self, run):
        """What a window manager does for a new window, which no one does under Xvfb: it gets the
        focus (the shell takes it itself). MiniBrowser also gets the shell's size (chromium has it by
        flag): a focus change or a resize repaints the page, which keeps a second buffer."""
        if self.a.wrap and self.a.wrap_program == run.name:
            return  # the wrapper's pid owns no window
        d = self.s.display
        wid = wait_until(f"{run.name}'s window", lambda: self._window_of(run), 10)
        if run.name == "MiniBrowser":
            d.mouse("windowsize", "--sync", str(wid), str(WIDTH), str(HEIGHT))
        d.focus(wid)
        self.s.log(f"{run.name}: window {wid:#x}, focused {d.focused()}, all {self._windows_of(run)}")

    def _windows_of(self, run):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid)],
                           capture_output=True, text=True, timeout=10,
                           env=dict(os.environ, DISPLAY=self.s.display_name))
        return r.stdout.split()

    def _window_of(self, run):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid)],
                           capture_output=True, text=True, timeout=10,
                           env=dict(os.environ, DISPLAY=self.s.display_name))
        ids = [int(x) for x in r.stdout.split()]
        return ids[-1] if ids else None

    # -- start-up, memory, idle -----------------------------------------------------------------

    def startup_trial(self, program, measured):
        s, cfg = self.s, self.cfg
        self.begin_trial()
        # No isolation headers here: a page that sends them makes every browser move it into a new
        # web process after the response, which an ordinary dashboard does not cost.
        s.portal.page("/dashboard", dashboard_page("load", cfg))
        watch = PaintWatch(self.paint, s.display_name, 60)
        try:
            run = Run(self, program, self.argv(program), self.env(program))
        except BaseException:
            watch.stop()
            raise
        try:
            load = self.wait_load(run, isolated=False)
            if not watch.wait_page(15):
                watch.stop()
                raise AssertionError(f"{program}: the dashboard's colour never showed on screen "
                                     f"(seen: {watch.events}, watcher: {watch.proc.returncode}, "
                                     f"{watch.proc.stderr.read().strip()!r})")
            watch.stop()
            paint = {k: v - run.spawned for k, v in watch.events.items()}
            if program in ("MiniBrowser", "chromium", "floor"):
                self.as_window_manager(run)
            time.sleep(cfg["settle"])
            pids = run.pids()
            parts = {}
            for p in pids:
                kib = pss_kib(p)
                if kib is not None:
                    parts.setdefault(comm(p), 0)
                    parts[comm(p)] += kib / 1024
            held = distinct_pages_mib(pids)
            if self.a.dump_maps:
                os.makedirs(self.a.dump_maps, exist_ok=True)
                for p in pids:
                    try:
                        shutil.copy(f"/proc/{p}/smaps", os.path.join(self.a.dump_maps, f"{program}-{comm(p)}-{p}.smaps"))
                    except OSError:
                        pass
            idle = None
            if program in self.idle_programs:
                before = {p: cpu_seconds(p) for p in pids}
                time.sleep(cfg["idle"])
                idle = 0.0
                for p in run.pids():
                    now = cpu_seconds(p)
                    if now is not None:
                        idle += now - (before.get(p) or 0.0)
        finally:
            watch.stop()
            run.stop()
        if measured:
            self.add("load", program, load)
            self.add("mapped", program, paint["map"])
            self.add("window_paint", program, paint["window_paint"])
            self.add("page_paint", program, paint["page_paint"])
            self.add("pss", program, sum(parts.values()))
            self.add("held", program, held)
            for name, mib in parts.items():
                self.pss_parts.setdefault(program, {}).setdefault(name, []).append(mib)
            if idle is not None:
                self.add("idle_cpu", program, idle)

    # -- page calls -----------------------------------------------------------------------------

    def calls_trial(self, program, measured):
        s, cfg = self.s, self.cfg
        self.begin_trial()
        s.portal.page("/dashboard", dashboard_page("calls", cfg), headers=ISOLATION)
        run = Run(self, program, self.argv(program), self.env(program))
        limit = 60 + cfg["small"] * 0.02 + cfg["big"] * 1.0
        try:
            self.wait_load(run, isolated=True)
            report = s.portal.wait_report(lambda r: r.get("kind") == "calls",
                                          what=f"the calls report of {program}", timeout=limit)
        finally:
            run.stop()
        if report.get("error") or report.get("small_wrong") or report.get("big_wrong"):
            raise AssertionError(f"{program}: calls went wrong: error={report.get('error')!r}, "
                                 f"small calls failed: {report.get('small_wrong')}, "
                                 f"large calls answered unlike expected: {report.get('big_wrong')}")
        if report.get("shell") != (program in ("ours", "other")):
            raise AssertionError(f"{program}: the page saw shell={report.get('shell')}")
        if measured:
            for figure, times in (("small", report["small"]), ("big", report["big"])):
                self.add(f"{figure}_p50", program, percentile(times, 50))
                self.add(f"{figure}_p99", program, percentile(times, 99))

    # -- signature check ------------------------------------------------------------------------

    def make_package(self):
        cfg = self.cfg
        self.package = os.path.join(self.s.work, "package.AppImage")
        block = os.urandom(1 << 20)
        with open(self.package, "wb") as f:
            for i in range(cfg["package_mib"]):
                # different bytes in every MiB, cheaply
                f.write(i.to_bytes(8, "little") + block[8:])
        self.signature = self.package + ".minisig"
        self.s.procs.run(["minisign", "-S", "-s", KEY, "-m", self.package, "-x", self.signature], timeout=120)

    def timed(self, argv, env=None):
        """Wall time, peak memory (MiB) and standard output of one run of a command."""
        result = os.path.join(self.s.work, "peak.json")
        p = subprocess.run([self.peak, result, *argv], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=600, env=env)
        if p.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed ({p.returncode}): {p.stderr.strip()}")
        with open(result) as f:
            r = json.load(f)
        return r["seconds"], r["peak_kib"] / 1024, p.stdout

    def fixed_costs(self):
        """What the shell's start waits for that its peers do not: the desktop registration (the two
        commands as the shell runs them, in its home, the entry already written) and the probe with
        either set of anchors (one probe per process, as at start)."""
        env = self.env("ours")
        apps = os.path.join(env["XDG_DATA_HOME"], "applications")
        if not os.path.exists(os.path.join(apps, DESKTOP_FILE)):
            raise AssertionError(f"the shell wrote no {DESKTOP_FILE} in {apps}")
        t1, _, _ = self.timed(["update-desktop-database", apps], env=env)
        t2, _, _ = self.timed(["xdg-mime", "default", DESKTOP_FILE, SCHEME_MIME], env=env)
        self.add("registration", "ours", t1 + t2)
        health = DASHBOARD.rsplit("/", 1)[0] + "/up"
        for figure, anchors in (("probe_release", self.release_anchors), ("probe_test", TEST_CA)):
            _, _, out = self.timed([self.probe, anchors, health, "1"], env=env)
            result = json.loads(out)
            if not result["ok"]:
                raise AssertionError(f"the probe with {anchors} failed")
            self.add(figure, "ours", result["seconds"][0])

    def warm(self):
        """The package in the page cache, whole, before each side reads it."""
        with open(self.package, "rb") as f:
            while f.read(1 << 20):
                pass

    def verify_trial(self, which, measured):
        files = [self.package, self.signature, PUB]
        if which == "ours":
            self.warm()
            wall, peak, out = self.timed([self.check, *files])
            if not json.loads(out)["ok"]:
                raise AssertionError("the updater's check refused the package")
            if measured:
                self.add("sig_time", "ours", wall)
                self.add("sig_peak", "ours", peak)
        elif which == "updater":
            _, peak, out = self.timed([self.verify, "updater", *files])
            result = json.loads(out)
            if not result["ok"]:
                raise AssertionError("the updater's check refused the package")
            if measured:
                self.add("sig_download", "ours", result["with_download"])
                self.add("sig_download_peak", "ours", peak)
        elif which == "minisign":
            self.warm()
            wall, peak, _ = self.timed(["minisign", "-V", "-q", "-p", PUB, "-m", self.package, "-x", self.signature])
            if measured:
                self.add("sig_time", "minisign", wall)
                self.add("sig_peak", "minisign", peak)
                self.add("sig_download_peak", "minisign", peak)
        elif which in ("read", "window"):
            self.warm()
            _, _, out = self.timed([self.verify, which, str(READ_PIECE_KIB if which == "read" else WINDOW_KIB),
                                    self.package])
            result = json.loads(out)
            if measured:
                column = "ours" if which == "read" else "window"
                self.add("digest_time", column, result["seconds"])
                self.add("digest_cpu", column, result["cpu"])
        else:
            mode = "mapped" if which == "ours-mapped" else "floor"
            _, _, out = self.timed([self.verify, mode, *files])
            result = json.loads(out)
            if not result["ok"]:
                raise AssertionError(f"{which}: the signature was not accepted")
            if measured:
                self.add("verify_mapped", "ours" if which == "ours-mapped" else "floor", result["seconds"])

    # -- the rounds -----------------------------------------------------------------------------

    def run(self):
        cfg = self.cfg
        other = ["other"] if self.a.compare else []
        startup = ["ours", "MiniBrowser"] + (["chromium"] if self.chromium else []) + ["floor"] + other
        if not self.chromium:
            self.notes.append("chromium is not installed: its column is empty")
        self.idle_programs = {"ours", "MiniBrowser", "other"}
        calls = ["ours", "floor"] + other
        verify = ["ours", "minisign", "updater", "ours-mapped", "floor", "read", "window"]
        only = set(self.a.only.split(",")) if self.a.only else {"startup", "calls", "verify"}
        startup = startup if "startup" in only else []
        calls = calls if "calls" in only else []
        verify = verify if "verify" in only else []
        if startup:
            self.check_anchors()
        if verify:
            self.make_package()
        rounds = cfg["warmup"] + cfg["runs"]
        for r in range(rounds):
            measured = r >= cfg["warmup"]
            self.round = r
            label = f"round {r + 1}/{rounds}" + ("" if measured else " (warm-up)")
            self.s.step(label)
            print(f"bench: {label}", file=sys.stderr, flush=True)
            for program in rotate(startup, r) if startup else []:
                self.startup_trial(program, measured)
            if startup and measured:
                self.fixed_costs()
            for program in rotate(calls, r) if calls else []:
                self.calls_trial(program, measured)
            for which in rotate(verify, r) if verify else []:
                self.verify_trial(which, measured)


def rotate(items, r):
    k = r % len(items)
    return items[k:] + items[:k]


def percentile(values, q):
    v = sorted(values)
    if not v:
        return None
    k = (len(v) - 1) * q / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


# -- the table ------------------------------------------------------------------------------------

# figure id, name, unit, scale for display, reference program, goal kind, goal value
FIGURES = [
    ("load", "spawn → dashboard `load` (beacon)", "s", 1, "MiniBrowser", "ratio", 1.00),
    ("mapped", "spawn → first window mapped (X)", "s", 1, "MiniBrowser", "none", None),
    ("window_paint", "spawn → the window's first paint (its pixels change)", "s", 1, "MiniBrowser", "none", None),
    ("page_paint", "spawn → the dashboard's first paint (its colour on screen)", "s", 1, "MiniBrowser", "none", None),
    ("registration", "start-up's fixed cost: desktop registration (update-desktop-database + xdg-mime)", "s", 1,
     "MiniBrowser", "none", None),
    ("probe_release", "start-up's fixed cost: the probe alone, release anchors (Mozilla set + test CA)", "s", 1,
     "MiniBrowser", "none", None),
    ("probe_test", "the probe alone, the test build's anchors (test CA only)", "s", 1, "MiniBrowser", "none", None),
    ("pss", "PSS of all processes, settled after load", "MiB", 1, "MiniBrowser", "ratio", 1.03),
    ("held", "memory held: distinct pages of all processes, same moment", "MiB", 1, "MiniBrowser", "ratio", 1.03),
    ("idle_cpu", "idle CPU (settled, then the idle window)", "s", 1, "MiniBrowser", "plus", 0.05),
    ("small_p50", "sequential small calls, p50", "ms", 1, "floor", "ratio", 1.0),
    ("small_p99", "sequential small calls, p99", "ms", 1, "floor", "ratio", 1.1),
    ("big_p50", "1 MiB string argument rejected, p50", "ms", 1, "floor", "ratio", 1.2),
    ("big_p99", "1 MiB string argument rejected, p99", "ms", 1, "floor", "ratio", 1.2),
    ("sig_time", "signature check as whole processes: `quenmar-bench-check` (the updater's check of the "
     "package file) against `minisign -V`, same file, in the page cache", "s", 1, "minisign", "ratio", 1.0),
    ("sig_peak", "the same processes, peak memory", "MiB", 1, "minisign", "max", 16),
    ("sig_download", "the updater's download step into its temporary file, then the check (in process)", "s", 1,
     "minisign", "none", None),
    ("sig_download_peak", "the updater's download into the file and check, peak memory", "MiB", 1, "minisign",
     "max", 16),
    ("verify_mapped", "the verifier alone on mapped memory", "s", 1, "floor", "ratio", 1.0),
    ("digest_time", f"the package's BLAKE2b-512: pread() in {READ_PIECE_KIB} KiB pieces (this program's way) "
     f"against {WINDOW_KIB} KiB mapped windows, time", "s", 1, "window", "none", None),
    ("digest_cpu", "the same, CPU time", "s", 1, "window", "none", None),
]
COLUMNS = ["ours", "MiniBrowser", "chromium", "floor", "minisign", "window", "other"]
TITLES = {"ours": "this program", "MiniBrowser": "MiniBrowser", "chromium": "chromium --app",
          "floor": "raw floor", "minisign": "minisign -V", "window": "mapped windows", "other": "--compare build"}


def summary(by_round):
    if not by_round:
        return None
    values = [by_round[r] for r in sorted(by_round)]
    return {"median": percentile(values, 50), "min": min(values), "max": max(values), "values": values,
            "rounds": sorted(by_round)}


def paired(ours, peer, difference):
    """The per-round ratios (or differences) of the two programs measured in the same round."""
    rounds = sorted(set(ours) & set(peer))
    if difference:
        values = [ours[r] - peer[r] for r in rounds]
    else:
        values = [ours[r] / peer[r] for r in rounds if peer[r]]
    if not values:
        return None
    return {"median": percentile(values, 50), "min": min(values), "max": max(values), "values": values}


def fmt(x):
    if x is None:
        return ""
    return f"{x:.3g}" if abs(x) < 100 else f"{x:.0f}"


def build_report(bench, mode, cfg):
    figures = []
    for fid, name, unit, _, ref, kind, goal in FIGURES:
        raw = {p: bench.results.get((fid, p), {}) for p in COLUMNS}
        progs = {p: summary(v) for p, v in raw.items()}
        ours, peer = progs["ours"], progs[ref]
        ratio = diff = pair = None
        met = None
        if ours and peer and peer["median"]:
            ratio = ours["median"] / peer["median"]
            diff = ours["median"] - peer["median"]
        if ours and peer:
            pair = paired(raw["ours"], raw[ref], kind == "plus")
        # The goal is judged on the paired figure when there is one: a noisy round moves it less.
        if kind == "ratio" and ratio is not None:
            met = (pair["median"] if pair else ratio) <= goal
            goal_text = f"≤ {goal:.2f}× {TITLES[ref]}"
        elif kind == "plus" and diff is not None:
            met = (pair["median"] if pair else diff) <= goal
            goal_text = f"≤ {TITLES[ref]} + {goal} {unit}"
        elif kind == "max" and ours:
            met = ours["max"] <= goal
            goal_text = f"≤ {goal} {unit} (every round)"
        elif kind == "none":
            goal_text = "(for reference)"
        else:
            goal_text = {"ratio": f"≤ {goal:.2f}× {TITLES[ref]}", "plus": f"≤ {TITLES[ref]} + {goal} {unit}",
                         "max": f"≤ {goal} {unit}"}[kind]
        figures.append({"id": fid, "name": name, "unit": unit, "reference": ref, "programs":
                        {p: v for p, v in progs.items() if v}, "ratio": ratio, "difference": diff,
                        "paired": pair, "paired_kind": "difference" if kind == "plus" else "ratio",
                        "goal": goal_text, "met": met})
    pss_parts = {prog: {n: percentile(v, 50) for n, v in parts.items()} for prog, parts in bench.pss_parts.items()}
    return {"mode": mode, "config": cfg, "time": time.strftime("%Y-%m-%d %H:%M:%S"),
            "machine": {"cpus": sorted(os.sched_getaffinity(0)), "nproc": os.cpu_count(),
                        "kernel": platform.release()},
            "commit": git_commit(), "figures": figures, "pss_by_process": pss_parts, "notes": bench.notes}


def git_commit():
    try:
        return subprocess.run(["git", "-C", TOP, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def table(report):
    columns = [c for c in COLUMNS if any(c in f["programs"] for f in report["figures"])]
    head = ["figure", *(TITLES[c] for c in columns), "ratio of medians", "paired, per round (median, min–max)",
            "goal", "met"]
    rows = []
    for f in report["figures"]:
        cells = [f"{f['name']} ({f['unit']})"]
        for c in columns:
            v = f["programs"].get(c)
            cells.append(f"{fmt(v['median'])} ({fmt(v['min'])}–{fmt(v['max'])})" if v else "")
        pair = f.get("paired")
        if f["ratio"] is None:
            cells += ["", ""]
        elif f["paired_kind"] == "difference":
            cells.append(f"{f['difference']:+.3f} {f['unit']}")
            cells.append(f"{pair['median']:+.3f} ({pair['min']:+.3f}–{pair['max']:+.3f}) {f['unit']}" if pair else "")
        else:
            cells.append(f"{f['ratio']:.2f}× {TITLES[f['reference']]}")
            cells.append(f"{pair['median']:.2f}× ({pair['min']:.2f}–{pair['max']:.2f})" if pair else "")
        cells.append(f["goal"])
        cells.append({True: "yes", False: "no", None: "" if f["goal"] == "(for reference)" else "?"}[f["met"]])
        rows.append(cells)
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    parts = report["pss_by_process"]
    if parts:
        out.append("")
        out.append("PSS by process (MiB, medians): " + "; ".join(
            f"{TITLES[p]}: " + ", ".join(f"{n} {v:.0f}" for n, v in sorted(d.items(), key=lambda kv: -kv[1]))
            for p, d in parts.items()))
    for n in report["notes"]:
        out.append(f"note: {n}")
    return "\n".join(out)


# -- entry ----------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build", "test"),
                    help="the test build folder (quenmar-desktop and bench/)")
    ap.add_argument("--smoke", action="store_true", help="every figure once, small and fast")
    ap.add_argument("--out", help="the JSON report (default: BUILD/bench/bench-MODE.json)")
    ap.add_argument("--runs", type=int, help="measured rounds")
    ap.add_argument("--warmup", type=int, help="warm-up rounds")
    ap.add_argument("--idle", type=float, help="seconds of the idle-CPU window")
    ap.add_argument("--settle", type=float, help="seconds from the load to the memory figures")
    ap.add_argument("--cpus", help="cores to pin to (full run default: the last two)")
    ap.add_argument("--only", help="some of startup,calls,verify (a partial run, for work on one figure)")
    ap.add_argument("--wrap", help="a command line put before the shell's own (perf record -g -o FILE --, say)")
    ap.add_argument("--wrap-program", default="ours", help="whose command line --wrap goes before")
    ap.add_argument("--compare", help="another build of the shell, run as one more program (before/after)")
    ap.add_argument("--dump-maps", help="a folder for each process's smaps at the memory figures' moment")
    ap.add_argument("--compare-args", help="its arguments")
    ap.add_argument("--small", type=int, help="small calls per run")
    ap.add_argument("--big", type=int, help="1 MiB calls per run")
    ap.add_argument("--artifacts", help="logs of the run (default: BUILD/bench/artifacts-MODE)")
    a = ap.parse_args()
    mode = "smoke" if a.smoke else "full"
    cfg = dict(MODES[mode])
    for k in ("runs", "warmup", "idle", "small", "big", "settle"):
        if getattr(a, k) is not None:
            cfg[k] = getattr(a, k)
    a.out = os.path.abspath(a.out or os.path.join(a.build, "bench", f"bench-{mode}.json"))
    a.artifacts = os.path.abspath(a.artifacts or os.path.join(a.build, "bench", f"artifacts-{mode}"))

    if not namespace.inside():
        for prog in ("bench/release-anchors/quenmar-desktop", "bench/quenmar-bench-floor", "bench/quenmar-bench-verify",
                     "bench/quenmar-bench-check", "bench/quenmar-bench-peak", "bench/quenmar-bench-paint",
                     "bench/quenmar-bench-probe"):
            if not os.access(os.path.join(a.build, prog), os.X_OK):
                print(f"bench: {prog} is not built in {a.build}", file=sys.stderr)
                return 2
        if mode == "full" and not shutil.which("chromium"):
            print("bench: the full run needs chromium (apt-get install chromium)", file=sys.stderr)
            return 2
        if mode == "full" or a.cpus:
            cpus = [int(c) for c in a.cpus.split(",")] if a.cpus else sorted(os.sched_getaffinity(0))[-2:]
            os.sched_setaffinity(0, cpus)  # the namespace and everything in it inherit it
        per_round = (5 * (15 + cfg["settle"]) + 3 * cfg["idle"] + 2 * (20 + cfg["small"] * 0.005 + cfg["big"] * 0.2)
                     + 60)
        budget = int(120 + (cfg["warmup"] + cfg["runs"]) * per_round * 2)
        args = [os.path.abspath(__file__), "--build", os.path.abspath(a.build), "--out", a.out,
                "--artifacts", a.artifacts, "--runs", str(cfg["runs"]), "--warmup", str(cfg["warmup"]),
                "--idle", str(cfg["idle"]), "--settle", str(cfg["settle"]), "--small", str(cfg["small"]), "--big", str(cfg["big"])]
        args += (["--smoke"] if a.smoke else []) + (["--only", a.only] if a.only else [])
        args += ["--wrap", a.wrap, "--wrap-program", a.wrap_program] if a.wrap else []
        args += ["--compare", os.path.abspath(a.compare)] if a.compare else []
        args += ["--compare-args", a.compare_args] if a.compare_args else []
        args += ["--dump-maps", os.path.abspath(a.dump_maps)] if a.dump_maps else []
        status = namespace.reexec_inside(args[0], args[1:], timeout=budget)
        if status == 0 and os.path.exists(a.out):
            with open(a.out) as f:
                print(table(json.load(f)))
            print(f"bench: JSON in {a.out}")
        return status

    options = Options(real_tools=("xdg-mime", "update-desktop-database"), timeout=0)
    s = Scenario(f"bench-{mode}", os.path.join(a.build, "quenmar-desktop"), a.artifacts, options,
                 os.path.join(FIXTURES, "tls"))
    status = 1
    try:
        s.setup()
        # Names outside the hosts file fail at once on loopback instead of trying the machine's resolver.
        resolv = os.path.join(s.work, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\n")
        namespace.bind_over(resolv, "/etc/resolv.conf")
        bench = Bench(a, cfg, s)
        bench.run()
        report = build_report(bench, mode, cfg)
        os.makedirs(os.path.dirname(a.out), exist_ok=True)
        with open(a.out, "w") as f:
            json.dump(report, f, indent=1, ensure_ascii=False)
        missing = [] if a.only else [
            f["id"] for f in report["figures"] if "ours" not in f["programs"]
            or (f["reference"] not in f["programs"] and f["goal"] != "(for reference)")]
        if missing:
            print(f"bench: figures without a value: {', '.join(missing)}", file=sys.stderr)
        else:
            status = 0
        s.step("PASSED" if status == 0 else "FAILED")
    except BaseException as exc:
        import traceback
        s.save_failure(traceback.format_exc())
        print(f"bench: FAILED: {exc!r}; logs in {a.artifacts}", file=sys.stderr, flush=True)
    finally:
        try:
            s.teardown()
        except Exception:
            pass
    return status


if __name__ == "__main__":
    sys.exit(main())
