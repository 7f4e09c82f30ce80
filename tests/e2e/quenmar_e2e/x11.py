"""X11 helpers: find windows, close them as a window manager does, keys, screenshots."""
import ctypes
import ctypes.util
import subprocess

from .procs import wait_until
from .timing import limit

_x = None


def _xlib():
    global _x
    if _x is None:
        _x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        _x.XOpenDisplay.restype = ctypes.c_void_p
        _x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        _x.XInternAtom.restype = ctypes.c_ulong
        _x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        _x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        _x.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                       ctypes.POINTER(ctypes.c_int)]
        _x.XFree.argtypes = [ctypes.c_void_p]
        _x.XFlush.argtypes = [ctypes.c_void_p]
        _x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        _x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return _x


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33


class Display:
    def __init__(self, name):
        self.name = name

    def _xdotool(self, *args, timeout=10, check=True):
        r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=limit(timeout),
                           env={"DISPLAY": self.name, "PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {r.stderr.strip() or r.returncode}")
        return r.stdout

    def windows(self, title, visible=True):
        """Ids of the windows whose title is exactly `title`."""
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{title}$"]
        out = self._xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, timeout=20):
        return wait_until(f"a window titled {title!r}", lambda: (self.windows(title) or [None])[0], timeout)

    def title(self, wid):
        return self._xdotool("getwindowname", str(wid)).rstrip("\n")

    def geometry(self, wid):
        """(x, y, width, height) on the screen."""
        vals = {}
        for line in self._xdotool("getwindowgeometry", "--shell", str(wid)).splitlines():
            k, _, v = line.partition("=")
            vals[k] = int(v)
        return vals["X"], vals["Y"], vals["WIDTH"], vals["HEIGHT"]

    def _open(self):
        x = _xlib()
        dpy = x.XOpenDisplay(self.name.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.name}")
        return x, dpy

    def wm_protocols(self, wid):
        x, dpy = self._open()
        try:
            atoms = ctypes.POINTER(ctypes.c_ulong)()
            n = ctypes.c_int()
            names = []
            if x.XGetWMProtocols(dpy, wid, ctypes.byref(atoms), ctypes.byref(n)):
                x.XGetAtomName.restype = ctypes.c_void_p
                x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
                for i in range(n.value):
                    p = x.XGetAtomName(dpy, atoms[i])
                    names.append(ctypes.string_at(p).decode())
                    x.XFree(p)
                x.XFree(atoms)
            return names
        finally:
            x.XCloseDisplay(dpy)

    def send_delete_window(self, wid):
        """What a window manager sends when the user clicks the close button."""
        x, dpy = self._open()
        try:
            ev = _XEvent()
            ev.xclient.type = _CLIENT_MESSAGE
            ev.xclient.window = wid
            ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            ev.xclient.format = 32
            ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            ev.xclient.data[1] = 0  # CurrentTime
            if not x.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev)):
                raise RuntimeError("XSendEvent failed")
            x.XSync(dpy, 0)
        finally:
            x.XCloseDisplay(dpy)

    def stacking(self):
        """The root window's children, lowest first. With no window manager the toplevel windows
        are the root's own children, so this is the order in which they are stacked."""
        x, dpy = self._open()
        try:
            x.XDefaultRootWindow.restype = ctypes.c_ulong
            x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x.XQueryTree(dpy, x.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                                ctypes.byref(kids), ctypes.byref(n)):
                raise RuntimeError("XQueryTree failed")
            out = [kids[i] for i in range(n.value)]
            if kids:
                x.XFree(kids)
            return out
        finally:
            x.XCloseDisplay(dpy)

    def above(self, wid, other):
        """Whether window `wid` is stacked above window `other`."""
        order = self.stacking()
        return order.index(wid) > order.index(other)

    def focused(self):
        """The window that has the keyboard focus."""
        out = self._xdotool("getwindowfocus", "-f", check=False).strip()
        return int(out) if out.isdigit() else None

    def focus(self, wid):
        # No window manager runs, so the harness gives the focus itself, as a click would.
        self._xdotool("windowfocus", "--sync", str(wid), check=False)

    def key(self, *keys, wid=None):
        if wid is not None:
            self.focus(wid)
        self._xdotool("key", "--delay", "50", *keys)

    def type(self, text, wid=None):
        if wid is not None:
            self.focus(wid)
        self._xdotool("type", "--delay", "30", text)

    def mouse(self, *args):
        self._xdotool(*args)

    def screenshot(self, path, timeout=20):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], timeout=limit(timeout),
                       capture_output=True, stdin=subprocess.DEVNULL, check=True)

    def pixels(self, x, y, w=1, h=1, timeout=20):
        """RGB triples of a screen area, row by row."""
        r = subprocess.run(["import", "-display", self.name, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                            "-depth", "8", "rgb:-"], timeout=limit(timeout), capture_output=True,
                           stdin=subprocess.DEVNULL, check=True)
        data = r.stdout
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def pixel(self, x, y):
        return self.pixels(x, y)[0]


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))
