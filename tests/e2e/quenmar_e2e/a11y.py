"""Reading the program through the accessibility bus, as a screen reader does (pyatspi).

Import only after the scenario has set DISPLAY and DBUS_SESSION_BUS_ADDRESS in os.environ.
"""
import dataclasses
import time

import pyatspi
from gi.repository import Atspi, GLib

from .procs import Timeout
from .timing import limit, limit_ms

Atspi.set_timeout(limit_ms(5000), limit_ms(15000))


@dataclasses.dataclass
class Node:
    role: str
    name: str
    text: str
    depth: int
    acc: object = dataclasses.field(repr=False)

    @property
    def label(self):
        return self.name or self.text


def pump(seconds=0.0):
    """Lets the accessibility library deliver events for up to `seconds`."""
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while ctx.iteration(False):
            pass
        if time.monotonic() >= deadline:
            return
        time.sleep(0.01)


def wait(what, fn, timeout, interval=0.05):
    timeout = limit(timeout)
    deadline = time.monotonic() + timeout
    last = None
    while True:
        pump()
        try:
            v = fn()
            if v:
                return v
        except Exception as exc:  # objects come and go while a page loads
            last = exc
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout:g}s waiting for {what}"
                          + (f" (last error: {last!r})" if last else ""))
        time.sleep(interval)


def text_of(acc):
    try:
        # One call: a separate characterCount may belong to the text before a change.
        return acc.queryText().getText(0, -1) or ""
    except (NotImplementedError, Exception):
        return ""


def attributes(acc):
    try:
        return dict(acc.get_attributes() or {})
    except Exception:
        return {}


def extents(acc):
    """(x, y, width, height) on the screen."""
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def walk(root, max_nodes=5000, max_depth=60):
    out, stack = [], [(root, 0)]
    while stack and len(out) < max_nodes:
        acc, depth = stack.pop()
        try:
            role = acc.getRoleName()
            name = acc.name or ""
            n = acc.childCount
        except Exception:
            continue
        out.append(Node(role, name, text_of(acc), depth, acc))
        if depth < max_depth:
            kids = []
            for i in range(n):
                try:
                    c = acc.getChildAtIndex(i)
                except Exception:
                    c = None
                if c is not None:
                    kids.append((c, depth + 1))
            stack.extend(reversed(kids))
    return out


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    for i in range(desktop.childCount):
        try:
            a = desktop.getChildAtIndex(i)
            if a is not None:
                apps.append(a)
        except Exception:
            pass
    return apps


def find_application(pid=None, name=None):
    for a in applications():
        try:
            if (pid is not None and a.get_process_id() == pid) or (name is not None and a.name == name):
                return a
        except Exception:
            pass
    return None


class App:
    """The accessible tree of one running program."""

    def __init__(self, pid, name):
        self.pid, self.name = pid, name

    def root(self, timeout=20):
        return wait(f"the application {self.name} on the accessibility bus",
                    lambda: find_application(self.pid, self.name), timeout)

    def windows(self):
        r = find_application(self.pid, self.name)
        if r is None:
            return []
        return [c for c in (r.getChildAtIndex(i) for i in range(r.childCount)) if c is not None]

    def window(self, title, timeout=20):
        return wait(f"an accessible window titled {title!r}",
                    lambda: next((w for w in self.windows() if w.name == title), None), timeout)

    def nodes(self, title=None):
        out = []
        for w in self.windows():
            if title is None or w.name == title:
                out += walk(w)
        return out

    def find(self, pred, what, timeout=10, title=None):
        return wait(what, lambda: next((n for n in self.nodes(title) if pred(n)), None), timeout)

    def headings(self, title=None):
        return [n.label for n in self.nodes(title) if n.role == "heading"]

    def buttons(self, title=None):
        return [n.label for n in self.nodes(title) if n.role in ("push button", "toggle button")]

    def texts(self, title=None):
        """Every non-empty text or name in the tree, in document order."""
        return [n.text or n.name for n in self.nodes(title) if (n.text or n.name)]

    def wait_heading(self, text, timeout=10):
        return self.find(lambda n: n.role == "heading" and n.label.strip() == text,
                         f"a heading {text!r}", timeout)

    def wait_button(self, label, timeout=10):
        return self.find(lambda n: n.role == "push button" and n.label.strip() == label,
                         f"a button {label!r}", timeout)

    def wait_text(self, text, timeout=10, exact=True):
        match = (lambda t: t.strip() == text) if exact else (lambda t: text in t)
        return self.find(lambda n: match(n.text) or match(n.name), f"the text {text!r}", timeout)

    def press(self, label, timeout=10):
        """Runs the button's own accessible action ("press" or "click")."""
        node = self.wait_button(label, timeout)
        action = node.acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("press", "click", "activate"):
            if wanted in names:
                return action.doAction(names.index(wanted))
        if names:
            return action.doAction(0)
        raise AssertionError(f"button {label!r} has no accessible action")

    def live_region(self, timeout=10):
        """The first element announced to screen readers on change (aria-live)."""
        return self.find(lambda n: "live" in attributes(n.acc) or "container-live" in attributes(n.acc),
                         "a live region", timeout)

    def watch_text(self, node, until, timeout, interval=0.02, refind=None):
        """Polls the text of `node` until `until(texts seen so far)` holds; returns those texts
        (each change once, in order). `refind` gives a fresh node when the old one goes away."""
        seen = []
        timeout = limit(timeout)
        deadline = time.monotonic() + timeout
        while True:
            try:
                t = text_of(node.acc) or node.acc.name or ""
            except Exception:
                t = None
                if refind:
                    try:
                        node = refind()
                    except Exception:
                        pass
            if t is not None and (not seen or seen[-1] != t):
                seen.append(t)
            if until(seen):
                return seen
            if time.monotonic() >= deadline:
                raise Timeout(f"timed out after {timeout:g}s; the text went through {seen}")
            time.sleep(interval)

    def dump(self):
        lines = []
        for w in self.windows():
            for n in walk(w):
                text = f" text={n.text!r}" if n.text and n.text != n.name else ""
                attrs = attributes(n.acc)
                extra = f" {attrs}" if attrs and n.depth > 2 else ""
                lines.append(f"{'  ' * n.depth}[{n.role}] {n.name!r}{text}{extra}")
        return "\n".join(lines)


class TextLog:
    """Records every text the program's accessible objects show while it runs, so a status line
    that changes quickly can be checked afterwards for each text it went through."""

    EVENTS = ("object:text-changed:insert", "object:property-change:accessible-name",
              "object:text-changed:delete")

    def __init__(self, is_ours):
        """is_ours(pid): whether a process belongs to the program (its web process does too)."""
        self.is_ours = is_ours
        self.seen = []  # (time, role, text)
        pyatspi.Registry.registerEventListener(self._on_event, *self.EVENTS)

    def close(self):
        try:
            pyatspi.Registry.deregisterEventListener(self._on_event, *self.EVENTS)
        except Exception:
            pass

    def _on_event(self, event):
        try:
            src = event.source
            if not self.is_ours(src.get_process_id()):
                return
            text = text_of(src) or (src.name or "")
            self.seen.append((time.monotonic(), src.getRoleName(), text))
        except Exception:
            pass

    def note(self, texts):
        now = time.monotonic()
        for t in texts:
            if not self.seen or self.seen[-1][2] != t:
                self.seen.append((now, "poll", t))

    def sequence(self):
        out = []
        for _t, _role, text in self.seen:
            if not out or out[-1] != text:
                out.append(text)
        return out
