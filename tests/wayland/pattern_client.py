#!/usr/bin/python3
"""A Wayland client for the tests: a fullscreen window in four coloured quadrants that
reports, one JSON line each on stdout, when it is shown and every input it gets."""
import json
import os
import sys

os.environ["NO_AT_BRIDGE"] = "1"  # no accessibility bus in the test session
import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

# Top left, top right, bottom left, bottom right.
QUADRANTS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)]


def report(**fields):
    print(json.dumps(fields, ensure_ascii=False), flush=True)


class PatternWindow(Gtk.Window):
    def __init__(self):
        super().__init__(title="pattern")
        self.shown = False
        area = Gtk.DrawingArea()
        area.connect("draw", self.on_draw)
        self.add(area)
        self.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK
                        | Gdk.EventMask.KEY_PRESS_MASK)
        self.connect("button-press-event", self.on_button)
        self.connect("scroll-event", self.on_scroll)
        self.connect("key-press-event", self.on_key)
        self.connect("destroy", Gtk.main_quit)
        self.fullscreen()

    def on_draw(self, widget, cr):
        w, h = widget.get_allocated_width(), widget.get_allocated_height()
        for i, (r, g, b) in enumerate(QUADRANTS):
            cr.set_source_rgb(r, g, b)
            cr.rectangle((i % 2) * w / 2, (i // 2) * h / 2, w / 2, h / 2)
            cr.fill()
        if not self.shown:
            self.shown = True
            report(event="ready", width=w, height=h)
        return True

    def on_button(self, _widget, event):
        if event.type == Gdk.EventType.BUTTON_PRESS:
            report(event="button", button=event.button, x=round(event.x), y=round(event.y))
        return True

    def on_scroll(self, _widget, event):
        names = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down"}
        ok, direction = event.get_scroll_direction()
        if ok and direction in names:
            report(event="scroll", direction=names[direction])
        return True

    def on_key(self, _widget, event):
        name = Gdk.keyval_name(event.keyval)
        control = bool(event.state & Gdk.ModifierType.CONTROL_MASK)
        if control and name == "v":
            clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
            clipboard.request_text(lambda _c, text: report(event="paste", text=text))
        elif name not in ("Control_L", "Shift_L"):
            code = Gdk.keyval_to_unicode(event.keyval)
            report(event="key", name=name, text=chr(code) if code else "")
        return True


if __name__ == "__main__":
    PatternWindow().show_all()
    Gtk.main()
    sys.exit(0)
