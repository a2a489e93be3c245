#!/usr/bin/env python3
"""`make run`: the client as a new user meets it, against the stand-in service on loopback.

A throwaway home (HOME, XDG folders, Documents) with a key of the current year for the demo
identity, a private session bus with an unlocked key chain (so "Mémoriser" works), the client
installed in the throwaway folder with its own "VeskComposants" holding the service's
certificate, VESK_DISCOVERY_URLS and VESK_CA_FILE pointing at the stand-in service, and a demo
correspondent who writes, acknowledges and answers. At first start the preferences window asks
for the key's password (DEMO_PASSWORD below, also in the README).

With a display, the run lasts until the main window is closed. Without one, the same runs on a
private Xvfb display for a short while, played by a script (the preferences filled in, the
conversation opened, an answer typed), and screenshots are saved; their paths are printed.
Everything is removed at the end but the screenshots.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import vesk_desktop  # noqa: E402
import vesk_standalone  # noqa: E402

DEMO_IDENTITY = "martin.dupont"
DEMO_PASSWORD = "demonstration"
ANSWER = "Bonjour Claire, je peux la voir jeudi à 14 h 30. Merci pour l'adresse !"


def say(text):
    print("== " + text, flush=True)


def reachable(display):
    try:
        from Xlib import display as xdisplay
        xdisplay.Display(display).close()
        return True
    except Exception:
        return False


class Demo:
    def __init__(self, build, seconds, shots):
        self.build = os.path.abspath(build)
        self.seconds = seconds
        self.shots = os.path.abspath(shots)
        self.program = os.path.join(self.build, "client", "ui", "vesk")
        self.components = os.path.join(self.build, "client", "ui", "VeskComposants")
        self.proc = None
        self.log = None
        self.stopped = False

    def run(self):
        if not os.access(self.program, os.X_OK):
            print("missing %s: the Qt client was not built (Qt 6 missing?)" % self.program)
            return 1
        display = os.environ.get("DISPLAY")
        headless = not (display and reachable(display))
        root = tempfile.mkdtemp(prefix="vesk-demo-")
        desktop = service = None
        try:
            say("throwaway home in %s" % root)
            desktop = vesk_desktop.Desktop(root, use_display=None if headless else display)
            if headless:
                say("no display: a private Xvfb display %s" % desktop.env["DISPLAY"])
            os.environ.setdefault("VESK_SERVICE_CACHE", os.path.join(self.build, "service-cache"))
            service = vesk_standalone.StandInService(os.path.join(root, "service"))
            keys = os.path.join(desktop.documents, "TOLVENAR2", "Clefs2")
            made = service.command("makeuser", identity=DEMO_IDENTITY, password=DEMO_PASSWORD,
                                   keyfolder=keys)
            say("demo key: %s (password \"%s\")" % (made["key"], DEMO_PASSWORD))
            folder = os.path.join(root, "Vesk")
            program = vesk_desktop.copyprogram(self.program, self.components, folder)
            service.installcert(os.path.join(folder, "VeskComposants"))
            correspondent = vesk_standalone.DemoCorrespondent(service, DEMO_IDENTITY,
                                                              vesk_standalone.DEMO_CORRESPONDENT)
            correspondent.greet()

            env = dict(desktop.env)
            env.update(service.clientenvironment())
            if os.geteuid() == 0:
                # Chromium refuses to run as root with its sandbox: a demonstration run only.
                env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
            if headless:
                env.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")
            for name in ("VESK_DISCOVERY_URLS", "VESK_CA_FILE"):
                say("%s=%s" % (name, env[name]))
            say("starting %s" % program)
            log = self.log = open(os.path.join(root, "vesk.log"), "wb")
            self.proc = subprocess.Popen([program], cwd=desktop.home, env=env,
                                         stdin=subprocess.DEVNULL,
                                         stdout=None if not headless else log,
                                         stderr=None if not headless else log)
            if headless:
                return self.played(desktop, service, correspondent)
            say("log in with the password \"%s\"; close the window to end" % DEMO_PASSWORD)
            while self.proc.poll() is None and not self.stopped:
                correspondent.step(time.monotonic())
                time.sleep(0.5)
            return 0
        finally:
            self.stopclient()
            if self.log:
                self.log.close()
            if service:
                service.close()
            if desktop:
                desktop.close()
            shutil.rmtree(root, ignore_errors=True)
            say("the client and the stand-in service are stopped")

    def stopclient(self):
        vesk_desktop.stopprocess(self.proc, 10)

    # -- without a display: the newcomer played by a script ---------------------------------------

    def played(self, desktop, service, correspondent):
        os.makedirs(self.shots, exist_ok=True)
        shots = []
        until = time.monotonic() + self.seconds

        def wait(condition, limit):
            end = min(until, time.monotonic() + limit)
            while time.monotonic() < end and self.proc.poll() is None:
                correspondent.step(time.monotonic())
                value = condition()
                if value:
                    return value
                time.sleep(0.3)
            return None

        def shot(name):
            path = os.path.join(self.shots, name)
            desktop.screenshot(path)
            shots.append(path)

        prefs = wait(lambda: desktop.findwindows("Préférences"), 60)
        if prefs:
            time.sleep(2)
            # Without a window manager nothing keeps the dialog above the main window, whose
            # native window the web view may replace meanwhile.
            desktop.xdotool("windowraise", prefs[0])
            time.sleep(0.5)
            shot("vesk-demo-1-preferences.png")
            # Choose the identity, type the key's password, tick "Mémoriser", OK.
            desktop.focus(prefs[0])
            desktop.key("Down")
            desktop.key("Tab")
            desktop.type(DEMO_PASSWORD)
            desktop.key("Tab", "space", "Return")
        main = wait(lambda: desktop.findwindows("Vesk"), 30)
        conversation = os.path.join(desktop.documents, "Vesk", "Conversations",
                                    vesk_standalone.DEMO_CORRESPONDENT)
        arrived = wait(lambda: os.path.isdir(conversation) and len(
            [n for n in os.listdir(conversation) if n.endswith(".vesk")]) >= 3, 60)
        if main and arrived:
            # The program may have replaced its native window while it started: ask again.
            window = (desktop.findwindows("Vesk") or main)[-1]
            x, y, _, height = desktop.geometry(window)
            # The content starts below the menu bar; the list's first row is 112 points down.
            menubar = height - 678
            desktop.focus(window)
            desktop.click(x + 7 + 60, y + menubar + 112 + 15)
            time.sleep(2)
            desktop.click(x + 274 + 60, y + menubar + 576 + 20)
            desktop.type(ANSWER)
            desktop.key("Return")
            wait(lambda: any(e.get("accepted") for e in service.command("sent")["sent"]), 30)
            wait(lambda: correspondent.replies > 0, 30)
            time.sleep(8)
        if self.proc.poll() is None:
            shot("vesk-demo-2-conversation.png")
        else:
            say("the client ended early (status %d)" % self.proc.returncode)
        if main and self.proc.poll() is None:
            desktop.closewindow((desktop.findwindows("Vesk") or main)[-1])
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for path in shots:
            say("screenshot: %s" % path)
        return 0 if shots else 1


def main():
    parser = argparse.ArgumentParser(description="The client against the stand-in service.")
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=150,
                        help="without a display: the longest the scripted run lasts")
    parser.add_argument("--screenshots", default=None,
                        help="without a display: where the screenshots go (BUILD/demo)")
    args = parser.parse_args()
    demo = Demo(args.build, args.seconds, args.screenshots or os.path.join(args.build, "demo"))

    def stop(*_):
        demo.stopped = True
        demo.stopclient()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    return demo.run()


if __name__ == "__main__":
    sys.exit(main())
