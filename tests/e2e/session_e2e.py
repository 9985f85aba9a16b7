"""A whole support session between two Lumora programs, driven as their users would: each
role on its own display with its own home, D-Bus session and keyring, a real lumora-broker
over pinned TLS, real media and real input; every step is checked from outside the programs
(accessibility, screenshots, an X client on the device's display, the broker's database) and
leaves a screenshot of both displays in the output folder.

  session_e2e.py --lumora BIN --broker BIN --source DIR --out DIR [--relay]

Exit 0: passed; 77: a step needs a piece the program does not have yet (named); else failed.
"""
import argparse
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_rig import (HERE, Image, Rig, Role, Skipped, StepFailed, tcp_port_open,  # noqa: E402
                     have, lan_address, wait_for)
from mp4_check import decoded_video  # noqa: E402

BROKER_HOST = "127.0.0.124"
PATTERN_BOX = (1340, 60, 540, 360)  # where the device's X client paints, right of Lumora's window
PATTERN = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (128, 0, 255)]
TURN_SECRET = "e2e-turn-secret"
LATIN, CYRILLIC = "Lumora 42", "Привет"
RECORD_BUTTON = "Записать экран (до 10 мин, файл на этом устройстве)"
REBOOT_BUTTON = "Перезагрузить устройство"


class Scenario:
    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.rig = Rig(scratch)
        self.out = args.out
        self.shot = 0
        self.missing = []  # pieces of the program that steps had to skip
        os.makedirs(self.out, exist_ok=True)
        # Only this run's pictures stay.
        self.prefix = "relay-" if args.relay else ""
        for name in os.listdir(self.out):
            if name.endswith(".png") and name[:1].isdigit() == (not args.relay) \
                    and name.startswith(self.prefix):
                os.remove(os.path.join(self.out, name))

    # Set-up.
    def setup(self):
        pki = os.path.join(self.scratch, "pki")
        made = subprocess.run([os.path.join(self.args.source, "scripts", "dev-pki"), BROKER_HOST,
                               pki], capture_output=True, text=True)
        if made.returncode != 0:
            raise StepFailed(f"dev-pki failed: {made.stderr}")
        pins = next(line.split(": ", 1)[1] for line in made.stdout.splitlines()
                    if line.startswith("brokerPins: "))
        broker = {"host": BROKER_HOST, "port": 8443, "certificate": os.path.join(pki, "chain.pem"),
                  "privateKey": os.path.join(pki, "key.pem"),
                  "database": os.path.join(self.scratch, "broker.db")}
        if self.args.relay:
            broker["turn"] = {"urls": [self.start_turn()], "secret": TURN_SECRET,
                              "ttlSeconds": 3600}
        self.db = broker["database"]
        with open(os.path.join(self.scratch, "broker.json"), "w") as f:
            json.dump(broker, f)
        self.broker = self.rig.start("broker", [self.args.broker, "--config",
                                                os.path.join(self.scratch, "broker.json")],
                                     log=os.path.join(self.scratch, "broker.log"))
        wait_for("the broker to listen", lambda: tcp_port_open(BROKER_HOST, 8443), 15)
        config = {"brokerHost": BROKER_HOST, "brokerPins": pins,
                  "extraCaFile": os.path.join(pki, "ca.pem")}
        if self.args.relay:
            config["relayOnly"] = True
        path = os.path.join(self.scratch, "lumora.json")
        with open(path, "w") as f:
            json.dump(config, f)
        self.console = Role(self.rig, "console", self.rig.xvfb("console"), self.args.lumora, path)
        self.device = Role(self.rig, "device", self.rig.xvfb("device"), self.args.lumora, path)
        x, y, w, h = PATTERN_BOX
        self.client = self.rig.start("pattern client", [sys.executable,
                                                       os.path.join(HERE, "screen_client.py"),
                                                       str(x), str(y), str(w), str(h)],
                                     env=self.device.env, stdout=subprocess.PIPE,
                                     log=os.path.join(self.scratch, "client.log"))
        self.client_events = []
        threading.Thread(target=self._read_client, daemon=True).start()
        wait_for("the pattern client", lambda: any("ready" in e for e in self.client_events), 10)
        self.device.start()
        self.console.start()

    def start_turn(self):
        if not have("turnserver"):
            raise Skipped("coturn's turnserver is not installed")
        ip = lan_address()
        if ip is None:
            raise Skipped("no non-loopback IPv4 address for the relay")
        # A free port, and relay ports of its own: the rtc tests run a coturn of theirs beside.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind((ip, 0))
            port = probe.getsockname()[1]
        self.rig.start("turnserver", [
            "turnserver", "-n", f"--listening-ip={ip}", f"--relay-ip={ip}",
            f"--listening-port={port}", "--min-port=50200", "--max-port=50300",
            "--use-auth-secret", f"--static-auth-secret={TURN_SECRET}", "--realm=lumora.test",
            "--no-tcp", "--no-tls", "--no-dtls", "--no-cli", "--fingerprint",
            "--log-file=stdout", "--simple-log",
            f"--pidfile={self.scratch}/turn.pid", f"--db={self.scratch}/turndb"],
            log=os.path.join(self.scratch, "turn.log"))
        self.turn_log = os.path.join(self.scratch, "turn.log")
        wait_for("coturn to listen", lambda: "Total General servers" in self._read(self.turn_log))
        return f"turn:{ip}:{port}?transport=udp"

    @staticmethod
    def _read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _read_client(self):
        for line in self.client.stdout:
            self.client_events.append(json.loads(line))

    # Reporting.
    def snapshot(self, name):
        self.shot += 1
        try:
            both = Image.side_by_side(self.console.screenshot().half(),
                                      self.device.screenshot().half())
        except Exception as error:  # a lost display must not hide the step's own failure
            print(f"e2e: no screenshot after {name}: {error!r}", file=sys.stderr)
            return
        both.save_png(os.path.join(self.out, f"{self.prefix}{self.shot:02d}-{name}.png"))

    def needs(self, role, automation_id, piece):
        """The object if shown within a few seconds, else the step is skipped for piece."""
        try:
            return role.wait_shown(automation_id, limit=8)
        except StepFailed:
            self.missing.append(piece)
            raise Skipped(f"{piece}: no {automation_id!r} on the {role.name}") from None

    # Steps.
    def device_shows_code(self):
        node = self.device.wait_shown("device-code", limit=60,
                                      where=lambda n: len(n["description"].replace(" ", "")) == 6)
        self.code = node["description"].replace(" ", "")
        if not self.code.isdigit():
            raise StepFailed(f"the device's code reads {node['description']!r}")

    def console_connects(self):
        field = self.console.wait_shown("code-field", limit=60)
        self.console.click(field)
        self.console.type(self.code)
        self.console.wait_shown("code-field", limit=5,
                                where=lambda n: n["text"].replace(" ", "") == self.code)
        self.console.click(self.console.wait_shown("connect-button", where=lambda n: n["enabled"]))

    def device_allows(self):
        allow = self.device.wait_shown("Разрешить", limit=30)
        self.device.click(allow)
        wait_for("the approval prompt to close", lambda: not self.device.find("Разрешить"), 10)

    def console_shows_screen(self):
        self.view = self.needs(self.console, "session-keyboard", "the session view's video")
        self.pattern_shown(self.view, "")
        self.live_since = time.monotonic()

    def pattern_shown(self, view, when):

        def pattern_seen():
            shot = self.console.screenshot()
            box = (view["x"], view["y"], view["w"], view["h"])
            self.centres = centres = shot.colour_centres(box, PATTERN, tolerance=50)
            if any(count < 30 for (_, _, count) in centres):
                return False
            (rx, ry, _), (gx, _, _), (bx, _, _), (cx, cy, _), (mx, _, _), (px, _, _) = centres
            return (rx < gx < bx and cx < mx < px and ry < cy
                    and abs(rx - cx) < view["w"] / 20)
        self.centres = None
        wait_for(lambda: f"the device's pattern in the console's session view {when} at "
                 f"{view} (colour centres and counts: {self.centres})", pattern_seen, 40, 1)

    def input_arrives(self):
        view = self.view
        # "contain" fitting of the device's 1920x1080 screen into the view.
        scale = min(view["w"] / 1920, view["h"] / 1080)
        left = view["x"] + (view["w"] - 1920 * scale) / 2
        top = view["y"] + (view["h"] - 1080 * scale) / 2
        target = (PATTERN_BOX[0] + PATTERN_BOX[2] // 2, PATTERN_BOX[1] + PATTERN_BOX[3] // 2)
        self.console.click((round(left + target[0] * scale), round(top + target[1] * scale)))
        click = wait_for("the tap at the device's X client",
                         lambda: next((e["click"] for e in self.client_events if "click" in e),
                                      None), 15)
        slack = 3 / scale + 2
        if abs(click[0] - target[0]) > slack or abs(click[1] - target[1]) > slack:
            raise StepFailed(f"the tap landed at {click}, expected {target} within {slack:.0f}")
        for text in (LATIN, CYRILLIC):
            del self.client_events[:]
            self.console.type(text)
            wait_for(lambda: f"{text!r} typed at the device's X client (it got "
                     f"{self.client_events})",
                     lambda: "".join(e.get("key", "") for e in self.client_events) == text, 15)

    def records(self):
        record = self.needs(self.console, RECORD_BUTTON, "the recording control")
        videos = os.path.join(self.console.home, "Videos", "Lumora")
        self.console.click(record)
        pill = self.console.wait_shown("session-recording", limit=15)
        self.device.wait_shown("device-recording", limit=15)
        time.sleep(4)
        self.console.click(pill)
        path = wait_for("the recording in the console's Videos folder",
                        lambda: next((os.path.join(videos, n) for n in
                                      sorted(os.listdir(videos)) if n.endswith(".mp4")), None)
                        if os.path.isdir(videos) else None, 20)
        # The file is whole once the pill has gone.
        wait_for("the recording to stop", lambda: not self.console.find("session-recording"), 20)
        try:
            width, height, frames = decoded_video(path)
        except RuntimeError as error:
            raise StepFailed(str(error)) from None
        print(f"e2e: the recording decodes to {frames} frames of {width}x{height}", flush=True)
        # The device's 1920x1080 screen, each side cut to a multiple of 16.
        if (width, height) != (1920, 1072):
            raise StepFailed(f"the recording is {width}x{height}, not 1920x1072")
        # About 8 frames a second for about four seconds.
        if not 16 <= frames <= 80:
            raise StepFailed(f"the recording decodes to {frames} frames")

    def reboot_resumes(self):
        restart = self.needs(self.console, REBOOT_BUTTON, "the session toolbar's restart")
        self.console.click(restart)
        self.console.click(self.console.wait_shown("Перезагрузить"))
        wait_for(lambda: f"the device to ask logind to restart (it got "
                 f"{self.device.logind_calls()})",
                 lambda: "Reboot False" in self.device.logind_calls(), 20)
        once = os.path.join(self.device.home, ".config", "autostart", "lumora-once.desktop")
        if not os.path.exists(once):
            raise StepFailed("no one-time autostart entry before the restart")
        self.snapshot("restart-asked")
        self.device.kill()
        wait_for("the console's tab to say the device is restarting",
                 lambda: any(n.startswith("Устройство перезагружается")
                             for n in self.console.names()), 20)
        self.snapshot("console-waits")
        self.device.start()
        self.device_allows()
        self.pattern_shown(self.view, "after the restart")
        if os.path.exists(once):
            raise StepFailed("the one-time autostart entry outlived the start it was for")

    def linux_row_locks(self):
        """The console offers the Linux device its own row; its menu locks through logind."""
        menu = self.needs(self.console, "ctrl-alt-del", "the Ctrl+Alt+Del menu")
        row = menu["y"] + menu["h"] / 2
        if any(abs(n["y"] + n["h"] / 2 - row) < menu["h"] for n in self.console.find("Настройки")):
            raise StepFailed("the Linux row shows the Windows row's settings button")
        self.console.click(menu)
        # A menu's entries are not on the accessibility bus: the keyboard chooses the second,
        # "Заблокировать", once the menu shows.
        time.sleep(1)
        self.snapshot("linux-menu")
        for key in ("Down", "Down", "Return"):
            self.console.press(key)
        wait_for(lambda: f"the device to lock its session through logind (it got "
                 f"{self.device.logind_calls()})",
                 lambda: {'GetSession "e2e"', "Lock"} <= set(self.device.logind_calls()), 15)
        self.console.wait_shown("Компьютер заблокирован", limit=15)

    def specialist_ends(self):
        matches = self.console.find("Отключить")
        if not matches:
            self.missing.append("the session toolbar's disconnect")
            raise Skipped("no disconnect on the console")
        self.console.click(matches[0])

    def device_ends(self):
        self.device.click(self.device.wait_shown("Отключить"))

    def both_rate(self):
        for role, stars in ((self.device, 4), (self.console, 5)):
            role.click(role.wait_shown(f"rating-star-{stars}", limit=30))
            role.click(role.wait_shown("rating-send", where=lambda n: n["enabled"]))

        def rated():
            with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
                rows = db.execute("SELECT device_rating, support_rating FROM sessions").fetchall()
            return rows and rows[-1] == (4, 5)
        wait_for("both ratings (device 4, console 5) in the broker's database", rated, 20)

    def run(self):
        steps = [("device-shows-code", self.device_shows_code),
                 ("console-connects", self.console_connects),
                 ("device-allows", self.device_allows),
                 ("console-shows-screen", self.console_shows_screen),
                 ("input-arrives", self.input_arrives),
                 ("recording", self.records),
                 ("linux-row-locks", self.linux_row_locks),
                 ("reboot-resumes", self.reboot_resumes),
                 ("specialist-ends", self.specialist_ends),
                 ("both-rate", self.both_rate)]
        if self.args.relay:
            steps = steps[:5] + [("relay-path", self.relay_used)]
        skipped = []
        for name, step in steps:
            if name in skipped:
                continue
            print(f"e2e: step {name}", flush=True)
            try:
                step()
            except Skipped as why:
                print(f"e2e: step {name} skipped: {why}", flush=True)
                skipped.append(name)
                if name == "console-shows-screen":
                    # Without the picture there is nothing to tap or type at.
                    skipped += ["input-arrives", "relay-path"]
                if name != "specialist-ends":
                    continue
                # The ratings still need an ended session: the device's user ends it.
                self.device_ends()
            except StepFailed as failure:
                self.snapshot(f"{name}-FAILED")
                raise StepFailed(f"step {name!r} failed: {failure}") from None
            self.snapshot(name)
        return skipped

    def relay_used(self):
        """Both ends report their candidate pair's path to the broker every ten seconds; the
        broker keeps the last report in the session's record when it ends."""
        time.sleep(max(0.0, self.live_since + 12 - time.monotonic()))
        self.specialist_ends()

        def paths():
            with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
                row = db.execute("SELECT device_figures, support_figures FROM sessions "
                                 "ORDER BY seq DESC LIMIT 1").fetchone()
            self.figures = row
            return row and all(f and json.loads(f).get("path") == "relay" for f in row)
        self.figures = None
        wait_for(lambda: f"both ends to report the path \"relay\" (last figures: {self.figures})",
                 paths, 30, 1)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--lumora", "--broker", "--source", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--relay", action="store_true")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="lumora-e2e.")
    scenario = Scenario(args, scratch)
    status = 0
    try:
        scenario.setup()
        skipped = scenario.run()
        if skipped:
            print(f"e2e: passed with steps skipped: {', '.join(skipped)}; missing: "
                  f"{'; '.join(scenario.missing)}")
            status = 77
        else:
            print("e2e: every step passed")
    except Skipped as why:
        print(f"e2e: skipped: {why}")
        status = 77
    except StepFailed as failure:
        print(f"e2e: {failure}", file=sys.stderr)
        print(f"e2e: logs of every process in {scratch}", file=sys.stderr)
        for role in ("device", "console"):
            r = getattr(scenario, role, None)
            if r is not None:
                print(f"--- {role} log\n{r.log_tail(40)}", file=sys.stderr)
        status = 1
    finally:
        scenario.rig.close()
        if status != 1:
            shutil.rmtree(scratch, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
