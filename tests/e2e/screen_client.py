"""A small X client on the device's display: paints a known pattern in a window of its own
and reports, one JSON line each on stdout, every click and every typed character it gets.

  python3 screen_client.py X Y WIDTH HEIGHT
"""
import json
import sys

from Xlib import X, XK, display as xdisplay

# Six saturated blocks in two rows, none near the program's own yellows and oranges: a
# video codec keeps their hues, and their order shows the picture is the right way round.
PATTERN = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)],
           [(0, 255, 255), (255, 0, 255), (128, 0, 255)]]


def character(keysym):
    if keysym >= 0x1000000:  # Unicode keysyms
        return chr(keysym - 0x1000000)
    if 0x20 <= keysym <= 0xFF:  # Latin-1 keysyms are their code points
        return chr(keysym)
    name = XK.keysym_to_string(keysym)
    return f"<{name or hex(keysym)}>"


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    d = xdisplay.Display()
    screen = d.screen()
    window = screen.root.create_window(
        x, y, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=screen.black_pixel, override_redirect=True,
        event_mask=X.ExposureMask | X.ButtonPressMask | X.KeyPressMask)
    window.set_wm_name("pattern")
    colormap = screen.default_colormap
    gcs = [[window.create_gc(foreground=colormap.alloc_color(r * 257, g * 257, b * 257).pixel)
            for (r, g, b) in row] for row in PATTERN]
    window.map()

    def paint():
        bw, bh = width // 3, height // 2
        for row, line in enumerate(gcs):
            for column, gc in enumerate(line):
                window.fill_rectangle(gc, column * bw, row * bh, bw, bh)
        d.flush()

    def say(event):
        sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
        sys.stdout.flush()

    d.sync()
    say({"ready": True})
    while True:
        e = d.next_event()
        if e.type == X.Expose:
            paint()
        elif e.type == X.MappingNotify:
            # The device types characters through keycodes it remaps on the fly.
            d.refresh_keyboard_mapping(e)
        elif e.type == X.ButtonPress:
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.flush()
            say({"click": [e.root_x, e.root_y], "button": e.detail})
        elif e.type == X.KeyPress:
            shifted = 1 if e.state & X.ShiftMask else 0
            keysym = d.keycode_to_keysym(e.detail, shifted) or d.keycode_to_keysym(e.detail, 0)
            if 0xFFE1 <= keysym <= 0xFFEE:  # Shift, Control, Alt and the like type nothing
                continue
            say({"key": character(keysym)})


if __name__ == "__main__":
    main()
