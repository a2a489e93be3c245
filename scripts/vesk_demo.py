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
conversation opened, an answer typed, the address book searched and its management page opened),
and screenshots are saved; their paths are printed. Everything is removed at the end but the screenshots.

Only the demonstration's own lines are printed: what the client, the service and the desktop's
programs write goes into logs, whose end is shown when a step fails.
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
MANAGEMENT_TITLE = "Gestion du carnet d'adresses"
ANSWER = "Bonjour Claire, je peux la voir jeudi à 14 h 30. Merci pour l'adresse !"


def say(text):
    print("== " + text, flush=True)


def fail(text, *logs):
    """A failed step, with the end of the logs that may tell why."""
    print("== FAILED: " + text, file=sys.stderr, flush=True)
    for path in logs:
        tail = vesk_standalone.logtail(path)
        if tail:
            print("-- end of %s:\n%s" % (os.path.basename(path), tail), file=sys.stderr,
                  flush=True)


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
        self.root = None
        self.taken = []
        self.stopped = False

    def run(self):
        if not os.access(self.program, os.X_OK):
            print("missing %s: the client is not built (make programs builds it)" % self.program)
            return 1
        display = os.environ.get("DISPLAY")
        headless = not (display and reachable(display))
        root = self.root = tempfile.mkdtemp(prefix="vesk-demo-")
        desktop = service = None
        try:
            say("throwaway home in %s" % root)
            desktop = vesk_desktop.Desktop(root, use_display=None if headless else display)
            if headless:
                say("no display: a private Xvfb display %s" % desktop.env["DISPLAY"])
            os.environ.setdefault("VESK_SERVICE_CACHE", os.path.join(self.build, "service-cache"))
            service = vesk_standalone.StandInService(os.path.join(root, "service"),
                                                     log=os.path.join(root, "service.log"))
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
            if headless:
                desktop.watchwindows()
            say("starting %s" % program)
            log = self.log = open(os.path.join(root, "vesk.log"), "wb")
            self.proc = subprocess.Popen([program], cwd=desktop.home, env=env,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            if headless:
                status = self.played(desktop, service, correspondent)
                for path in self.taken:
                    say("screenshot: %s" % path)
                return status
            say("log in with the password \"%s\"; type \"%s\" in the search field to search "
                "the address book; close the window to end" % (DEMO_PASSWORD,
                                                               vesk_standalone.DEMO_SEARCH))
            while self.proc.poll() is None and not self.stopped:
                correspondent.step(time.monotonic())
                time.sleep(0.5)
            if self.proc.returncode not in (0, None) and not self.stopped:
                fail("the client ended with status %d" % self.proc.returncode, self.logpath())
                return 1
            return 0
        except (vesk_desktop.DesktopError, vesk_standalone.ServiceError, OSError,
                subprocess.SubprocessError) as why:
            fail(str(why), *[os.path.join(root, name) for name in
                             ("xvfb.log", "dbus.log", "keyring.log", "service.log", "vesk.log")])
            return 1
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

    def logpath(self):
        return os.path.join(self.root, "vesk.log")

    # -- without a display: the newcomer played by a script ---------------------------------------

    def played(self, desktop, service, correspondent):
        play = Played(desktop, service, correspondent, self.proc, self.logpath(), self.shots,
                      "vesk-demo", self.seconds)
        try:
            return play.run()
        finally:
            self.taken = play.taken


class Played:
    """The newcomer's steps, played from outside on the desktop's display against a running
    client (proc, whatever started it, writing into clientlog): the preferences filled in with
    "Mémoriser" ticked, the conversation opened and answered (the correspondent marks the answer
    delivered and replies), the address book searched, its management page opened. Screenshots
    PREFIX-1-preferences.png, PREFIX-2-conversation.png, PREFIX-3-search.png and
    PREFIX-4-contacts.png go into shots (their paths in taken); the
    main window is closed at the end. check, when given, is called with the main window's id once
    logged in and returns None or what is wrong. run() gives 0, or 1 after telling which step
    failed."""

    def __init__(self, desktop, service, correspondent, proc, clientlog, shots, prefix, seconds,
                 check=None):
        self.desktop = desktop
        self.service = service
        self.correspondent = correspondent
        self.proc = proc
        self.clientlog = clientlog
        self.shots = shots
        self.prefix = prefix
        self.seconds = seconds
        self.check = check
        self.taken = []

    def run(self):
        desktop, service, correspondent = self.desktop, self.service, self.correspondent
        os.makedirs(self.shots, exist_ok=True)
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
            path = os.path.join(self.shots, "%s-%s" % (self.prefix, name))
            desktop.screenshot(path)
            self.taken.append(path)

        def failed(step):
            if self.proc.poll() is not None:
                step += " (the client ended with status %d)" % self.proc.returncode
            fail(step, self.clientlog, service.log)
            return 1

        def mainwindow():
            # Asked each time: where the window stands is read afresh.
            windows = desktop.findwindows("Vesk")
            if not windows:
                return None
            window = windows[-1]
            x, y, _, height = desktop.geometry(window)
            # The window's content starts below the menu bar.
            return window, x, y + height - 678

        prefs = wait(lambda: desktop.findwindows("Préférences"), 60)
        if not prefs:
            return failed("the preferences window did not open")
        time.sleep(2)
        # Without a window manager nothing keeps the dialog above the main window.
        desktop.xdotool("windowraise", prefs[0])
        time.sleep(0.5)
        # Choose the identity, type the key's password, tick "Mémoriser", then OK.
        desktop.focus(prefs[0])
        desktop.key("Down")
        desktop.key("Tab")
        desktop.type(DEMO_PASSWORD)
        desktop.key("Tab", "space")
        time.sleep(1)
        shot("1-preferences.png")
        desktop.key("Return")

        conversation = os.path.join(desktop.documents, "Vesk", "Conversations",
                                    vesk_standalone.DEMO_CORRESPONDENT)
        arrived = wait(lambda: os.path.isdir(conversation) and len(
            [n for n in os.listdir(conversation) if n.endswith(".vesk")]) >= 3, 60)
        main = wait(mainwindow, 30)
        if not (main and arrived):
            return failed("the client did not log in and receive the demo messages")
        if self.check:
            wrong = self.check(main[0])
            if wrong:
                return failed(wrong)
        # Open the conversation (the list's first row), answer it.
        window, x, y = main
        desktop.focus(window)
        desktop.click(x + 7 + 60, y + 112 + 15)
        time.sleep(2)
        desktop.click(x + 274 + 60, y + 576 + 20)
        desktop.type(ANSWER)
        desktop.key("Return")
        if not wait(lambda: any(e.get("accepted") for e in service.command("sent")["sent"]), 30):
            return failed("the answer was not sent")
        wait(lambda: correspondent.replies > 0, 30)
        time.sleep(8)
        if self.proc.poll() is not None:
            return failed("the conversation could not be shown")
        shot("2-conversation.png")
        # One main window from the start, under the preferences window and with the conversation.
        made = len(desktop.mapped("Vesk"))
        if made != 1:
            return failed("the main window was made %d times" % made)

        # Search the address book: the search field is above the list.
        window, x, y = mainwindow() or main
        desktop.focus(window)
        desktop.click(x + 7 + 100, y + 37 + 11)
        desktop.type(vesk_standalone.DEMO_SEARCH)
        if not wait(lambda: any(e.get("accepted") for e in service.command("searches")["searches"]),
                    30):
            return failed("the address book was not searched")
        time.sleep(3)
        if self.proc.poll() is not None:
            return failed("the search results could not be shown")
        shot("3-search.png")

        # The address book's management page, from the directory server, whose certificate is
        # trusted as the client's own connections trust it (the system's store, VESK_CA_FILE).
        window, x, y = mainwindow() or main
        desktop.focus(window)
        desktop.click(x + 296 + 80, y + 38 + 11)
        if not wait(lambda: any(e.get("accepted") for e in service.command("pages")["pages"]), 30):
            return failed("the address book's management page was not asked for")
        book = wait(lambda: desktop.findwindows(MANAGEMENT_TITLE), 10)
        if not book:
            return failed("the address book's management window did not open")
        time.sleep(3)
        shot("4-contacts.png")
        desktop.closewindow(book[0])

        window, _, _ = mainwindow() or main
        desktop.closewindow(window)
        try:
            # A deadline a loaded machine meets; the end takes well under a second at a quiet one.
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        return 0


def main():
    parser = argparse.ArgumentParser(description="The client against the stand-in service.")
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=240,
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
