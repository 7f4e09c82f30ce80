"""Another application on the test desktop: a small GTK window from which the user drags a link.

Reads one address per line on stdin and offers it for dragging; prints "ready", "begin",
"end ok" or "end failed" lines on stdout so that the harness knows where a drag stands.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

X, Y, W, H = int(sys.argv[1]), int(sys.argv[2]), 300, 120
URI, TEXT = 1, 2
state = {"url": "about:blank"}


def say(line):
    print(line, flush=True)


def on_get(_w, _ctx, data, info, _time):
    if info == URI:
        data.set_uris([state["url"]])
    else:
        data.set_text(state["url"], -1)


def on_stdin(stream, _cond):
    line = stream.readline()
    if not line:
        Gtk.main_quit()
        return False
    state["url"] = line.strip()
    label.set_text(state["url"])
    say("url " + state["url"])
    return True


win = Gtk.Window(title="e2e link source")
win.set_default_size(W, H)
win.move(X, Y)
box = Gtk.EventBox()
label = Gtk.Label(label=state["url"])
box.add(label)
win.add(box)
targets = [Gtk.TargetEntry.new("text/uri-list", 0, URI),
           Gtk.TargetEntry.new("_NETSCAPE_URL", 0, TEXT),
           Gtk.TargetEntry.new("text/plain;charset=utf-8", 0, TEXT),
           Gtk.TargetEntry.new("UTF8_STRING", 0, TEXT)]
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.connect("drag-data-get", on_get)
box.connect("drag-begin", lambda *a: say("begin"))
box.connect("drag-failed", lambda *a: (say("end failed"), False)[1])
box.connect("drag-end", lambda *a: say("end"))
win.connect("map-event", lambda *a: (say("ready"), False)[1])
win.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
win.show_all()
Gtk.main()
