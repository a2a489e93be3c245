"""End to end: the real client program, started as a user starts it, on a private display, in
a throwaway home with a real key chain, against the stand-in service; driven from outside with
xdotool and the window's close, observed through the service's logs, the files on disk and
the screen.

Environment (set by CTest): VESK_PROGRAM (the built `vesk`), VESK_COMPONENTS (its
"VeskComposants"), VESK_SERVICE_CACHE (the service's certificate cache), VESK_E2E_ARTIFACTS
(where a failure leaves its screenshot).
"""

import base64
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import vesk_desktop  # noqa: E402
import vesk_standalone  # noqa: E402

IDENTITY = "martin.dupont"
KEY_PASSWORD = "e2e_mot_de_passe"
CORRESPONDENT = "claire.bernard"
RECEIVED = "Bonjour, pouvez-vous voir Mme Lefèvre en consultation cette semaine ?"
# Typed through the X keyboard map, which xdotool has to change for a character it lacks (and
# a character typed then may be lost): letters of the map only.
TYPED = "Oui, jeudi a 14 h 30. Merci pour l'adresse !"

# Guard limits: generous, for a loaded 2-core machine.
LIMIT = 120.0
# The program's end after a close or a quit signal, whatever the window waits on: a deadline a
# loaded machine meets (the end takes 0.1 to 0.7 s on a quiet one, up to 12 s beside two whole
# builds), yet short of every wait a close held by what the test holds would make: a hung
# program's own 60-s limit, a request's bound of 40 s and more (a reply sent a byte every 3 s).
QUIT_LIMIT = 30.0
# A close during a send first gives the service the send's own 2 s to answer (kCloseSendWait).
SEND_QUIT_LIMIT = 2.0 + QUIT_LIMIT
# The deadlines below are a loaded machine's (a quiet one takes a poll tick or two, 6 to 12 s),
# each short of what a fault would take: never.
# After the service forgot every session: the status band leaves the connected colour within
# SESSION_LOST_LIMIT, and a message queued then is stored and acknowledged within
# SESSION_BACK_LIMIT, the program running on.
SESSION_LOST_LIMIT = 45.0
SESSION_BACK_LIMIT = 120.0
# While every server closes each connection unanswered: the band leaves the connected colour
# within UNREACHABLE_LIMIT of the outage's start (and stays so to its end), and a message queued
# meanwhile is stored within BACK_LIMIT of the service's return.
OUTAGE_SECONDS = 60
UNREACHABLE_LIMIT = 40.0
BACK_LIMIT = 90.0

# The main window's content, as laid out at its initial size (left, top, width, height).
BAND_WIDTH = 942
LIST = (7, 112, 255, 495)
SEARCH_FIELD = (7, 37, 255, 22)
HISTORY = (274, 121, 658, 419)
COMPOSER = (274, 576, 563, 72)
ERROR_LINE = (274, 649, 563, 20)
ROW_HEIGHT = 30
UNREAD_COLUMN = 22

CONNECTED = 0x00EE00
OFFLINE = 0xFF0000
RECEIVED_BUBBLE = 0xDDDDFF
SENT_BUBBLE = 0xFFCCCC
DELIVERED_BUBBLE = 0xCCFFCC


def readtext(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def recordname(mid):
    return "%09d.vesk" % int(mid)


def preferencefile(identity, conversation="", lastreceived=-1):
    """Vesk.pref as the client writes it: big-endian integers, texts with a 32-bit length."""
    def text(t):
        b = t.encode("utf-8")
        return struct.pack(">I", len(b)) + b
    return (struct.pack(">qq", 1, lastreceived) + text(conversation) + text(identity)
            + bytes([1, 1, 1]) + struct.pack(">qq", -1, -1))


def now():
    return datetime.datetime.now().isoformat(sep=" ", timespec="milliseconds")


def servicelines(service, identity):
    """The stand-in's logins, polls of identity (each server tried) and acknowledgements, as
    (time, text) pairs."""
    def mids(entry):
        return ",".join(entry.get("mids") or []) or "-"
    lines = []
    for e in service.command("logins")["logins"]:
        lines.append((e["time"], "%-8s login of %s: %s" % (
            e["server"], e.get("identity") or "?", "accepted, session %s" % e["id"]
            if e["accepted"] else "refused (%s)" % e["error"])))
    for e in service.command("polls")["polls"]:
        if e.get("identity") not in (identity, None, ""):
            continue
        what = ("accepted, ILM %s, messages %s" % (e.get("ilm"), mids(e)) if e["accepted"]
                else "refused: %s" % e["error"])
        lines.append((e["time"], "%-8s poll under session %s: %s" % (e["server"], e["id"], what)))
    for e in service.command("acks")["acks"]:
        what = ("acknowledges %s, confirmed %s" % (",".join(e["ids"]), ",".join(e["confirmed"]))
                if e["accepted"] else "refused: %s" % e["error"])
        lines.append((e["time"], "%-8s acknowledgements under session %s: %s"
                      % (e["server"], e["id"], what)))
    return lines


def record(lines, seen):
    """One line per event in time order, what the test did and saw (seen: (time, text)) among
    them."""
    lines = lines + [(t, "test     " + text) for t, text in seen]
    return "".join("%s  %s\n" % (t, text) for t, text in sorted(lines))


def restartrecord(service, identity, seen):
    """The stand-in's record of a restart: the logins, the polls, the restart, the
    acknowledgements, and what the test did and saw."""
    lines = [(r["time"], "service  restart: %d session(s) forgotten" % r["sessions"])
             for r in service.command("restarts")["restarts"]]
    return record(lines + servicelines(service, identity), seen)


def outagerecord(service, identity, seen):
    """The stand-in's record of an outage: the outage, the connections it closed (one line per
    second and server), the logins, the polls, the acknowledgements, and what the test did and
    saw."""
    outages = service.command("outages")
    lines = [(o["time"], "service  outage: every server closes each connection for %s s"
              % o["seconds"]) for o in outages["outages"]]
    closed = {}
    for d in outages["dropped"]:
        closed.setdefault((d["time"][:19], d["server"]), []).append(d["time"])
    for (_, server), times in closed.items():
        lines.append((times[0], "%-8s %d connection(s) closed unanswered" % (server, len(times))))
    return record(lines + servicelines(service, identity), seen)


def readpreferences(data):
    def text(pos):
        (n,) = struct.unpack_from(">I", data, pos)
        return data[pos + 4:pos + 4 + n].decode("utf-8"), pos + 4 + n
    _, lastreceived = struct.unpack_from(">qq", data, 0)
    conversation, pos = text(16)
    identity, pos = text(pos)
    return {"lastreceived": lastreceived, "conversation": conversation, "identity": identity}


class ClientHarness(unittest.TestCase):
    """The set-up and the helpers of the end-to-end tests; SERVICE_HOST names the servers in
    their URLs (None: 127.0.0.1), CLIENT_ENVIRONMENT is added to the client's."""

    SERVICE_HOST = None
    CLIENT_ENVIRONMENT = {}

    def setUp(self):
        self.program = os.environ.get("VESK_PROGRAM", "")
        self.components = os.environ.get("VESK_COMPONENTS", "")
        if not os.access(self.program, os.X_OK) or not os.path.isdir(self.components):
            self.fail("VESK_PROGRAM and VESK_COMPONENTS must name the built client and its "
                      "components folder")
        for tool in ("Xvfb", "xdotool", "dbus-daemon", "dbus-send", "gnome-keyring-daemon",
                     "secret-tool"):
            if shutil.which(tool) is None:
                self.fail("%s is missing (scripts/install-deps.sh installs it)" % tool)
        self.root = tempfile.mkdtemp(prefix="vesk-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.desktop = vesk_desktop.Desktop(self.root)
        self.addCleanup(self.desktop.close)
        self.service = vesk_standalone.StandInService(os.path.join(self.root, "service"),
                                                      host=self.SERVICE_HOST)
        self.addCleanup(self.service.close)
        self.proc = None
        self.installed = None
        self.log = os.path.join(self.root, "vesk.log")

    # -- helpers -------------------------------------------------------------------------------

    def programlog(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()[-3000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def failwith(self, message):
        # Named after the test: the tests of a module may run side by side.
        shot = os.path.join(os.environ.get("VESK_E2E_ARTIFACTS") or tempfile.gettempdir(),
                            "e2e-failure-%s.png" % self.id().rsplit(".", 1)[-1])
        try:
            self.desktop.screenshot(shot)
            message += "\nscreen: %s" % shot
        except Exception as why:  # the display may be what failed
            message += "\nno screenshot: %s" % why
        self.fail(message + "\nprogram output:\n" + self.programlog())

    def eventually(self, what, condition, limit=LIMIT, running=True):
        """condition's first true value, polled until the guard limit; the program must run
        meanwhile (with running)."""
        until = time.monotonic() + limit
        while True:
            value = condition()
            if value:
                return value
            if running and self.proc is not None and self.proc.poll() is not None:
                self.failwith("vesk ended with status %d while waiting for: %s"
                              % (self.proc.returncode, what))
            if time.monotonic() > until:
                self.failwith("not within %.0f s: %s" % (limit, what))
            time.sleep(0.2)

    def mainwindow(self):
        """The one main window."""
        return self.eventually("one main window", lambda: (
            lambda found: found[0] if len(found) == 1 else None)(self.desktop.findwindows("Vesk")))

    def log_of(self, kind):
        return self.service.command(kind)[kind]

    def content_origin(self):
        """The main window's content corner, found by the connected colour of its status band."""
        at = self.desktop.grab().find_run(CONNECTED, BAND_WIDTH - 40)
        return at

    def region(self, origin, rect, inset=0):
        x, y, w, h = rect
        return (origin[0] + x + inset, origin[1] + y + inset, w - 2 * inset, h - 2 * inset)

    def listcell(self, origin, row, column):
        """A cell of the conversation list, inside its dotted line: (x, y, w, h)."""
        x = origin[0] + LIST[0] + 2 + (0 if column == 0 else UNREAD_COLUMN)
        w = UNREAD_COLUMN if column == 0 else 200
        y = origin[1] + LIST[1] + 2 + row * ROW_HEIGHT
        return (x + 2, y + 3, w - 4, ROW_HEIGHT - 8)

    @staticmethod
    def marks(image, rect):
        """Pixels of rect clearly apart from its commonest colour: text or a mark."""
        x0, y0, w, h = rect
        counts = {}
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                p = image.pixel(x, y)
                counts[p] = counts.get(p, 0) + 1
        ground = max(counts, key=counts.get)

        def apart(p):
            return sum(abs(((p >> s) & 0xFF) - ((ground >> s) & 0xFF)) for s in (0, 8, 16)) > 150
        return sum(n for p, n in counts.items() if apart(p))

    def shows(self, origin, colour, minimum=2000):
        image = self.desktop.grab()
        return image.countcolour(self.region(origin, HISTORY, 4), colour) >= minimum

    def installedclient(self):
        """The client as installed: its program file with "VeskComposants" beside it, holding
        the service's certificate; the program's path and its environment."""
        folder = os.path.join(self.root, "Vesk")
        program = vesk_desktop.copyprogram(self.program, self.components, folder)
        self.service.installcert(os.path.join(folder, "VeskComposants"))
        env = dict(self.desktop.env)
        env.update(self.service.clientenvironment())
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # Chromium refuses root with its sandbox
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --disable-dev-shm-usage"
        env.update(self.CLIENT_ENVIRONMENT)
        return program, env

    def startclient(self, conversation=""):
        """The user's set-up and the client started on it, with that conversation open; the
        preference file's path."""
        documents = self.desktop.documents
        # The user: a key of this year in Documents, the identity in the preference file, the
        # key password in the key chain, so the client logs in without asking.
        self.service.command("makeuser", identity=IDENTITY, password=KEY_PASSWORD,
                             keyfolder=os.path.join(documents, "TOLVENAR2", "Clefs2"))
        os.makedirs(os.path.join(documents, "Vesk"), exist_ok=True)
        if conversation:
            os.makedirs(os.path.join(documents, "Vesk", "Conversations", conversation))
        pref = os.path.join(documents, "Vesk", "Vesk.pref")
        with open(pref, "wb") as f:
            f.write(preferencefile(IDENTITY, conversation))
        self.desktop.storekeypassword(IDENTITY, KEY_PASSWORD)
        self.assertEqual(self.desktop.keypassword(IDENTITY), KEY_PASSWORD)
        self.addCleanup(self.stopprogram)
        self.launch()
        return pref

    def launch(self):
        """The installed client started (again) on the user's set-up."""
        if self.installed is None:
            self.installed = self.installedclient()
        program, env = self.installed
        with open(self.log, "ab") as out:
            self.proc = subprocess.Popen([program], cwd=self.desktop.home, env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    def closeandwait(self):
        """Closes the main window; the seconds until the program ended with status 0."""
        self.desktop.closewindow(self.mainwindow())
        closed = time.monotonic()
        try:
            status = self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.failwith("vesk still runs %.0f s after its window was closed" % LIMIT)
        ended = time.monotonic() - closed
        sys.stderr.write("vesk ended %.2f s after its window's close\n" % ended)
        self.assertEqual(status, 0, self.programlog())
        return ended

    def loggedin(self):
        """Waits for the login; the main window's content corner."""
        self.eventually("the main window", lambda: self.desktop.findwindows("Vesk"))
        self.eventually("a login the service accepts",
                        lambda: any(e["accepted"] and e.get("identity") == IDENTITY
                                    for e in self.log_of("logins")))
        return self.eventually("the status band in the connected colour", self.content_origin)

    def firstmessage(self):
        """The stand-in in its "only above the ILM" mode, a message queued, the client started
        on its conversation and logged in, the message stored and acknowledged: the
        conversation's folder, the message's id and what the test saw, (time, text) pairs."""
        self.service.command("aboveilm", on=True)
        folder = os.path.join(self.desktop.documents, "Vesk", "Conversations", CORRESPONDENT)
        first = self.service.command("queue", to=IDENTITY, text=RECEIVED,
                                     **{"from": CORRESPONDENT})["mid"]
        seen = [(now(), "message %s queued for %s" % (first, IDENTITY))]
        self.startclient(CORRESPONDENT)
        self.loggedin()
        self.eventually("the first message stored and acknowledged", lambda: os.path.isfile(
            os.path.join(folder, recordname(first))) and not self.service.command(
                "queued", to=IDENTITY)["mids"])
        seen.append((now(), "message %s on the disk and acknowledged" % first))
        return folder, first, seen

    def redwhile(self, down, seconds, what, shot, seen, record):
        """While what, begun at down, lasts its seconds: the status band leaves the connected
        colour within UNREACHABLE_LIMIT, red, the log saying so, the screen left in shot; it stays
        so, the program running and record not stored. The moment what ends."""
        self.eventually("the status band out of the connected colour",
                        lambda: self.content_origin() is None, limit=UNREACHABLE_LIMIT)
        lost = time.monotonic() - down
        sys.stderr.write("the band left the connected colour %.1f s into %s\n" % (lost, what))
        seen.append((now(), "the status band out of the connected colour, %.1f s into %s "
                     "(screenshot)" % (lost, what)))
        self.assertIsNotNone(self.desktop.grab().find_run(OFFLINE, BAND_WIDTH - 40),
                             "the band is not red")
        artifacts = os.environ.get("VESK_E2E_ARTIFACTS") or self.root
        self.desktop.screenshot(os.path.join(artifacts, shot))
        self.assertIn("service injoignable", self.programlog())
        back = down + seconds
        while time.monotonic() < back - 1:
            self.assertIsNone(self.content_origin(), "connected colour during %s" % what)
            self.assertIsNone(self.proc.poll(), "vesk ended during %s" % what)
            self.assertFalse(os.path.exists(record), "a message stored during %s" % what)
            time.sleep(1)
        self.eventually("the end of " + what, lambda: time.monotonic() >= back, limit=5)
        seen.append((now(), "the service answers again"))
        return back

    def sends_at(self, server):
        """How many send requests server has logged."""
        return len([r for r in self.service.command("requests", server=server)["requests"]
                    if "vesksend.php" in r["path"]])

    def sendwithreturn(self, origin):
        """Return in the composer; the service has the request (whatever it does with it)."""
        count = self.sends_at("m1")
        self.desktop.focus(self.mainwindow())
        composer = self.region(origin, COMPOSER)
        self.desktop.click(composer[0] + 40, composer[1] + 20)
        self.desktop.key("Return")
        self.eventually("the send at the service", lambda: self.sends_at("m1") > count)

    def restored(self):
        """The next start: the text back in the composer, a word under it."""
        self.launch()
        origin = self.loggedin()
        image = self.eventually("the text back in the composer", lambda: (
            lambda shot: shot if self.marks(shot, self.region(origin, COMPOSER, 4)) > 200
            else None)(self.desktop.grab()))
        self.assertGreater(self.marks(image, self.region(origin, ERROR_LINE)), 100,
                           "no word under the composer")
        return origin

    def stopprogram(self):
        vesk_desktop.stopprocess(self.proc, 10)


class ClientEndToEnd(ClientHarness):
    # -- the session ---------------------------------------------------------------------------

    def test_user_session(self):
        conversation = os.path.join(self.desktop.documents, "Vesk", "Conversations",
                                    CORRESPONDENT)
        mid = self.service.command("queue", to=IDENTITY, text=RECEIVED,
                                   **{"from": CORRESPONDENT})["mid"]
        self.desktop.watchwindows()
        pref = self.startclient()

        # It logs in.
        origin = self.loggedin()

        # It receives the message: record on disk, unread mark, acknowledgement.
        record = os.path.join(conversation, recordname(mid))
        self.eventually("the received record " + record, lambda: os.path.isfile(record))
        with open(record, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<ID>%s</ID>" % mid, text)
        self.assertIn("<DA>%s</DA>" % base64.b64encode(RECEIVED.encode()).decode(), text)
        unread = os.path.join(conversation, "nbunread.xml")
        self.eventually("the unread flag", lambda: os.path.isfile(unread)
                        and readtext(unread) == "<UN>1</UN>")
        self.eventually("the conversation listed with its unread mark", lambda: (
            self.marks(self.desktop.grab(), self.listcell(origin, 0, 1)) > 30
            and self.marks(self.desktop.grab(), self.listcell(origin, 0, 0)) > 4))
        self.eventually("the acknowledgement of message %s at the service" % mid,
                        lambda: any(e["accepted"] and mid in e.get("ids", [])
                                    for e in self.log_of("acks")))
        self.assertEqual(self.service.command("queued", to=IDENTITY)["mids"], [])

        # Opening the conversation shows the message and takes the unread mark away.
        self.desktop.focus(self.mainwindow())
        cell = self.listcell(origin, 0, 1)
        self.desktop.click(cell[0] + 40, cell[1] + cell[3] // 2)
        self.eventually("the received message in the history view",
                        lambda: self.shows(origin, RECEIVED_BUBBLE))
        self.eventually("the unread mark gone", lambda: (
            readtext(unread) == ""
            and self.marks(self.desktop.grab(), self.listcell(origin, 0, 0)) == 0))
        # One main window from the start: it never flashed.
        self.assertEqual(self.desktop.mapped("Vesk"), self.desktop.findwindows("Vesk"))
        # Its class is the one the menu entry names, so the dock ties the window to the entry.
        entry = vesk_desktop.desktopentry(os.path.join(HERE, "..", "..", "packaging",
                                                        "fr.vesk.client.desktop"))
        self.assertEqual(self.desktop.wmclass(self.mainwindow()), ("vesk", entry["StartupWMClass"]))

        # A typed message goes out with Return, block for block.
        composer = self.region(origin, COMPOSER)
        self.desktop.click(composer[0] + 40, composer[1] + 20)
        self.desktop.type(TYPED)
        self.desktop.key("Return")
        sent = self.eventually("the typed message at the service", lambda: [
            e for e in self.log_of("sent") if e.get("identity") == IDENTITY])
        self.assertEqual(len(sent), 1, sent)
        self.assertTrue(sent[0]["accepted"], sent[0])
        self.assertEqual(sent[0]["clear"],
                         "<SE>0</SE><M><DS><D>%s</D></DS><DA>%s</DA></M>"
                         % (CORRESPONDENT, base64.b64encode(TYPED.encode()).decode()))
        sid = str(sent[0]["sid"])
        own = os.path.join(conversation, recordname(sid))
        self.eventually("the sent record " + own, lambda: os.path.isfile(own))
        self.eventually("the sent message in the history view",
                        lambda: self.shows(origin, SENT_BUBBLE))

        # The correspondent's client acknowledges it: the delivery mark.
        self.service.command("deliver", to=IDENTITY, mid=sid, by=CORRESPONDENT)
        mark = "<AC><A>%s</A><AN>%s</AN></AC>" % (sid, CORRESPONDENT)
        self.eventually("the delivery mark on the sent record",
                        lambda: readtext(own).startswith(mark))
        self.eventually("the delivered message in the history view",
                        lambda: self.shows(origin, DELIVERED_BUBBLE)
                        and not self.shows(origin, SENT_BUBBLE, 1))

        # Closing the window ends the program within 2 s, the preference file saved.
        os.utime(pref, (0, 0))
        ended = self.closeandwait()
        self.assertLess(ended, QUIT_LIMIT, "vesk ended %.2f s after its window's close" % ended)
        self.assertGreater(os.stat(pref).st_mtime, 0, "the preference file was not saved")
        with open(pref, "rb") as f:
            saved = readpreferences(f.read())
        self.assertEqual(saved["identity"], IDENTITY)
        self.assertEqual(saved["conversation"], CORRESPONDENT)
        self.assertEqual(saved["lastreceived"], int(mid))

    def test_a_message_sent_again_is_shown_once(self):
        # Every acknowledgement is lost on the way: the service sends the message at each poll.
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, endpoint="veskacks.php", mode="refuse",
                                 code="4")
        mid = self.service.command("queue", to=IDENTITY, text=RECEIVED,
                                   **{"from": CORRESPONDENT})["mid"]
        self.startclient(CORRESPONDENT)
        origin = self.loggedin()
        record = os.path.join(self.desktop.documents, "Vesk", "Conversations", CORRESPONDENT,
                              recordname(mid))
        self.eventually("the received record " + record, lambda: os.path.isfile(record))
        stored = readtext(record)
        self.eventually("the received message in the open conversation",
                        lambda: self.shows(origin, RECEIVED_BUBBLE))
        history = self.region(origin, HISTORY, 4)
        once = self.desktop.grab().countcolour(history, RECEIVED_BUBBLE)

        def polls():
            return [e for e in self.log_of("polls") if e.get("identity") == IDENTITY
                    and mid in e.get("mids", [])]
        # Four replies bringing it taken in: a fifth poll is answered once the fourth is in.
        self.eventually("five polls bringing the message", lambda: len(polls()) >= 5)
        self.assertEqual(readtext(record), stored)
        again = self.desktop.grab().countcolour(history, RECEIVED_BUBBLE)
        if again != once:
            self.failwith("the history view changed: %d pixels of the received bubble, then %d"
                          % (once, again))

    # -- a send without an answer ---------------------------------------------------------------

    def test_a_send_without_an_answer_neither_holds_the_quit_nor_is_lost(self):
        kept = os.path.join(self.desktop.documents, "Vesk", "EnvoiNonConfirme", IDENTITY,
                            "envoi.xml")
        needle = base64.b64encode(TYPED.encode()).decode()

        def sends():
            return [e for e in self.log_of("sent") if e.get("identity") == IDENTITY]

        # Each server's reply never ends (a byte every 3 s), so a close held by the send would
        # last its request's bound of 40 s and more; the service never sees the send.
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, endpoint="vesksend.php", mode="drip",
                                 delay_ms=3000)
        self.startclient(CORRESPONDENT)
        origin = self.loggedin()
        composer = self.region(origin, COMPOSER)
        self.desktop.click(composer[0] + 40, composer[1] + 20)
        self.desktop.type(TYPED)
        self.sendwithreturn(origin)
        ended = self.closeandwait()
        self.assertLess(ended, SEND_QUIT_LIMIT, "vesk ended %.2f s after its window's close" % ended)
        self.assertIn(needle, readtext(kept))
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
        self.assertEqual(self.fileswith(TYPED), [], "the text is in a file outside Documents")

        # Back in the composer; sent again to a service still dripping, then a log-out's SIGTERM.
        self.sendwithreturn(self.restored())
        os.kill(self.proc.pid, 15)
        sent = time.monotonic()
        self.assertEqual(self.proc.wait(timeout=LIMIT), 0, self.programlog())
        ended = time.monotonic() - sent
        sys.stderr.write("vesk ended %.2f s after SIGTERM during a send\n" % ended)
        self.assertLess(ended, SEND_QUIT_LIMIT)
        self.assertIn(needle, readtext(kept))

        # The service answers again: the message goes once more and its kept copy with it.
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, mode="normal")
        self.sendwithreturn(self.restored())
        self.eventually("the send accepted", lambda: any(
            e["accepted"] and e["text"] == TYPED for e in sends()))
        self.eventually("the kept send gone", lambda: not os.path.exists(kept))

    def test_a_send_the_network_cut_is_kept_when_the_window_closes(self):
        """The network cut (each server closes every connection unanswered), Return, the close a
        moment later: the send failed before the close, or fails while the close waits for it;
        either way the next start has it back in the composer. The stand-in holds each request
        until the test releases it, so which comes first is the test's choice, not the machine's."""
        kept = os.path.join(self.desktop.documents, "Vesk", "EnvoiNonConfirme", IDENTITY,
                            "envoi.xml")
        needle = base64.b64encode(TYPED.encode()).decode()

        def networkcut():
            for server in ("m1", "m2"):
                self.service.command("behave", server=server, mode="drop", hold=True)

        def networkback():
            for server in ("m1", "m2"):
                self.service.command("behave", server=server, mode="normal")

        self.startclient(CORRESPONDENT)
        origin = self.loggedin()
        composer = self.region(origin, COMPOSER)
        self.desktop.click(composer[0] + 40, composer[1] + 20)
        self.desktop.type(TYPED)
        networkcut()
        self.sendwithreturn(origin)
        # The send fails before the close: both servers close it unanswered.
        second = self.sends_at("m2")
        self.service.command("release")
        self.eventually("the send closed unanswered by both servers",
                        lambda: self.sends_at("m2") > second)
        self.closeandwait()
        self.assertIn(needle, readtext(kept))
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
        self.assertEqual([e for e in self.log_of("sent") if e.get("identity") == IDENTITY], [])

        # Back at the next start; sent again, the network cut again, and the window closed while
        # the send waits: it fails during the close's wait.
        networkback()
        origin = self.restored()
        networkcut()
        self.sendwithreturn(origin)
        self.desktop.closewindow(self.mainwindow())
        self.service.command("release")
        try:
            status = self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.failwith("vesk still runs %.0f s after its window was closed" % LIMIT)
        self.assertEqual(status, 0, self.programlog())
        self.assertIn(needle, readtext(kept))
        networkback()
        self.restored()
        self.assertEqual([e for e in self.log_of("sent") if e.get("identity") == IDENTITY], [])

    # -- the service's restart -------------------------------------------------------------------

    def test_after_the_service_restarts_the_client_logs_in_again(self):
        folder, first, seen = self.firstmessage()
        pid = self.proc.pid
        # A poll or two under the session before the restart.
        polls = len(self.log_of("polls"))
        self.eventually("a poll after the intake", lambda: len(self.log_of("polls")) > polls)

        # The new logins are held, then closed unanswered, until the test has seen the band:
        # a login made at once leaves the band a moment a loaded machine's screenshots miss.
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, endpoint="veskconnect.php",
                                 mode="drop", hold=True)
        self.service.command("restart")
        dropped = time.monotonic()
        later = self.service.command("queue", to=IDENTITY, text="Après le redémarrage du service",
                                     **{"from": CORRESPONDENT})["mid"]
        seen.append((now(), "message %s queued for %s" % (later, IDENTITY)))

        # The band leaves the connected colour: the client no longer says "Connexion OK".
        self.eventually("the status band out of the connected colour",
                        lambda: self.content_origin() is None, limit=SESSION_LOST_LIMIT)
        seen.append((now(), "the status band out of the connected colour (screenshot)"))
        artifacts = os.environ.get("VESK_E2E_ARTIFACTS") or self.root
        self.desktop.screenshot(os.path.join(artifacts, "e2e-lost-session.png"))
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, mode="normal")
        self.service.command("release")
        seen.append((now(), "the logins answered again"))
        record = os.path.join(folder, recordname(later))
        self.eventually("the message queued after the restart stored and acknowledged",
                        lambda: os.path.isfile(record) and not self.service.command(
                            "queued", to=IDENTITY)["mids"],
                        limit=max(1.0, SESSION_BACK_LIMIT - (time.monotonic() - dropped)))
        seen.append((now(), "message %s on the disk and acknowledged" % later))
        self.eventually("the status band connected again", self.content_origin)
        seen.append((now(), "the status band in the connected colour again"))
        self.assertEqual(self.proc.pid, pid)
        self.assertIsNone(self.proc.poll(), "the program was never restarted")
        logins = [e for e in self.log_of("logins") if e["accepted"]]
        self.assertEqual(len(logins), 2, logins)
        confirmed = [mid for e in self.log_of("acks") for mid in e["confirmed"]]
        self.assertEqual(sorted(confirmed), sorted([first, later]), "each acknowledged once")
        self.assertIn("nouvelle connexion", self.programlog())
        with open(os.path.join(artifacts, "e2e-restart-record.txt"), "w", encoding="utf-8") as out:
            out.write(restartrecord(self.service, IDENTITY, seen))

    # -- the service out of reach ---------------------------------------------------------------

    def test_the_status_band_says_when_no_server_answers(self):
        folder, first, seen = self.firstmessage()
        pid = self.proc.pid

        # Every server, discovery included, closes each connection unanswered for a minute.
        self.service.command("outage", seconds=OUTAGE_SECONDS)
        down = time.monotonic()
        seen.append((now(), "outage of %d s begins" % OUTAGE_SECONDS))
        later = self.service.command("queue", to=IDENTITY, text="Pendant la coupure du service",
                                     **{"from": CORRESPONDENT})["mid"]
        seen.append((now(), "message %s queued for %s" % (later, IDENTITY)))
        record = os.path.join(folder, recordname(later))
        back = self.redwhile(down, OUTAGE_SECONDS, "the outage", "e2e-unreachable.png", seen,
                             record)
        self.eventually("the message queued during the outage stored and acknowledged",
                        lambda: os.path.isfile(record) and not self.service.command(
                            "queued", to=IDENTITY)["mids"], limit=BACK_LIMIT)
        seen.append((now(), "message %s on the disk and acknowledged, %.1f s after the service's "
                     "return" % (later, time.monotonic() - back)))
        self.eventually("the status band connected again", self.content_origin)
        seen.append((now(), "the status band in the connected colour again"))
        self.assertIn("le service r\u00e9pond de nouveau", self.programlog())
        # Nothing lost, nothing acknowledged twice, the same session and program.
        self.assertEqual(self.proc.pid, pid)
        logins = [e for e in self.log_of("logins") if e["accepted"]]
        self.assertEqual(len(logins), 1, logins)
        confirmed = [mid for e in self.log_of("acks") for mid in e["confirmed"]]
        self.assertEqual(sorted(confirmed), sorted([first, later]), "each acknowledged once")
        artifacts = os.environ.get("VESK_E2E_ARTIFACTS") or self.root
        with open(os.path.join(artifacts, "e2e-outage-record.txt"), "w", encoding="utf-8") as out:
            out.write(outagerecord(self.service, IDENTITY, seen))

    # -- a program that hangs --------------------------------------------------------------------

    def hangingprogram(self, program, marker=""):
        """The installed client's program replaced by a script that hangs (writing its pid) when
        its input file holds marker, or always without one, else runs the program; the pid
        file's path."""
        self.installed = self.installedclient()
        tools = os.path.join(self.root, "Vesk", "VeskComposants")
        real = os.path.join(self.root, "real-" + program)
        os.rename(os.path.join(tools, program), real)
        pidfile = os.path.join(self.root, "hung.pid")
        with open(os.path.join(tools, program), "w") as f:
            f.write("#!/bin/sh\n"
                    "in=; prev=\n"
                    "for a in \"$@\"; do [ \"$prev\" = -f ] && in=$a; prev=$a; done\n"
                    "if [ -z '%s' ] || grep -q '%s' \"$in\" 2>/dev/null; then\n"
                    "  echo $$ > '%s'; exec sleep 600\n"
                    "fi\n"
                    "exec '%s' \"$@\"\n" % (marker, marker, pidfile, real))
        os.chmod(os.path.join(tools, program), 0o700)
        return pidfile

    def hungpid(self, pidfile):
        def read():
            try:
                with open(pidfile) as f:
                    return int(f.read().strip() or 0)
            except (OSError, ValueError):
                return 0
        return self.eventually("the hanging program started", read)

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return ") Z " not in f.read()
        except OSError:
            return False

    def hungprogramends(self, pid, ended, what):
        """vesk ended ended seconds after what, within its limit, and the hung program with it."""
        sys.stderr.write("%s: vesk ended %.2f s after it\n" % (what, ended))
        self.assertLess(ended, QUIT_LIMIT, "vesk ended %.2f s after %s" % (ended, what))
        self.eventually("the hanging program ended", lambda: not self.running(pid), limit=10,
                        running=False)

    def test_an_aes_program_hanging_on_a_kept_message_holds_neither_start_nor_close(self):
        pidfile = self.hangingprogram("tolvenaraes", "BLOQUE")
        aside = os.path.join(self.desktop.documents, "Vesk", "MisDeCote")
        os.makedirs(aside, mode=0o700)
        kept = ("<M><MID>777</MID><F>%s</F><D>%s</D><AT>2026-12-14 09:05:59</AT><DA><IV>00</IV>"
                "<AE>BLOQUE</AE></DA><G></G><TX>0</TX></M><PW>%s</PW>" % (CORRESPONDENT, IDENTITY,
                                                                      "A" * 64))
        keptfile = os.path.join(aside, "000000777.xml")
        with open(keptfile, "w") as f:
            f.write(kept)
        mid = self.service.command("queue", to=IDENTITY, text=RECEIVED,
                                   **{"from": CORRESPONDENT})["mid"]
        self.startclient()
        # The window shows and answers while the program hangs on the kept message: it logs in
        # and stores what comes.
        self.loggedin()
        pid = self.hungpid(pidfile)
        record = os.path.join(self.desktop.documents, "Vesk", "Conversations", CORRESPONDENT,
                              recordname(mid))
        self.eventually("a message stored while the program hangs", lambda: os.path.isfile(record))
        self.assertTrue(self.running(pid), "the hanging program ended before the close")
        self.hungprogramends(pid, self.closeandwait(),
                             "the close while the AES program hung on a kept message")
        self.assertEqual(readtext(keptfile), kept, "the kept message changed")

    def test_a_signature_program_hanging_during_the_login_holds_not_the_close(self):
        pidfile = self.hangingprogram("tolvenarsign")
        self.startclient()
        self.mainwindow()
        pid = self.hungpid(pidfile)
        self.hungprogramends(pid, self.closeandwait(),
                             "the close while the signature program hung during the login")
        self.assertFalse([e for e in self.log_of("logins") if e["accepted"]])

    def test_a_quit_signal_ends_an_aes_program_the_window_waits_on(self):
        # The poll's block is enciphered on the main thread: the program hangs on it, and the
        # log-out's SIGTERM must still end the client within its limit.
        pidfile = self.hangingprogram("tolvenaraes", "<ILM>")
        self.startclient()
        self.mainwindow()
        pid = self.hungpid(pidfile)
        os.kill(self.proc.pid, 15)
        sent = time.monotonic()
        self.assertEqual(self.proc.wait(timeout=LIMIT), 0, self.programlog())
        self.hungprogramends(pid, time.monotonic() - sent,
                             "SIGTERM while the AES program hung on a poll")

    # -- one client per data folder ------------------------------------------------------------

    def test_a_second_start_shows_its_box_alone(self):
        self.startclient()
        self.loggedin()
        first = self.mainwindow()
        self.desktop.watchwindows()
        program, env = self.installed
        log = os.path.join(self.root, "second.log")
        with open(log, "wb") as out:
            second = subprocess.Popen([program], cwd=self.desktop.home, env=env,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.addCleanup(vesk_desktop.stopprocess, second, 10)
        shown = self.eventually("the second start's box",
                                lambda: self.desktop.mappedby(second.pid))
        box = shown[0]
        # A box, not a main window: a size of its own, and the main window is still the first's.
        width, height = self.desktop.geometry(box)[2:]
        self.assertLess(width * height, 942 * 600 // 2, (width, height))
        self.assertEqual(self.desktop.findwindows("Vesk"), [first, box])
        self.desktop.focus(box)
        self.desktop.key("Return")
        try:
            status = second.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.failwith("the second start still runs %.0f s after its box's OK" % LIMIT)
        self.assertEqual(status, 1)
        self.assertEqual(self.desktop.mappedby(second.pid), [box], "the second start made other windows")
        with open(log, encoding="utf-8", errors="replace") as f:
            said = f.read()
        self.assertIn("Vesk est d\u00e9j\u00e0 ouvert pour le dossier \u00ab %s \u00bb"
                      % os.path.join(self.desktop.documents, "Vesk"), said)
        # The first client runs on, its window alone.
        self.assertIsNone(self.proc.poll())
        self.assertEqual(self.desktop.findwindows("Vesk"), [first])

    # -- a service that keeps the window waiting -------------------------------------------------

    def searchfor(self, origin, text):
        """The user types text in the address-book search field."""
        self.desktop.focus(self.mainwindow())
        field = self.region(origin, SEARCH_FIELD)
        self.desktop.click(field[0] + 40, field[1] + field[3] // 2)
        self.desktop.type(text)

    def closeduringsearch(self, behaviour):
        """Closes the window while the address-book search waits on servers that behave so."""
        self.startclient()
        origin = self.loggedin()
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, endpoint="veskAnnuaire.php", **behaviour)
        self.searchfor(origin, "dr")
        self.eventually("the search at the service", lambda: any(
            "veskAnnuaire.php" in r.get("path", "") for r in self.service.command("requests", server="m1")["requests"]))
        ended = self.closeandwait()
        self.assertLess(ended, QUIT_LIMIT, "vesk ended %.2f s after its window's close"
                        % ended)

    def test_close_while_the_search_reply_trickles(self):
        # One byte every 3 s: never 10 s of silence.
        self.closeduringsearch({"mode": "trickle", "delay_ms": 3000})

    def test_close_while_the_search_servers_are_silent(self):
        # A close held by the search would end at a silent server's time-out (10 s), within the
        # deadline: the trickling case above is the one that holds a request past it.
        self.closeduringsearch({"mode": "silent"})

    def test_a_close_ends_the_search_program_that_hangs_and_frees_the_data_folder(self):
        # The search's block is enciphered on a worker while the main thread waits on it.
        pidfile = self.hangingprogram("tolvenaraes", "<SEARCH>")
        self.startclient()
        origin = self.loggedin()
        self.searchfor(origin, "dr")
        pid = self.hungpid(pidfile)
        self.hungprogramends(pid, self.closeandwait(),
                             "the close while the AES program hung on a search")
        # The data folder's lock is free: a start right after gets its window and logs in.
        accepted = lambda: sum(1 for e in self.log_of("logins") if e["accepted"])
        before = accepted()
        self.launch()
        self.mainwindow()
        self.eventually("the second start's login", lambda: accepted() > before)
        self.assertNotIn("d\u00e9j\u00e0 ouvert", self.programlog())

    # -- quitting on a signal ------------------------------------------------------------------

    def workfolders(self):
        """The client's work folders in the runtime and the temporary folder."""
        found = set()
        for base in (self.desktop.runtime, self.desktop.tmp):
            for name in os.listdir(base):
                if name.startswith("vesk-"):
                    found.add(os.path.join(base, name))
        return found

    def fileswith(self, text):
        """Files outside Documents (runtime, temporary and home folders) that hold text."""
        found = []
        needle = text.encode("utf-8")
        for base in (self.desktop.runtime, self.desktop.tmp, self.desktop.home):
            for folder, dirs, files in os.walk(base):
                if folder == self.desktop.documents:
                    dirs[:] = []
                    continue
                for name in files:
                    path = os.path.join(folder, name)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue  # sockets and pipes are never opened
                    try:
                        with open(path, "rb") as f:
                            if needle in f.read():
                                found.append(path)
                    except OSError:
                        pass
        return found

    def test_signals_quit_as_the_close_does_and_nothing_is_left_readable(self):
        documents = self.desktop.documents
        vesk = os.path.join(documents, "Vesk")
        conversation = os.path.join(vesk, "Conversations", CORRESPONDENT)
        self.service.command("makeuser", identity=IDENTITY, password=KEY_PASSWORD,
                             keyfolder=os.path.join(documents, "TOLVENAR2", "Clefs2"))
        self.desktop.storekeypassword(IDENTITY, KEY_PASSWORD)
        # A conversation as an earlier version left it: readable by every local user.
        shown = "Résultats de Mme Lefèvre : dossier 4711, à revoir"
        os.makedirs(conversation)
        record = os.path.join(conversation, recordname(5))
        with open(record, "w", encoding="utf-8") as f:
            f.write("<ID>5</ID><SR>0</SR><F>%s</F><DA>%s</DA><AT>2024-03-14 10:12:00</AT>"
                    % (CORRESPONDENT, base64.b64encode(shown.encode()).decode()))
        pref = os.path.join(vesk, "Vesk.pref")
        with open(pref, "wb") as f:
            f.write(preferencefile(IDENTITY, CORRESPONDENT))
        for path in (vesk, os.path.join(vesk, "Conversations"), conversation):
            os.chmod(path, 0o755)
        for path in (record, pref):
            os.chmod(path, 0o644)

        program, env = self.installedclient()
        self.addCleanup(self.stopprogram)

        def start():
            with open(self.log, "ab") as out:
                self.proc = subprocess.Popen([program], cwd=self.desktop.home, env=env,
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            self.eventually("the main window", lambda: self.desktop.findwindows("Vesk"))
            origin = self.eventually("the status band in the connected colour",
                                     self.content_origin)
            self.eventually("the conversation in the history view",
                            lambda: self.shows(origin, RECEIVED_BUBBLE))

        # A run killed as a crash ends it: its work folders stay, in the runtime folder.
        start()
        for path in (vesk, os.path.join(vesk, "Conversations"), conversation):
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o700, path)
        for path in (record, pref):
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, path)
        self.assertEqual(self.fileswith("dossier 4711"), [],
                         "the conversation shown is in a file outside Documents")
        left = self.workfolders()
        self.assertTrue(left, "no work folder while the client runs")
        for path in left:
            self.assertEqual(os.path.dirname(path), self.desktop.runtime, path)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o700, path)
        self.proc.kill()
        self.proc.wait()
        self.assertEqual(self.workfolders(), left)

        for signal in (15, 2, 1):  # SIGTERM, SIGINT, SIGHUP
            with self.subTest(signal=signal):
                start()
                # What the killed run left is gone; this run's own folders are there.
                self.assertTrue(self.workfolders())
                self.assertFalse(self.workfolders() & left, "leftovers of a killed run stay")
                os.utime(pref, (0, 0))
                os.kill(self.proc.pid, signal)
                sent = time.monotonic()
                try:
                    status = self.proc.wait(timeout=LIMIT)
                except subprocess.TimeoutExpired:
                    self.failwith("vesk still runs %.0f s after signal %d" % (LIMIT, signal))
                ended = time.monotonic() - sent
                sys.stderr.write("vesk ended %.2f s after signal %d\n" % (ended, signal))
                self.assertEqual(status, 0, self.programlog())
                self.assertLess(ended, QUIT_LIMIT)
                self.assertGreater(os.stat(pref).st_mtime, 0, "the preference file was not saved")
                with open(pref, "rb") as f:
                    saved = readpreferences(f.read())
                self.assertEqual(saved["identity"], IDENTITY)
                self.assertEqual(saved["conversation"], CORRESPONDENT)
                self.assertEqual(self.workfolders(), set())
                left = set()


if __name__ == "__main__":
    unittest.main()
