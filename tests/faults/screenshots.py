#!/usr/bin/env python3
"""Each fault of the fault suite as the user sees it: the real vesk on a private Xvfb display,
its data folder and runtime folder on small tmpfs, against the stand-in service in its "only
above the ILM" mode. As root (it mounts, in a mount namespace of its own):

    VESK_PROGRAM=build/client/ui/vesk VESK_COMPONENTS=build/client/ui/VeskComposants \\
    VESK_SERVICE_CACHE=build/service-cache python3 tests/faults/screenshots.py OUTPUT_FOLDER

It writes one PNG per moment (normal, data folder full, after it, read-only, after it, runtime
folder full, after it, a message kept aside, a second start) and prints, for each, what the
service holds. Each moment is awaited in polls the service answered or on the screen, never in
seconds.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import vesk_desktop  # noqa: E402
from vesk_standalone import StandInService  # noqa: E402
from fault_suite import bindlockfile, fill, IDENTITY, PEER, KEY_PASSWORD  # noqa: E402
from test_client_e2e import preferencefile  # noqa: E402

# A guard against a hang only: what the script awaits is counted in polls or seen on the screen.
GUARD = 300
# The status band's colours: the connection's, and a fault's or what the user is told.
CONNECTED = 0x00EE00
FAULT = 0xFF0000

def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("screenshots: it mounts file systems, run it as root")
        return 2
    if not os.environ.get("VESK_FAULT_NAMESPACE"):
        env = dict(os.environ, VESK_FAULT_NAMESPACE="1")
        return subprocess.run(["unshare", "--mount", "--propagation", "private",
                               sys.executable] + sys.argv, env=env).returncode
    os.makedirs(out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="vesk-fault-screens-")
    documents = os.path.join(root, "home", "Documents")
    runtime = os.path.join(root, "run")
    mounts = [documents, runtime]
    for folder, size in ((documents, "16m"), (runtime, "6m")):
        os.makedirs(folder, mode=0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs",
                        folder], check=True)
    desktop = service = proc = second = None
    try:
        desktop = vesk_desktop.Desktop(root)
        service = StandInService(os.path.join(root, "service"))
        service.command("aboveilm", on=True)
        service.command("makeuser", identity=IDENTITY, password=KEY_PASSWORD,
                        keyfolder=os.path.join(documents, "TOLVENAR2", "Clefs2"))
        os.makedirs(os.path.join(documents, "Vesk", "Conversations", PEER))
        mounts.insert(0, bindlockfile(documents, os.path.join(root, "Vesk.lock")))
        with open(os.path.join(documents, "Vesk", "Vesk.pref"), "wb") as f:
            f.write(preferencefile(IDENTITY, PEER))
        desktop.storekeypassword(IDENTITY, KEY_PASSWORD)
        program = vesk_desktop.copyprogram(os.environ["VESK_PROGRAM"],
                                           os.environ["VESK_COMPONENTS"],
                                           os.path.join(root, "Vesk"))
        service.installcert(os.path.join(root, "Vesk", "VeskComposants"))
        env = dict(desktop.env, **service.clientenvironment())
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --disable-dev-shm-usage"
        log = os.path.join(root, "vesk.log")
        proc = subprocess.Popen([program], cwd=desktop.home, env=env, stdin=subprocess.DEVNULL,
                                stdout=open(log, "wb"), stderr=subprocess.STDOUT)
        n = [0]

        def queue(count):
            for _ in range(count):
                n[0] += 1
                service.command("queue", to=IDENTITY, **{"from": PEER},
                                text="Compte rendu %d : patient vu ce jour, suite en consultation."
                                % n[0])

        def shot(name, what):
            path = desktop.screenshot(os.path.join(out, "vesk-fault-%s.png" % name))
            left = service.command("queued", to=IDENTITY)["mids"]
            print("%-28s %s; at the service, not acknowledged: %s" % (name, what, left))
            return path

        def until(condition, what):
            deadline = time.monotonic() + GUARD
            while not condition():
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError("not reached: " + what)
                time.sleep(0.2)

        def polls():
            return sum(1 for p in service.command("polls")["polls"]
                       if p.get("identity") == IDENTITY and p.get("accepted"))

        def after_polls(count):
            start = polls()
            until(lambda: polls() >= start + count, "%d polls" % count)

        until(lambda: any(e.get("accepted") for e in service.command("logins")["logins"]),
              "a login")
        queue(3)
        until(lambda: not service.command("queued", to=IDENTITY)["mids"], "three messages in")
        after_polls(1)
        shot("1-normal", "connected, three messages received")

        def band(colour):
            # The status band, at the main window's width, in that colour.
            return desktop.grab().find_run(colour, 900) is not None

        def fault(name, what, start, end):
            # Two messages arrive during the fault; once it shows (the band red: a full runtime
            # folder keeps even the polls from going out), it ends.
            undo = start()
            queue(2)
            until(lambda: band(FAULT), "the fault shown")
            shot(name, what + ", two messages waiting")
            end(undo)
            until(lambda: not service.command("queued", to=IDENTITY)["mids"], "the messages in")
            until(lambda: band(CONNECTED), "the connection's state back")
            shot(name + "-after", "the fault ended, the messages in")

        def remount(mode):
            subprocess.run(["mount", "-o", "remount," + mode, documents], check=True)

        fault("2-data-full", "data folder full", lambda: fill(documents), os.remove)
        fault("3-read-only", "data folder read-only", lambda: remount("ro"),
              lambda _: remount("rw"))
        fault("4-runtime-full", "runtime folder full", lambda: fill(runtime, leave=4096),
              os.remove)

        # A file where one conversation's folder should be: its message is kept aside at its
        # third poll, the others come in.
        blocked = os.path.join(documents, "Vesk", "Conversations", "dr.roux")
        with open(blocked, "w") as f:
            f.write("x")
        service.command("queue", to=IDENTITY, **{"from": "dr.roux"},
                        text="Avis du cardiologue : rien d'urgent.")
        queue(1)
        aside = os.path.join(documents, "Vesk", "MisDeCote")
        until(lambda: os.path.isdir(aside) and os.listdir(aside), "the message kept aside")
        until(lambda: not service.command("queued", to=IDENTITY)["mids"], "every message in")

        def told():
            with open(log, "rb") as f:
                return " mis de c\u00f4t\u00e9 : dossier ".encode() in f.read()
        # Told in the log at once, on the status line at the next tick (for a minute).
        until(told, "the user told")
        after_polls(1)
        shot("5-kept-aside", "a message kept aside, the others received")

        second = subprocess.Popen([program], cwd=desktop.home, env=env, stdin=subprocess.DEVNULL,
                                  stdout=open(os.path.join(root, "vesk2.log"), "wb"),
                                  stderr=subprocess.STDOUT)
        until(lambda: len(desktop.findwindows("Vesk")) == 2 or second.poll() is not None,
              "the second start's box")
        shot("6-second-start", "a second vesk started on the same folder (running: %s)"
             % (second.poll() is None))
        with open(log, "rb") as f:
            print("the client's log:\n" + f.read().decode("utf-8", "replace")[-3000:])
        with open(os.path.join(root, "vesk2.log"), "rb") as f:
            print("the second start's log:\n" + f.read().decode("utf-8", "replace")[-1000:])
        return 0
    finally:
        for p in (second, proc):
            vesk_desktop.stopprocess(p, 5)
        if service:
            service.close()
        if desktop:
            desktop.close()
        for folder in mounts:
            subprocess.run(["umount", "-l", folder], check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
