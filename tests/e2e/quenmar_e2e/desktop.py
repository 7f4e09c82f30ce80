"""The desktop a scenario's program meets: an X server, a session bus, the accessibility bus and
python-dbusmock stand-ins for the notification service, the file manager and the desktop portal."""
import json
import os
import select
import subprocess

import dbus

from .procs import Timeout, wait_until
from .timing import limit

MOCK_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mocks")
PYTHON = "/usr/bin/python3"


def _read_display(r, p, name, timeout, log_path):
    """The display number an X server started with -displayfd writes to the pipe `r`."""
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], limit(timeout))
        if not ready:
            raise Timeout(f"{name} did not report its display within {limit(timeout):g}s")
        chunk = os.read(r, 64)
        if not chunk:
            raise RuntimeError(f"{name} ended early (status {p.poll()}); see {log_path}")
        data += chunk
    return ":" + data.decode().strip()


def start_xvfb(procs, log_path, size="1920x1080x24", timeout=15):
    r, w = os.pipe()
    try:
        p = procs.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", size,
                                 "-nolisten", "tcp", "-noreset"],
                        pass_fds=(w,), stdout=open(log_path, "ab"), stderr=subprocess.STDOUT)
        os.close(w)
        w = None
        return _read_display(r, p, "Xvfb", timeout, log_path)
    finally:
        os.close(r)
        if w is not None:
            os.close(w)


XORG_DUMMY_CONF = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {width} {height}
  EndSubSection
EndSection
"""


def start_xorg_monitors(procs, workdir, log_path, monitors, timeout=20):
    """An X server whose one screen holds several monitors side by side, as GDK sees them: Xorg
    with the dummy driver (its outputs DUMMY0, DUMMY1, ... are RandR outputs, which Xvfb's single
    output cannot give), each output given a monitor's mode and placed right of the one before.
    monitors: sizes "WxH"; returns the display name."""
    sizes = [tuple(int(v) for v in m.split("x")) for m in monitors]
    conf = os.path.join(workdir, "xorg-dummy.conf")
    with open(conf, "w") as f:
        f.write(XORG_DUMMY_CONF.format(width=sum(w for w, _ in sizes), height=max(h for _, h in sizes)))
    r, w = os.pipe()
    try:
        p = procs.start("Xorg", ["Xorg", "-displayfd", str(w), "-config", conf,
                                 "-configdir", os.path.join(workdir, "no-xorg.conf.d"),
                                 "-logfile", log_path + ".xorg", "-noreset", "-nolisten", "tcp",
                                 "-sharevts", "-novtswitch"],
                        pass_fds=(w,), stdout=open(log_path, "ab"), stderr=subprocess.STDOUT)
        os.close(w)
        w = None
        display = _read_display(r, p, "Xorg", timeout, log_path + ".xorg")
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    env = {"DISPLAY": display, "PATH": "/usr/bin:/bin"}
    args, x = [], 0
    for width, height in sorted(set(sizes)):
        # CVT-like timings; the dummy driver takes any its clock allows
        procs.run(["xrandr", "--newmode", f"q{width}x{height}", "148.50", str(width), str(width + 88),
                   str(width + 132), str(width + 280), str(height), str(height + 4), str(height + 9),
                   str(height + 45)], 10, env=env)
    for i, (width, height) in enumerate(sizes):
        procs.run(["xrandr", "--addmode", f"DUMMY{i}", f"q{width}x{height}"], 10, env=env)
        args += ["--output", f"DUMMY{i}", "--mode", f"q{width}x{height}", "--pos", f"{x}x0"]
        x += width
    procs.run(["xrandr", *args], 10, env=env)
    listed = procs.run(["xrandr", "--listmonitors"], 10, env=env).stdout
    procs.log("xrandr --listmonitors:\n" + listed)
    if not listed.startswith(f"Monitors: {len(sizes)}\n"):
        raise RuntimeError(f"Xorg's dummy driver did not take the monitors {monitors}: {listed}")
    return display


SESSION_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{servicedir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_session_bus(procs, runtime_dir, workdir, env, log_path, timeout=10):
    """A private dbus-daemon; only services the harness puts into its own service folder activate."""
    servicedir = os.path.join(workdir, "dbus-services")
    os.makedirs(servicedir, exist_ok=True)
    socket = os.path.join(runtime_dir, "bus")
    conf = os.path.join(workdir, "session.conf")
    with open(conf, "w") as f:
        f.write(SESSION_CONF.format(socket=socket, servicedir=servicedir))
    procs.start("dbus-daemon", ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={conf}"],
                env=env, stdout=open(log_path, "ab"), stderr=subprocess.STDOUT)
    wait_until("the session bus socket", lambda: os.path.exists(socket), timeout)
    address = f"unix:path={socket}"
    bus = wait_until("a connection to the session bus", lambda: dbus.bus.BusConnection(address), timeout)
    return address, bus


def wait_for_name(bus, name, timeout=10):
    wait_until(f"{name} on the session bus", lambda: bus.name_has_owner(name), timeout)


def start_atspi(procs, bus, env, log_path, timeout=15):
    """The accessibility bus; marks accessibility as enabled, as a screen-reader user's desktop does."""
    procs.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                env=env, stdout=open(log_path, "ab"), stderr=subprocess.STDOUT)
    wait_for_name(bus, "org.a11y.Bus", timeout)
    props = dbus.Interface(bus.get_object("org.a11y.Bus", "/org/a11y/bus"),
                           "org.freedesktop.DBus.Properties")
    props.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(True), timeout=limit(timeout))
    address = str(dbus.Interface(bus.get_object("org.a11y.Bus", "/org/a11y/bus"),
                                 "org.a11y.Bus").GetAddress(timeout=limit(timeout)))
    return address


class Mock:
    """A dbusmock service on the session bus; `calls()` reads the calls it has received."""

    def __init__(self, procs, bus, env, name, bus_name, path, template, parameters, log_path, timeout=15):
        self.name, self.bus, self.bus_name, self.path = name, bus, bus_name, path
        argv = [PYTHON, "-m", "dbusmock", "--session", "-t", template, "-l", log_path]
        if parameters:
            argv += ["-p", json.dumps(parameters)]
        self.proc = procs.start(name, argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(log_path + ".stderr", "ab"))
        wait_for_name(bus, bus_name, timeout)

    def _obj(self):
        return self.bus.get_object(self.bus_name, self.path)

    def calls(self, method=None):
        """[(method, [args...])], oldest first."""
        mock = dbus.Interface(self._obj(), "org.freedesktop.DBus.Mock")
        if method is None:
            return [(str(m), [_plain(a) for a in args]) for _t, m, args in mock.GetCalls(timeout=limit(10))]
        return [(method, [_plain(a) for a in args]) for _t, args in mock.GetMethodCalls(method, timeout=limit(10))]

    def wait_call(self, method, timeout=10, pred=lambda args: True):
        return wait_until(f"a {method} call to {self.bus_name}",
                          lambda: next((a for m, a in self.calls(method) if pred(a)), None), timeout)

    def interface(self, name):
        return dbus.Interface(self._obj(), name)


class PortalMock(Mock):
    FD_METHODS = ("OpenURI", "OpenFile", "OpenDirectory")
    SETTINGS_METHODS = ("Read", "ReadOne", "ReadAll")

    def set_color_scheme(self, value):
        """Changes the desktop's preference (0 none, 1 dark, 2 light) and emits SettingChanged."""
        self.change_setting("org.freedesktop.appearance", "color-scheme", dbus.UInt32(value))

    def change_setting(self, namespace, key, value):
        """Changes any setting (a dbus-typed value) and emits SettingChanged for it."""
        self.interface("e2e.Control").Change(namespace, key, value, timeout=limit(10))

    def calls(self, method=None):
        # The OpenURI calls come from the template's own record (with the paths their fds name);
        # the mock's call log cannot send those fds back.
        out = []
        for m in ([method] if method else self.SETTINGS_METHODS):
            if m not in self.FD_METHODS:
                out += super().calls(m)
        if method is None or method in self.FD_METHODS:
            own = json.loads(str(self.interface("e2e.Control").Calls(timeout=limit(10))))
            out += [(c["method"], c) for c in own if method is None or c["method"] == method]
        return out


def _plain(v):
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [_plain(x) for x in v]
    if isinstance(v, (dbus.Dictionary, dict)):
        return {_plain(k): _plain(x) for k, x in v.items()}
    return v


def start_mocks(procs, bus, env, logdir, which, color_scheme, settings_version=2):
    mocks = {}
    if "notifications" in which:
        mocks["notifications"] = Mock(procs, bus, env, "mock-notifications", "org.freedesktop.Notifications",
                                      "/org/freedesktop/Notifications", "notification_daemon", None,
                                      os.path.join(logdir, "mock-notifications.log"))
    if "file_manager" in which:
        mocks["file_manager"] = Mock(procs, bus, env, "mock-file-manager", "org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1", os.path.join(MOCK_DIR, "file_manager.py"),
                                     None, os.path.join(logdir, "mock-file-manager.log"))
    if "portal" in which:
        mocks["portal"] = PortalMock(procs, bus, env, "mock-portal", "org.freedesktop.portal.Desktop",
                                     "/org/freedesktop/portal/desktop", os.path.join(MOCK_DIR, "desktop_portal.py"),
                                     {"color_scheme": color_scheme, "settings_version": settings_version},
                                     os.path.join(logdir, "mock-portal.log"))
    return mocks
