"""Reads one role's Lumora through the accessibility bus of that role's D-Bus session.

The AT-SPI library binds to one session bus per process, so each role gets a driver of its
own: it reads one JSON request a line on stdin and answers one JSON line on stdout.

  {"op": "find", "pid": N, "name": "code-field"}  -> {"found": [{x, y, w, h, role, name,
                                                       description, text, showing}, ...]}
  {"op": "names", "pid": N}                        -> {"names": [every accessible name]}
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(node, depth=0):
    # Qt's trees are a few hundred nodes deep at most; a cap keeps a broken tree finite.
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def describe(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    text = ""
    if node.get_text_iface() is not None:
        text = Atspi.Text.get_text(node, 0, -1) or ""
    states = node.get_state_set()
    return {
        "x": box.x, "y": box.y, "w": box.width, "h": box.height,
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "description": node.get_description() or "",
        "text": text,
        "showing": states.contains(Atspi.StateType.SHOWING),
        "enabled": states.contains(Atspi.StateType.ENABLED),
    }


def answer(request):
    app = application(request["pid"])
    if app is None:
        return {"found": [], "names": [], "app": False}
    if request["op"] == "names":
        return {"names": [n.get_name() for n in walk(app) if n.get_name()], "app": True}
    found = []
    for node in walk(app):
        try:
            if node.get_name() == request["name"]:
                found.append(describe(node))
        except gi.repository.GLib.Error:
            continue
    return {"found": found, "app": True}


def main():
    Atspi.init()
    for line in sys.stdin:
        try:
            reply = answer(json.loads(line))
        except Exception as error:  # a vanishing window must not end the driver
            reply = {"error": str(error), "found": [], "names": []}
        sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
