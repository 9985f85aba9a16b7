"""What the end-to-end session needs around two Lumora programs: displays, D-Bus sessions
with keyrings, a system bus with logind from python3-dbusmock, the broker, coturn, input on a display, screenshots and waiting with a limit.
Every process started here is ended by Rig.close, in reverse order of starting."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import zlib

import dbus
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))


class StepFailed(Exception):
    pass


class Skipped(Exception):
    pass


def wait_for(what, probe, limit=20.0, every=0.25):
    """probe() until it returns something true; fails naming what was awaited (what may be
    a function, to describe the last state seen)."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
            raise StepFailed(f"gave up after {limit:.0f} s waiting for {what}")
        time.sleep(every)


class Rig:
    def __init__(self, scratch):
        self.scratch = scratch
        self._processes = []  # (name, Popen), ended in reverse order

    def start(self, name, argv, env=None, log=None, **kw):
        out = open(log, "ab") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env, stdout=kw.pop("stdout", out), stderr=out,
                             stdin=kw.pop("stdin", subprocess.DEVNULL), **kw)
        self._processes.append((name, p))
        return p

    def end(self, process, grace=5.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self._processes = [(n, p) for (n, p) in self._processes if p is not process]

    def close(self):
        for _, p in reversed(list(self._processes)):
            self.end(p)

    def xvfb(self, name):
        """A display of its own; Xvfb picks a free number and names it on a pipe."""
        read, write = os.pipe()
        self.start(f"Xvfb {name}", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                                    "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                   log=os.path.join(self.scratch, f"xvfb-{name}.log"), pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise StepFailed(f"Xvfb for the {name} did not start")
        return ":" + number.decode().strip()


class Role:
    """One Lumora user: a display, a home, a D-Bus session with an unlocked keyring, a
    system bus whose logind (dbusmock's) knows the user's session "e2e" and logs what it is
    asked, the accessibility driver on that session, and the program itself when started."""

    def __init__(self, rig, name, display, lumora, config):
        self.rig, self.name, self.display = rig, name, display
        self.lumora, self.config = lumora, config
        base = os.path.join(rig.scratch, name)
        self.home = os.path.join(base, "home")
        self.log = os.path.join(base, "lumora.log")
        runtime = os.path.join(base, "run")
        stubs = os.path.join(base, "bin")
        for d in (self.home, runtime, stubs):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "GNOME_KEYRING", "QT_QPA", "AT_SPI"))}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime, DISPLAY=display,
                   PATH=stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   XDG_SESSION_ID="e2e")
        env["DBUS_SESSION_BUS_ADDRESS"] = self._bus(f"dbus {name}", env, base, "dbus.log")
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self._bus(f"system bus {name}", env, base,
                                                   "system-bus.log")
        self.logind_log = os.path.join(base, "logind.log")
        self._logind(env)
        keyring = rig.start(f"keyring {name}", ["gnome-keyring-daemon", "--foreground",
                                                "--unlock", "--components=secrets"],
                            env=env, stdin=subprocess.PIPE,
                            log=os.path.join(base, "keyring.log"))
        # The password only guards this throw-away home.
        keyring.stdin.write(b"lumora-e2e")
        keyring.stdin.close()
        self.env = env
        self.driver = rig.start(f"a11y {name}", [sys.executable,
                                                os.path.join(HERE, "atspi_driver.py")],
                                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                log=os.path.join(base, "driver.log"))
        self.x = xdisplay.Display(display)
        self.program = None
        self._clicked = False

    def _bus(self, label, env, base, log):
        bus = self.rig.start(label, ["dbus-daemon", "--session", "--nofork",
                                     "--print-address=1"],
                             env=env, stdout=subprocess.PIPE, log=os.path.join(base, log))
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise StepFailed(f"no {label}")
        return address

    def _logind(self, env):
        """dbusmock's logind on the role's system bus, with the user's session "e2e"."""
        self.rig.start(f"logind {self.name}", [sys.executable, "-m", "dbusmock", "--template",
                                               "logind", "-l", self.logind_log],
                       env=env, log=self.logind_log + ".out")
        bus = dbus.bus.BusConnection(env["DBUS_SYSTEM_BUS_ADDRESS"])
        wait_for(f"logind on the {self.name}'s system bus",
                 lambda: bus.name_has_owner("org.freedesktop.login1"), 15)
        bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1").AddSession(
            "e2e", "seat0", dbus.UInt32(os.getuid()), "e2e", True,
            dbus_interface="org.freedesktop.DBus.Mock")
        bus.close()

    def logind_calls(self):
        """The method calls logind got, as "Method args" lines."""
        try:
            with open(self.logind_log, encoding="utf-8", errors="replace") as f:
                return [line.split(" ", 1)[1].strip() for line in f if " " in line]
        except OSError:
            return []

    # The program.
    def start(self):
        self.program = self.rig.start(f"Lumora {self.name}",
                                      [self.lumora, "--config", self.config],
                                      env=self.env, log=self.log)
        self._clicked = False

    def kill(self):
        """Ends the program at once, as a power cut or a reboot does."""
        self.program.kill()
        self.program.wait()
        self.rig.end(self.program)

    def log_tail(self, lines=25):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    # Reading through accessibility.
    def _ask(self, request):
        request["pid"] = self.program.pid
        self.driver.stdin.write((json.dumps(request) + "\n").encode())
        self.driver.stdin.flush()
        line = self.driver.stdout.readline()
        if not line:
            raise StepFailed(f"the {self.name}'s accessibility driver ended")
        return json.loads(line)

    def find(self, name):
        """The accessible objects called name that are on screen."""
        return [n for n in self._ask({"op": "find", "name": name})["found"]
                if n["showing"] and n["w"] > 0 and n["h"] > 0]

    def names(self):
        return self._ask({"op": "names"}).get("names", [])

    def wait_shown(self, name, limit=30.0, where=None):
        found = None

        def probe():
            nonlocal found
            if self.program.poll() is not None:
                raise StepFailed(f"the {self.name}'s Lumora ended ({self.program.returncode})"
                                 f" while waiting for {name}:\n{self.log_tail()}")
            matches = self.find(name)
            found = matches[0] if matches and (where is None or where(matches[0])) else None
            return found
        try:
            return wait_for(f"{name!r} on the {self.name}", probe, limit, 0.4)
        except StepFailed as failure:
            raise StepFailed(f"{failure}; shown names: {sorted(set(self.names()))[:80]}\n"
                             f"{self.log_tail()}") from None

    # Real input on the role's display.
    def click(self, node_or_point):
        if not self._clicked:
            # A window's first click from the test input device gets lost in Qt: spend it
            # on the empty middle of the tab strip (the window sits at 10, 10; 1280 wide).
            self._clicked = True
            self.click((10 + 640, 10 + 26))
        if isinstance(node_or_point, dict):
            x = node_or_point["x"] + node_or_point["w"] // 2
            y = node_or_point["y"] + node_or_point["h"] // 2
        else:
            x, y = node_or_point
        # Arrive, then settle: Qt takes a press as the widget's only after the pointer has
        # entered it.
        xtest.fake_input(self.x, X.MotionNotify, x=x - 1, y=y)
        self.x.sync()
        time.sleep(0.3)
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()
        time.sleep(0.2)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        self.x.sync()
        time.sleep(0.05)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()
        time.sleep(0.2)

    def type(self, text):
        for ch in text:
            self._type_char(ch)
            time.sleep(0.08)

    def press(self, key):
        """One key by its X name ("Down", "Return")."""
        keycode = self.x.keysym_to_keycode(XK.string_to_keysym(key))
        xtest.fake_input(self.x, X.KeyPress, keycode)
        xtest.fake_input(self.x, X.KeyRelease, keycode)
        self.x.sync()
        time.sleep(0.15)

    def _type_char(self, ch):
        keysym = XK.string_to_keysym(ch) if ch.isascii() and ch.isalnum() else 0
        if ch == " ":
            keysym = XK.XK_space
        if not keysym:
            keysym = ord(ch) if ord(ch) < 0x100 else 0x1000000 + ord(ch)
        keycode = self.x.keysym_to_keycode(keysym)
        spare = None
        if not keycode:
            # Characters the keymap lacks go through a keycode borrowed for the moment.
            spare = self._spare_keycode()
            self.x.change_keyboard_mapping(spare, [(keysym, keysym)])
            self.x.sync()
            time.sleep(0.15)
            keycode = spare
        shift = self.x.keycode_to_keysym(keycode, 0) != keysym
        shift_code = self.x.keysym_to_keycode(XK.XK_Shift_L)
        if shift:
            xtest.fake_input(self.x, X.KeyPress, shift_code)
        xtest.fake_input(self.x, X.KeyPress, keycode)
        xtest.fake_input(self.x, X.KeyRelease, keycode)
        if shift:
            xtest.fake_input(self.x, X.KeyRelease, shift_code)
        self.x.sync()
        if spare is not None:
            time.sleep(0.15)
            self.x.change_keyboard_mapping(spare, [(0, 0)])
            self.x.sync()

    def _spare_keycode(self):
        first = self.x.display.info.min_keycode
        count = self.x.display.info.max_keycode - first + 1
        mapping = self.x.get_keyboard_mapping(first, count)
        for i in range(count - 1, -1, -1):
            if not any(mapping[i]):
                return first + i
        raise StepFailed(f"the {self.name}'s keymap has no free keycode")

    # What the display shows.
    def screenshot(self):
        root = self.x.screen().root
        g = root.get_geometry()
        image = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return Image.from_bgrx(g.width, g.height, image.data)


class Image:
    """RGB pixels of a display."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_bgrx(width, height, data):
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Image(width, height, bytes(rgb))

    def half(self):
        w, h = self.width // 2, self.height // 2
        stride = self.width * 3
        rows = []
        for y in range(h):
            row = self.rgb[2 * y * stride:(2 * y + 1) * stride]
            half = bytearray(w * 3)
            half[0::3], half[1::3], half[2::3] = row[0::6][:w], row[1::6][:w], row[2::6][:w]
            rows.append(bytes(half))
        return Image(w, h, b"".join(rows))

    @staticmethod
    def side_by_side(left, right):
        h = max(left.height, right.height)
        rows = []
        for y in range(h):
            a = left.rgb[y * left.width * 3:(y + 1) * left.width * 3] if y < left.height \
                else bytes(left.width * 3)
            b = right.rgb[y * right.width * 3:(y + 1) * right.width * 3] if y < right.height \
                else bytes(right.width * 3)
            rows.append(a + b"\x80\x80\x80" * 8 + b)
        return Image(left.width + 8 + right.width, h, b"".join(rows))

    def save_png(self, path):
        stride = self.width * 3
        raw = b"".join(b"\x00" + self.rgb[y * stride:(y + 1) * stride]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))

    def colour_centres(self, box, colours, tolerance=70, step=3):
        """For each colour, the centre of the pixels in box close to it, and their count."""
        x0, y0, w, h = box
        sums = [[0, 0, 0] for _ in colours]
        for y in range(max(0, y0), min(self.height, y0 + h), step):
            base = y * self.width * 3
            for x in range(max(0, x0), min(self.width, x0 + w), step):
                i = base + x * 3
                r, g, b = self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]
                for k, (cr, cg, cb) in enumerate(colours):
                    if abs(r - cr) < tolerance and abs(g - cg) < tolerance and abs(b - cb) < tolerance:
                        s = sums[k]
                        s[0] += x
                        s[1] += y
                        s[2] += 1
                        break
        return [(s[0] / s[2], s[1] / s[2], s[2]) if s[2] else (0, 0, 0) for s in sums]


def tcp_port_open(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def lan_address():
    """This machine's first non-loopback IPv4 address: ICE gathers no loopback candidates."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if "inet" in parts:
            return parts[parts.index("inet") + 1].split("/")[0]
    return None


def have(program):
    return shutil.which(program) is not None
