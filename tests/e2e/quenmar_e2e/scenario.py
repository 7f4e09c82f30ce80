"""The Scenario fixture: one private desktop, portal and home for one run of the program."""
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import traceback

from . import desktop, namespace
from .portal import Portal, UpAnswer
from .procs import Procs, Timeout, descendants, wait_until
from .standins import StandIns
from .timing import limit
from .x11 import Display

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Root without the capabilities that pass over permission bits, for the program and all it starts;
# setpriv execs, so the pid stays the program's.
DAC_OVERRIDE = ("dac_override", "dac_read_search")


def without(caps):
    dropped = ",".join(f"-{c}" for c in caps)
    return ["/usr/bin/setpriv", f"--inh-caps={dropped}", f"--bounding-set={dropped}", "--"]


class Options:
    """What a scenario asks of its world before the program starts."""

    def __init__(self, portal=True, up=None, mocks=("notifications", "file_manager", "portal"),
                 color_scheme=0, settings_version=2, real_tools=(), standin_status=None, standin_stdout=None,
                 screen="1920x1080x24", monitors=(), packages=False, timeout=90):
        self.portal = portal              # False: nothing listens on 443 (connection refused)
        self.up = up or UpAnswer()
        self.mocks = tuple(mocks)
        self.color_scheme = color_scheme  # 0 no preference, 1 dark, 2 light
        self.settings_version = settings_version  # the portal's Settings interface: 1 has no ReadOne
        self.real_tools = tuple(real_tools)
        self.standin_status = standin_status or {}
        self.standin_stdout = standin_stdout or {}
        self.screen = screen
        self.monitors = tuple(monitors)   # sizes "WxH" side by side on one screen (Xorg's dummy driver)
        self.packages = packages          # runs the program from the built deb or rpm (CTest builds them first)
        self.timeout = timeout


class Program:
    """One run of the program under test."""

    def __init__(self, scenario, proc, stdout_path, stderr_path, label):
        self.s, self.proc = scenario, proc
        self.pid = proc.pid
        self.stdout_path, self.stderr_path, self.label = stdout_path, stderr_path, label

    @property
    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_stderr(self, text, timeout=10):
        return wait_until(f"{text!r} on the program's standard error", lambda: text in self.stderr(), timeout)

    def wait_exit(self, timeout=15):
        """The exit status as subprocess gives it: >= 0 a status, < 0 the signal that ended it."""
        timeout = limit(timeout)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the program (pid {self.pid}) did not end within {timeout}s")

    def owns(self, pid):
        return pid == self.pid or pid in descendants(self.pid)

    def stop(self):
        self.s.procs.stop(self.proc)


class Scenario:
    def __init__(self, name, program, artifacts, options, tls_dir, keep=False):
        self.name, self.program_path, self.artifacts = name, os.path.abspath(program), artifacts
        self.opt = options
        self.tls_dir = tls_dir
        self.keep = keep
        self.started_at = time.monotonic()
        if os.path.exists(os.path.join(artifacts, "harness.log")):
            shutil.rmtree(artifacts)  # a previous run's screenshot must not pass for this one's
        os.makedirs(artifacts, exist_ok=True)
        self._log = open(os.path.join(artifacts, "harness.log"), "w", buffering=1)
        self.procs = Procs(self.log)
        self.programs = []
        self._app = None
        self._source = None

    # -- log -----------------------------------------------------------------------------------
    def log(self, msg):
        self._log.write(f"{time.monotonic() - self.started_at:8.3f} {msg}\n")

    def step(self, msg):
        """A line of the scenario's story in the harness log."""
        self.log("== " + msg)

    # -- the world -----------------------------------------------------------------------------
    def setup(self):
        # short socket paths: keep the world under /tmp, copy what matters to `artifacts` at the end
        self.work = tempfile.mkdtemp(prefix=f"qe2e-{self.name[:20]}-")
        self.logs = os.path.join(self.work, "logs")
        self.home = os.path.join(self.work, "home")
        self.runtime = os.path.join(self.work, "run")
        for d in (self.logs, self.home, self.runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.xdg = {
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": self.runtime,
        }
        for d in self.xdg.values():
            os.makedirs(d, mode=0o700, exist_ok=True)

        self.step("namespace: network, hosts, trust")
        namespace.setup_network()
        namespace.setup_hosts_and_trust(self.work, self.tls_dir)

        self.step("X server")
        if self.opt.monitors:
            self.display_name = desktop.start_xorg_monitors(self.procs, self.work, os.path.join(self.logs, "xorg.log"),
                                                            self.opt.monitors)
        else:
            self.display_name = desktop.start_xvfb(self.procs, os.path.join(self.logs, "xvfb.log"), self.opt.screen)
        self.display = Display(self.display_name)

        base_env = {"HOME": self.home, "PATH": PROGRAM_PATH, "LANG": "C.UTF-8",
                    "DISPLAY": self.display_name, **self.xdg}
        self.step("session bus")
        self.bus_address, self.bus = desktop.start_session_bus(
            self.procs, self.runtime, self.work, base_env, os.path.join(self.logs, "dbus.log"))
        self.desktop_env = dict(base_env, DBUS_SESSION_BUS_ADDRESS=self.bus_address)

        self.step("accessibility bus")
        desktop.start_atspi(self.procs, self.bus, self.desktop_env, os.path.join(self.logs, "at-spi.log"))
        # pyatspi in this process reads the same desktop
        os.environ.update({"DISPLAY": self.display_name, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                           "XDG_RUNTIME_DIR": self.runtime})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

        self.step(f"mocks: {', '.join(self.opt.mocks) or 'none'}")
        self.mocks = desktop.start_mocks(self.procs, self.bus, self.desktop_env, self.logs, self.opt.mocks,
                                         self.opt.color_scheme, self.opt.settings_version)
        self.notifications = self.mocks.get("notifications")
        self.file_manager = self.mocks.get("file_manager")
        self.desktop_portal = self.mocks.get("portal")

        self.standins = StandIns(os.path.join(self.work, "bin"), os.path.join(self.logs, "standins.jsonl"),
                                 real=self.opt.real_tools, status=self.opt.standin_status,
                                 stdout=self.opt.standin_stdout)

        self.portal = Portal(self.tls_dir)
        self.portal.up = self.opt.up
        if self.opt.portal:
            self.step("portal listening on 127.0.0.1:443")
            self.portal.start()
        else:
            self.step("portal not listening")

    # -- the program ---------------------------------------------------------------------------
    def program_env(self, display=True, extra=None):
        env = {"HOME": self.home, "PATH": f"{self.standins.bindir}:{PROGRAM_PATH}", "LANG": "C.UTF-8",
               "DBUS_SESSION_BUS_ADDRESS": self.bus_address, **self.xdg}
        if display:
            env["DISPLAY"] = self.display_name
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def launch(self, args=(), display=True, env=None, cwd=None, without_dac_override=False, without_caps=()):
        """Starts the program as a user would: a clean environment, the stand-ins first on PATH.
        env: extra variables (a value of None removes one). without_dac_override: permission bits
        bind the program as they bind a user (the harness runs as root). without_caps: further
        capabilities the program and all it starts do without ("fowner": it can change the mode of
        its own files only)."""
        n = len(self.programs)
        label = "program" if n == 0 else f"program-{n + 1}"
        out = os.path.join(self.logs, f"{label}.stdout")
        err = os.path.join(self.logs, f"{label}.stderr")
        e = self.program_env(display, env)
        self.step(f"launch {label}: {self.program_path} {' '.join(args)} (env: {sorted(e)})")

        def no_core():
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        caps = (DAC_OVERRIDE if without_dac_override else ()) + tuple(without_caps)
        prefix = without(caps) if caps else []
        proc = self.procs.start(label, [*prefix, self.program_path, *args], env=e, cwd=cwd or self.home,
                                stdout=open(out, "wb"), stderr=open(err, "wb"), preexec_fn=no_core)
        p = Program(self, proc, out, err, label)
        self.programs.append(p)
        return p

    @property
    def program(self):
        return self.programs[0]

    @property
    def app(self):
        """The first program's accessible tree."""
        if self._app is None:
            from .a11y import App
            self._app = App(self.program.pid, os.path.basename(self.program_path))
        return self._app

    def wait_window(self, title="Quenmar", timeout=20):
        """Waits until the window is mapped on the screen and visible on the accessibility bus."""
        wid = self.display.wait_window(title, timeout)
        self.app.window(title, timeout)
        return wid

    def close_window(self, title="Quenmar"):
        wid = self.display.wait_window(title, 5)
        protocols = self.display.wm_protocols(wid)
        assert "WM_DELETE_WINDOW" in protocols, f"window takes no WM_DELETE_WINDOW: {protocols}"
        self.step(f"WM_DELETE_WINDOW to window {wid:#x}")
        self.display.send_delete_window(wid)

    def text_log(self):
        from .a11y import TextLog
        return TextLog(self.program.owns)

    # -- another application: a link the user drags onto the window ------------------------------
    def drop_link(self, url, onto="Quenmar", at=None, timeout=15):
        """Drags `url` from a small window of another application onto the window `onto`
        (at its middle, or at `at` = (x, y) inside it) and drops it there."""
        if self._source is None:
            x = max(0, int(self.opt.screen.split("x")[0]) - 340)
            proc = self.procs.start("link-source", [desktop.PYTHON, os.path.join(HERE, "link_source.py"),
                                                    str(x), "40"],
                                    env=self.desktop_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=open(os.path.join(self.logs, "link-source.stderr"), "ab"),
                                    text=True, bufsize=1)
            lines = queue.Queue()
            threading.Thread(target=lambda: [lines.put(l.strip()) for l in proc.stdout], daemon=True).start()
            self._source = (proc, lines)
            self._expect_line("ready", timeout)
        proc, lines = self._source
        proc.stdin.write(url + "\n")
        proc.stdin.flush()
        self._expect_line("url " + url, timeout)
        src = self.display.wait_window("e2e link source", timeout)
        sx, sy, sw, sh = self.display.geometry(src)
        wid = self.display.wait_window(onto, timeout)
        wx, wy, ww, wh = self.display.geometry(wid)
        tx, ty = (wx + at[0], wy + at[1]) if at else (wx + ww // 2, wy + wh // 2)
        x0, y0 = sx + sw // 2, sy + sh // 2
        self.step(f"drag {url} from ({x0},{y0}) to ({tx},{ty})")
        d = self.display
        d.mouse("mousemove", "--sync", str(x0), str(y0))
        d.mouse("mousedown", "1")
        for i in range(1, 21):
            d.mouse("mousemove", str(x0 + (tx - x0) * i // 20), str(y0 + (ty - y0) * i // 20))
            time.sleep(0.03)
        time.sleep(0.3)
        d.mouse("mousemove", str(tx + 1), str(ty + 1))
        time.sleep(0.3)
        d.mouse("mouseup", "1")
        end = self._expect_line("end", timeout, prefix=True)
        failed = [l for l in end if l == "end failed"]
        assert not failed, f"the window did not accept the dropped link {url}"

    def _expect_line(self, want, timeout, prefix=False):
        proc, lines = self._source
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"link source: no {want!r} within {timeout}s (saw {seen})")
            try:
                line = lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                if proc.poll() is not None:
                    raise RuntimeError(f"link source ended ({proc.returncode}); see link-source.stderr")
                continue
            seen.append(line)
            if line == want or (prefix and line.startswith(want) and line != "end failed"):
                return seen

    # -- end -----------------------------------------------------------------------------------
    def save_failure(self, exc_text):
        self.log("FAILED:\n" + exc_text)
        try:
            if hasattr(self, "display"):
                self.display.screenshot(os.path.join(self.artifacts, "screenshot.png"))
        except Exception as e:
            self.log(f"screenshot failed: {e!r}")
        try:
            if self._app is not None and self.program.running:
                with open(os.path.join(self.artifacts, "accessible-tree.txt"), "w") as f:
                    f.write(self._app.dump())
        except Exception as e:
            self.log(f"accessible tree dump failed: {e!r}")
        try:
            if hasattr(self, "portal"):
                with open(os.path.join(self.artifacts, "portal.json"), "w") as f:
                    json.dump(self.portal.dump(), f, indent=1, ensure_ascii=False)
        except Exception as e:
            self.log(f"portal dump failed: {e!r}")
        for name, mock in getattr(self, "mocks", {}).items():
            try:
                with open(os.path.join(self.artifacts, f"calls-{name}.json"), "w") as f:
                    json.dump(mock.calls(), f, indent=1, ensure_ascii=False, default=str)
            except Exception as e:
                self.log(f"{name} calls dump failed: {e!r}")

    def teardown(self):
        self.step("teardown")
        if self._source is not None:
            try:
                self._source[0].stdin.close()
            except Exception:
                pass
        if hasattr(self, "portal"):
            self.portal.stop()
        self.procs.stop_all()
        self.procs.stop_strays()
        # logs (program stderr among them) are kept for every run; they are small
        if hasattr(self, "logs"):
            for f in os.listdir(self.logs):
                shutil.copy(os.path.join(self.logs, f), os.path.join(self.artifacts, f))
        if hasattr(self, "work") and not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        self._log.close()


def run(name, fn, options, program, artifacts, tls_dir, keep=False):
    """Runs one scenario inside the namespaces; returns the process exit status."""
    s = Scenario(name, program, artifacts, options, tls_dir, keep)
    status = 1

    bound = limit(options.timeout)

    def watchdog(signum, _frame):
        raise Timeout(f"scenario {name} exceeded its {bound:g}s")

    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(int(bound))
    try:
        s.setup()
        fn(s)
        status = 0
        s.step("PASSED")
    except BaseException as exc:
        signal.alarm(0)
        text = traceback.format_exc()
        s.save_failure(text)
        print(f"e2e {name}: FAILED: {exc}", flush=True)
        print(text, flush=True)
    finally:
        signal.alarm(0)
        try:
            s.teardown()
        except Exception:
            traceback.print_exc()
    if status == 0:
        print(f"e2e {name}: passed in {time.monotonic() - s.started_at:.1f}s", flush=True)
    else:
        for p in s.programs:
            try:
                err = p.stderr()
                print(f"--- {p.label} stderr (last 3000 chars) ---\n{err[-3000:]}", flush=True)
            except Exception:
                pass
        print(f"e2e {name}: artifacts in {artifacts}", flush=True)
    return status
