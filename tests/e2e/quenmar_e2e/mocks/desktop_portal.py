"""python-dbusmock template: the desktop portal's Settings and OpenURI interfaces.

Settings answers org.freedesktop.appearance color-scheme (parameter "color_scheme": 0 no preference,
1 dark, 2 light) and contrast (0). Parameter "settings_version": 2 (the default) has ReadOne, 1 is
an older portal with Read only. The test changes a setting with e2e.Control.Change, which also emits
SettingChanged. OpenURI calls carry file descriptors, which the mock's own call log cannot hand back
over the bus, so they are recorded here (with the path the descriptor points at) and read as JSON
with e2e.Control.Calls.
"""
import json
import os

import dbus

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.Settings"
SYSTEM_BUS = False

OPENURI = "org.freedesktop.portal.OpenURI"
CONTROL = "e2e.Control"


def _not_found():
    return dbus.exceptions.DBusException("Requested setting not found",
                                         name="org.freedesktop.portal.Error.NotFound")


def _lookup(self, namespace, key):
    ns = self.e2e_settings.get(str(namespace), {})
    if str(key) not in ns:
        raise _not_found()
    return ns[str(key)]


def _read(self, namespace, key):
    v = _lookup(self, namespace, key)
    return type(v)(v, variant_level=2)  # the old call wraps the value in one more variant


def _read_one(self, namespace, key):
    return _lookup(self, namespace, key)


def _matches(name, patterns):
    return not patterns or any(name == p or (p.endswith("*") and name.startswith(p[:-1]))
                               for p in map(str, patterns))


def _read_all(self, patterns):
    return dbus.Dictionary({n: dbus.Dictionary(v, signature="sv")
                            for n, v in self.e2e_settings.items() if _matches(n, patterns)},
                           signature="sa{sv}")


def _fd_path(fd):
    try:
        n = fd.take()
        try:
            return os.readlink(f"/proc/self/fd/{n}")
        finally:
            os.close(n)
    except Exception as exc:  # recorded, never raised back to the caller
        return f"<unreadable fd: {exc}>"


def _recorder(method, what):
    def call(self, parent_window, target, options):
        self.e2e_calls.append({"method": method, "parent_window": str(parent_window),
                               what: str(target) if what == "uri" else _fd_path(target),
                               "options": {str(k): str(v) for k, v in options.items()}})
        return dbus.ObjectPath(f"/org/freedesktop/portal/desktop/request/e2e/{len(self.e2e_calls)}")
    return call


def _change(self, namespace, key, value):
    self.e2e_settings.setdefault(str(namespace), {})[str(key)] = value
    self.EmitSignal(MAIN_IFACE, "SettingChanged", "ssv",
                    [namespace, key, type(value)(value, variant_level=1)])


def load(mock, parameters):
    mock.e2e_settings = {"org.freedesktop.appearance": {
        "color-scheme": dbus.UInt32(int(parameters.get("color_scheme", 0))), "contrast": dbus.UInt32(0)}}
    mock.e2e_calls = []
    version = int(parameters.get("settings_version", 2))
    mock.AddMethod(MAIN_IFACE, "Read", "ss", "v", _read)
    if version >= 2:
        mock.AddMethod(MAIN_IFACE, "ReadOne", "ss", "v", _read_one)
    mock.AddMethod(MAIN_IFACE, "ReadAll", "as", "a{sa{sv}}", _read_all)
    mock.AddProperty(MAIN_IFACE, "version", dbus.UInt32(version))
    mock.AddMethod(OPENURI, "OpenURI", "ssa{sv}", "o", _recorder("OpenURI", "uri"))
    mock.AddMethod(OPENURI, "OpenFile", "sha{sv}", "o", _recorder("OpenFile", "path"))
    mock.AddMethod(OPENURI, "OpenDirectory", "sha{sv}", "o", _recorder("OpenDirectory", "path"))
    mock.AddProperty(OPENURI, "version", dbus.UInt32(4))
    mock.AddMethod(CONTROL, "Change", "ssv", "", _change)
    mock.AddMethod(CONTROL, "Calls", "", "s", lambda self: json.dumps(self.e2e_calls))
