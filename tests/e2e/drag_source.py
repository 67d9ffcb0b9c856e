#!/usr/bin/python3
"""A window at the right of the test display that one can drag from.

  drag_source.py files PATH...   offers the files as a text/uri-list
  drag_source.py text TEXT       offers plain text only
Prints "ready" once the window is shown.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    kind, items = sys.argv[1], sys.argv[2:]
    window = Gtk.Window(title="drag-source")
    window.set_default_size(200, 200)
    window.move(1000, 100)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    if kind == "files":
        targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
    else:
        targets = [Gtk.TargetEntry.new("text/plain", 0, 1), Gtk.TargetEntry.new("UTF8_STRING", 0, 1)]
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.MOVE)

    def on_get(_widget, _context, selection, info, _time):
        if info == 0:
            selection.set_uris([GLib.filename_to_uri(p, None) for p in items])
        else:
            selection.set_text(" ".join(items), -1)

    box.connect("drag-data-get", on_get)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: print("ready", flush=True))
    Gtk.main()


if __name__ == "__main__":
    main()
