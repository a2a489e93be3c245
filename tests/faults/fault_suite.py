#!/usr/bin/env python3
"""The fault suite: the client's core (vesk_faultdriver) against the stand-in service, which
sends only what lies above the client's ILM, as the real service does, through kills, closes,
full and read-only file systems, two clients on one folder, the order of its writes seen from
its system calls, and messages that fail alone.

    fault_suite.py CASE      (kills, close, fullruntime, fulldata, readonly, order, twoclients,
                              alone)

After every kill or restart and at the end it checks the store against what the service held:
every message stored at most once (exactly once at the end), whole (text and picture bytes),
never undecipherable, acknowledged only once stored (or kept aside whole), no id saved past a
message not stored or kept aside, no record cut, no temporary file left at a start, every send
the user saw go (the composer cleared) kept, every send the service accepted kept on disk or
still in the composer. Each case prints its counts. Exit status 77 (CTest's skip) for a mounting case when not root.

VESK_FAULTDRIVER, TOLVENARAES, TOLVENARSIGN, TOLVENARAESCRYPTPUB: the programs of the build;
VESK_FAULT_SEED: the seed of the kill moments (5656); VESK_FAULT_ARTIFACTS: where a failed case
leaves its folder.
"""

import base64
import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
from vesk_standalone import StandInService  # noqa: E402
import vesk_crypto  # noqa: E402

SKIP = 77
IDENTITY = "martin.dupont"
PEER = "claire.bernard"
KEY_PASSWORD = "cle-des-pannes"
UNDECRYPTABLE = "##Message ind\u00e9cryptable !##"
CONNECTED = "Connexion OK"
SEED = int(os.environ.get("VESK_FAULT_SEED", "5656"))
POLL_MS = 500
# A guard against a hang only, never a measure: what the suite awaits is counted in polls.
GUARD = 120.0


class Broken(AssertionError):
    pass


class Counts:
    def __init__(self):
        self.kills = self.restarts = self.closes = self.checks = self.faults = 0

    def line(self, case):
        return ("faults.%s: %d kills, %d closes, %d restarts, %d faults, %d invariants checked"
                % (case, self.kills, self.closes, self.restarts, self.faults, self.checks))


COUNTS = Counts()


def check(condition, what):
    COUNTS.checks += 1
    if not condition:
        raise Broken(what)


def picture_bytes(rng, size):
    """Bytes shaped as a JPEG file: its start and end marks around random bytes."""
    return b"\xff\xd8\xff\xe0" + bytes(rng.getrandbits(8) for _ in range(size)) + b"\xff\xd9"


def element(text, tag):
    m = re.search("<%s>(.*?)</%s>" % (tag, tag), text, re.S)
    return None if m is None else m.group(1)


class Bed:
    """A service, a Documents folder and a runtime folder, the key and the components."""

    def __init__(self, name):
        self.name = name
        self.root = tempfile.mkdtemp(prefix="vesk-faults-%s-" % name)
        self.mounts = []
        self.service = None
        self.drivers = []
        self.traced = False

    def setup(self, mount_documents=None, mount_runtime=None):
        self.documents = os.path.join(self.root, "Documents")
        self.runtime = os.path.join(self.root, "run")
        for folder, size in ((self.documents, mount_documents), (self.runtime, mount_runtime)):
            os.makedirs(folder, mode=0o700)
            if size:
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size,
                                "tmpfs", folder], check=True)
                self.mounts.append(folder)
        self.service = StandInService(os.path.join(self.root, "service"),
                                      log=os.path.join(self.root, "service.log"))
        self.service.command("aboveilm", on=True)
        self.service.command("makeuser", identity=IDENTITY, password=KEY_PASSWORD,
                             keyfolder=os.path.join(self.documents, "TOLVENAR2", "Clefs2"))
        self.components = os.path.join(self.root, "VeskComposants")
        os.makedirs(self.components)
        for variable in ("TOLVENARAES", "TOLVENARSIGN", "TOLVENARAESCRYPTPUB"):
            program = os.environ[variable]
            shutil.copy2(program, os.path.join(self.components, os.path.basename(program)))
        self.service.installcert(self.components)
        self.picture = os.path.join(self.root, "radio.jpg")
        with open(self.picture, "wb") as out:
            out.write(picture_bytes(random.Random(SEED), 20000))
        self.expected = {}   # mid -> (text, picture bytes or None)
        self.driver = None
        self.events = os.path.join(self.root, "events-%d.log")
        self.run = 0
        self.killed_tags = set()
        self.lost_to_kills = set()
        self.rng = random.Random(SEED)

    # ---------------------------------------------------------------- the service

    def queue(self, count, every_picture=7):
        for _ in range(count):
            n = len(self.expected) + 1
            text = "Message %d : compte rendu de consultation, patient %d." % (n, 1000 + n)
            picture = None
            fields = {"from": PEER, "text": text}
            if n % every_picture == 0:
                picture = picture_bytes(self.rng, self.rng.randrange(2000, 40000))
                fields["picture"] = {"type": "JPEG", "name": "photo-%d.jpg" % n,
                                     "data": base64.b64encode(picture).decode("ascii")}
            mid = self.service.command("queue", to=IDENTITY, **fields)["mid"]
            self.expected[mid] = (text, picture)

    def polls(self):
        return [p for p in self.service.command("polls")["polls"]
                if p.get("identity") == IDENTITY and p.get("accepted")]

    def queued(self):
        return self.service.command("queued", to=IDENTITY)["mids"]

    def acked(self):
        """Every id the service confirmed as acknowledged by the user."""
        done = set()
        for entry in self.service.command("acks")["acks"]:
            if entry.get("identity") == IDENTITY:
                done.update(entry.get("confirmed") or [])
        return done

    def accepted_sends(self):
        return [s for s in self.service.command("sent")["sent"]
                if s.get("identity") == IDENTITY and s.get("accepted")]

    # ---------------------------------------------------------------- the driver

    def start(self, sends=0, tag=None, wait=True, strace=None):
        """Starts a driver; with wait, checks the start's leftovers before it runs on."""
        self.run += 1
        self.tag = tag or "envoi%d" % self.run
        self.events_path = self.events % self.run
        env = dict(os.environ,
                   XDG_RUNTIME_DIR=self.runtime,
                   VESK_FAULT_DOCUMENTS=self.documents,
                   VESK_FAULT_COMPONENTS=self.components + "/",
                   VESK_FAULT_EVENTS=self.events_path,
                   VESK_FAULT_IDENTITY=IDENTITY,
                   VESK_FAULT_PASSWORD=KEY_PASSWORD,
                   VESK_FAULT_POLLMS=str(POLL_MS),
                   VESK_FAULT_SENDS=str(sends),
                   VESK_FAULT_DEST=PEER,
                   VESK_FAULT_TAG=self.tag,
                   VESK_FAULT_PICTURE=self.picture,
                   **self.service.clientenvironment())
        if wait:
            env["VESK_FAULT_WAIT"] = "1"
        command = [os.environ["VESK_FAULTDRIVER"]]
        self.traced = bool(strace)
        if strace:
            command = ["strace", "-f", "-ttt", "-y", "-xx", "-s", "65536", "-o", strace,
                       "-e", "trace=openat,open,creat,write,pwrite64,writev,fsync,fdatasync,"
                       "rename,renameat,renameat2,link,linkat,unlink,unlinkat,close,execve,"
                       "clone,clone3,fork,vfork"] + command
        with open(os.path.join(self.root, "driver.log"), "ab") as errors:
            self.driver = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=errors)
        self.drivers.append(self.driver)
        if wait:
            self.until(lambda: "opened" in self.kinds() or self.driver.poll() is not None,
                       "the driver's start")
            check(self.driver.poll() is None, "the driver runs after its start")
            self.check_start()
            self.driver.stdin.write(b"go\n")
            self.driver.stdin.flush()
        return self.driver

    def eventlines(self, path=None):
        try:
            with open(path or self.events_path, encoding="utf-8", errors="replace") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def kinds(self):
        return [line.split(" ", 1)[0] for line in self.eventlines()]

    def statuses(self, path=None):
        return [line[7:] for line in self.eventlines(path) if line.startswith("status ")]

    def cleared(self):
        """Every text whose composer was cleared after its send, in every run."""
        texts = []
        for run in range(1, self.run + 1):
            texts += [line[8:] for line in self.eventlines(self.events % run)
                      if line.startswith("cleared ")]
        return texts

    def kill(self):
        self.killed_tags.add(self.tag)
        self.driver.send_signal(signal.SIGKILL)
        self.driver.wait()
        # A child the client was starting when killed holds a copy of its descriptors, the data
        # folder's lock with them, until it runs its program; on a busy machine that can outlast
        # the driver, and the next start would rightly find the folder in use.
        self.until(self.unlocked, "the killed client's lock on its data folder let go")
        COUNTS.kills += 1

    def unlocked(self):
        """No process holds the data folder's lock (none made yet counts as free)."""
        try:
            fd = os.open(os.path.join(self.documents, "Vesk", "Vesk.lock"), os.O_RDWR)
        except FileNotFoundError:
            return True
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.lockf(fd, fcntl.LOCK_UN)
            return True
        except OSError:
            return False
        finally:
            os.close(fd)

    def client_pid(self):
        """The driver's own process: under strace, strace's child."""
        if not self.traced:
            return self.driver.pid
        try:
            with open("/proc/%d/task/%d/children" % (self.driver.pid, self.driver.pid)) as f:
                children = f.read().split()
        except OSError:
            children = []
        return int(children[0]) if children else self.driver.pid

    def close(self):
        """SIGTERM, as a log-out sends it; the driver must end by itself."""
        os.kill(self.client_pid(), signal.SIGTERM)
        try:
            self.driver.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
            raise Broken("the driver did not end after SIGTERM")
        COUNTS.closes += 1
        check(self.driver.returncode == 0, "the close ends with status 0")

    def until(self, condition, what, limit=GUARD):
        end = time.monotonic() + limit
        while not condition():
            if time.monotonic() > end:
                raise Broken("not reached within the guard: %s" % what)
            time.sleep(0.02)

    def after_polls(self, count):
        """Waits until the service has answered count more polls of the user."""
        start = len(self.polls())
        self.until(lambda: len(self.polls()) >= start + count or self.driver.poll() is not None,
                   "%d polls" % count)
        check(self.driver.poll() is None, "the driver runs on through the polls")

    def after_ticks(self, count):
        """Waits until the driver has come to its poll tick count more times (whether or not a
        poll could go out)."""
        start = self.kinds().count("poll")
        self.until(lambda: self.kinds().count("poll") >= start + count
                   or self.driver.poll() is not None, "%d poll ticks" % count)
        check(self.driver.poll() is None, "the driver runs on through the poll ticks")

    # ---------------------------------------------------------------- the invariants

    def records(self):
        """Every record file: [(path, id, text of the file)]."""
        found = []
        base = os.path.join(self.documents, "Vesk", "Conversations")
        for folder, _, files in os.walk(base):
            for name in files:
                if name.endswith(".vesk"):
                    with open(os.path.join(folder, name), "rb") as f:
                        found.append((os.path.join(folder, name), name[:-5], f.read()))
        return found

    def kept(self):
        """The messages kept aside (Documents/Vesk/MisDeCote): {mid: their text, as kept}."""
        folder = os.path.join(self.documents, "Vesk", "MisDeCote")
        found = {}
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                content = f.read()
            if content.startswith("<REC>"):
                found[element(content, "ID")] = base64.b64decode(element(content, "DA")).decode()
            else:
                # As it came, with the session's password that deciphers it.
                block = element(content, "M")
                clear = vesk_crypto.aes_decrypt(element(block, "DA"), element(content, "PW"))
                found[element(block, "MID")] = base64.b64decode(element(clear.decode(), "DA")).decode()
        return found

    def temporaries(self):
        left = []
        for folder, _, files in os.walk(os.path.join(self.documents, "Vesk")):
            left += [os.path.join(folder, n) for n in files if n.startswith(".vesktmp-")]
        return left

    def saved_ids(self):
        """ILM, ILA, ILS of the preference file (None when there is none)."""
        try:
            with open(os.path.join(self.documents, "Vesk", "Vesk.pref"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        def int64(at):
            return int.from_bytes(data[at:at + 8], "big", signed=True), at + 8
        def text(at):
            n = int.from_bytes(data[at:at + 4], "big")
            return at + 4 + n
        _, at = int64(0)
        ilm, at = int64(at)
        at = text(text(at)) + 3
        ila, at = int64(at)
        ils, at = int64(at)
        return ilm, ila, ils

    def check_store(self, final=False):
        """The invariants of the data folder against the service's messages and sends."""
        stored = {}
        sent = {}
        for path, name, raw in self.records():
            text = raw.decode("utf-8", "replace")
            mid = element(text, "ID")
            check(mid is not None and text.startswith("<ID>") and "</AT>" in text
                  and element(text, "DA") is not None,
                  "record %s is whole (not cut)" % path)
            check(name.lstrip("0") == mid.lstrip("0"), "record %s holds its own id" % path)
            if element(text, "SR") == "1":
                sent[mid] = (path, text)
                continue
            check(mid not in stored, "message %s stored once, not in %s and %s"
                  % (mid, stored.get(mid, ("",))[0], path))
            stored[mid] = (path, text)
        for mid, (path, text) in stored.items():
            check(mid in self.expected, "record %s is a message the service held" % path)
            body = element(text, "DA")
            check(body != UNDECRYPTABLE, "message %s is not undecipherable" % mid)
            want_text, want_picture = self.expected[mid]
            check(base64.b64decode(body).decode("utf-8") == want_text,
                  "message %s's text is whole" % mid)
            if want_picture is not None:
                name = element(text, "UF")
                check(name is not None, "message %s's record names its picture" % mid)
                try:
                    with open(os.path.join(os.path.dirname(path), name), "rb") as f:
                        got = f.read()
                except OSError:
                    got = None
                check(got == want_picture, "message %s's picture bytes are equal" % mid)
        aside = self.kept()
        for mid, text in aside.items():
            check(text == self.expected.get(mid, (None,))[0], "message %s is kept aside whole" % mid)
        for mid in self.acked():
            check(mid in stored or mid in aside,
                  "message %s was acknowledged only once stored or kept aside" % mid)
        ids = self.saved_ids()
        if ids is not None:
            ilm = ids[0]
            missing = [m for m in self.expected if int(m) <= ilm and m not in stored and m not in aside]
            check(not missing, "no message below the saved ILM %d is missing: %s" % (ilm, missing))
        # Every send the user saw go is kept; every send the service accepted is kept on the
        # disk, or still in the composer to be copied (the driver's last run only).
        by_text = {}
        for mid, (path, text) in sent.items():
            body = element(text, "DA")
            by_text.setdefault(base64.b64decode(body).decode("utf-8"), []).append(mid)
        for text in self.cleared():
            check(text in by_text, "the send %r, cleared from the composer, is kept" % text)
        kept = {}
        for mid, (path, text) in sent.items():
            kept[base64.b64decode(element(text, "DA")).decode("utf-8")] = mid
        for entry in self.accepted_sends():
            text = entry["text"]
            if text in kept:
                continue
            # A SIGKILL between the service's answer and the record loses the sender's copy
            # (never one the user saw go); anything else keeps it on the disk, in the composer
            # of the client still running, or, cut by a close before the answer came, for the
            # next start's composer.
            killed = text.rsplit("-", 1)[0] in self.killed_tags
            check(killed or self.in_composer(text) or text in self.unconfirmed(),
                  "the accepted send %s (%r) is kept on the disk or in the composer"
                  % (entry["sid"], text))
            self.lost_to_kills.add(text)
        if final:
            check(not aside, "no message is left kept aside at the end (%s)" % sorted(aside))
            check(set(stored) == set(self.expected),
                  "every message is stored at the end (missing %s)"
                  % sorted(set(self.expected) - set(stored), key=int))
            check(not self.queued(), "every message is acknowledged at the end (left %s)"
                  % self.queued())
        return stored, sent

    def unconfirmed(self):
        """The texts of the sends a close cut before their answer, kept for the next start (one
        per identity)."""
        folder = os.path.join(self.documents, "Vesk", "EnvoiNonConfirme")
        texts = set()
        for identity in (os.listdir(folder) if os.path.isdir(folder) else []):
            try:
                with open(os.path.join(folder, identity, "envoi.xml"), encoding="utf-8") as f:
                    texts.add(base64.b64decode(element(f.read(), "DA") or "").decode("utf-8"))
            except (FileNotFoundError, NotADirectoryError):
                pass
        return texts

    def composer_pending(self):
        """The texts the running client pressed Send for and has not yet cleared."""
        lines = self.eventlines()
        pressed = [line.split(" ", 1)[1] for line in lines
                   if line.startswith(("sending ", "notsent "))]
        return sorted({t for t in pressed if "cleared " + t not in lines})

    def in_composer(self, text):
        """The send's text is in the composer of the client running now: sent (or pressed
        again) and never cleared."""
        if self.driver is None or self.driver.poll() is not None:
            return False
        return text in self.composer_pending()

    def check_start(self):
        check(not self.temporaries(), "no temporary file is left at a start: %s"
              % self.temporaries())
        works = [n for n in os.listdir(self.runtime) if n.startswith("vesk-")]
        check(len(works) <= 1, "no work folder of a killed run is left: %s" % works)

    def settle(self, what):
        """Everything stored and acknowledged once the fault is gone: three polls of the user
        first, then awaited up to the guard (a loaded machine's intake and acknowledgements may
        come polls later)."""
        self.after_polls(3)

        def whole():
            stored, _ = self.check_store()
            return set(stored) >= set(self.expected) and not self.queued()
        try:
            self.until(lambda: whole() or self.driver.poll() is not None, "%s: settled" % what)
        except Broken:
            pass
        stored, _ = self.check_store()
        check(set(stored) >= set(self.expected),
              "%s: every message stored (missing %s)"
              % (what, sorted(set(self.expected) - set(stored), key=int)))
        check(not self.queued(), "%s: every message acknowledged (left %s)"
              % (what, self.queued()))

    def close_down(self, failed):
        for driver in self.drivers:
            if driver.poll() is None:
                # Under strace the driver is strace's child, which strace's end would leave.
                if self.traced and driver is self.driver:
                    os.kill(self.client_pid(), signal.SIGKILL)
                driver.kill()
                driver.wait()
        if self.service is not None:
            self.service.close()
        for folder in reversed(self.mounts):
            subprocess.run(["umount", "-l", folder], check=False)
        if failed and os.environ.get("VESK_FAULT_ARTIFACTS"):
            keep = os.path.join(os.environ["VESK_FAULT_ARTIFACTS"], "failed-" + self.name)
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(self.root, keep, symlinks=True, ignore_dangling_symlinks=True)
            print("the case's folder is kept in %s" % keep)
        shutil.rmtree(self.root, ignore_errors=True)


# -------------------------------------------------------------------------------------------
# The cases


def case_kills(bed):
    """SIGKILL at seeded random moments of intakes of 220 and more messages and of sends; a
    restart each time; at the end every message stored once and acknowledged."""
    bed.queue(220)
    rng = random.Random(SEED)
    kills = 55
    for k in range(kills):
        bed.start(sends=4)
        COUNTS.restarts += 1
        # The start-up, the login and the first poll take some 0.3 to 1 s; an intake of 200
        # messages a second or two.
        time.sleep(rng.uniform(0.05, 2.5))
        bed.kill()
        bed.check_store()
        # The intake goes on at the next start; once it is done, more messages come.
        if len(bed.queued()) < 40:
            bed.queue(60)
    bed.start()
    COUNTS.restarts += 1
    bed.settle("after the last kill")
    bed.close()
    bed.check_store(final=True)
    print("  %d messages; %d sends accepted, %d of them killed between the answer and the record"
          % (len(bed.expected), len(bed.accepted_sends()), len(bed.lost_to_kills)))


def case_close(bed):
    """SIGTERM (a log-out) at random moments of sends: every send the service accepted is kept,
    the close waits for the send under way."""
    bed.queue(3)
    rng = random.Random(SEED + 1)
    for k in range(12):
        bed.start(sends=50)
        COUNTS.restarts += 1
        bed.until(lambda: "sending" in bed.kinds(), "a send under way")
        time.sleep(rng.uniform(0.0, 0.6))
        bed.close()
        _, sent = bed.check_store()
        for entry in bed.accepted_sends():
            check(entry["sid"] in sent, "the send %r accepted before the close is kept"
                  % entry["text"])
    bed.start()
    bed.settle("after the closes")
    bed.close()
    bed.check_store(final=True)


def topup(fd):
    """Writes to fd until its file system is full to the last byte."""
    for size in (1 << 20, 65536, 4096, 1):
        block = b"\0" * size
        try:
            while os.write(fd, block) == size:
                pass
        except OSError:
            pass


def fill(folder, leave=0):
    """Fills the file system of folder to its last byte, then gives back leave bytes; returns
    the filler's path."""
    path = os.path.join(folder, "remplissage")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    try:
        topup(fd)
    finally:
        os.close(fd)
    if leave:
        os.truncate(path, max(0, os.path.getsize(path) - leave))
    return path


class KeptFull:
    """A file system full to its last byte for as long as the fault lasts: what the client frees
    there (an acknowledgement file removed once sent) is taken again within moments, as by
    another program filling the disk, so that no poll finds room while the case means the disk
    to be full."""

    def __init__(self, folder):
        self.folder = folder
        self.stop = threading.Event()
        self.thread = None

    def start(self):
        path = fill(self.folder)
        self.thread = threading.Thread(target=self.keep, args=(path,), daemon=True)
        self.thread.start()
        return path

    def keep(self, path):
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
        try:
            while not self.stop.wait(0.01):
                topup(fd)
        finally:
            os.close(fd)

    def end(self, path):
        self.stop.set()
        self.thread.join()
        os.remove(path)


def await_fault(bed):
    """Waits until the status line leaves its usual text: on a loaded machine the poll that meets
    the fault may come back several ticks later."""
    def shown():
        statuses = bed.statuses()
        return statuses and not statuses[-1].startswith(CONNECTED)
    bed.until(lambda: shown() or bed.driver.poll() is not None, "the fault on the status line")
    check(bed.driver.poll() is None, "the driver runs on through the fault")


def fault_shown(bed, normal_before, words, once=True):
    """The status line shows the fault (not its usual text), once."""
    statuses = bed.statuses()
    now = statuses[-1] if statuses else ""
    check(now and not now.startswith(CONNECTED),
          "the status line shows the fault while it lasts (it says %r)" % now)
    check(any(w in now.lower() for w in words),
          "the status line says what is wrong (%r holds none of %s)" % (now, words))
    during = statuses[normal_before:]
    check(not once or len(during) <= 2, "the fault is shown once, not as a stream: %s" % during)
    print("  shown: %r" % now)
    return now


def fault_gone(bed):
    statuses = bed.statuses()
    now = statuses[-1] if statuses else ""
    check(now.startswith(CONNECTED), "the status line is back to %r after the fault (it says %r)"
          % (CONNECTED, now))


def run_fault(bed, start_fault, end_fault, words, what, again=None):
    """A fault begins during an intake and lasts through a restart and a send; then it ends.
    again: what makes the fault whole again before the restart."""
    bed.queue(80, every_picture=5)
    bed.start(sends=0)
    COUNTS.restarts += 1
    # During the intake: once a few records are on the disk.
    bed.until(lambda: len(bed.records()) >= 8 or len(bed.queued()) == 0, "the intake's start")
    bed.queue(20, every_picture=3)
    before = len(bed.statuses())
    undo = start_fault()
    COUNTS.faults += 1
    # Messages that come only once the fault is there, so that it meets an intake however fast
    # the client took in those before.
    bed.queue(5, every_picture=2)
    # A full runtime folder may keep the poll itself from going out: the driver's ticks count.
    bed.after_ticks(2)
    await_fault(bed)
    bed.check_store()
    fault_shown(bed, before, words)
    # A send during the fault (the composer keeps what could not be kept on the disk).
    bed.close()
    if again:
        again()
    bed.start(sends=2, tag="pendant-%s" % what, wait=False)
    COUNTS.restarts += 1
    bed.until(lambda: "opened" in bed.kinds() or bed.driver.poll() is not None, "a start in the fault")

    def answered():
        # The first send's outcome: kept (the composer cleared), or the user told, or not sent.
        lines = bed.eventlines()
        if any(line.startswith("notsent ") for line in lines):
            return True
        first = next((i for i, line in enumerate(lines) if line.startswith("sending ")), None)
        return first is not None and any(
            line.startswith(("cleared ", "messagebox ", "alert ", "error ", "notsent "))
            for line in lines[first:])
    def offline():
        # A start that cannot log in (its requests cannot be enciphered) sends nothing.
        return (bed.kinds().count("poll") >= 6
                and not any(t.startswith(CONNECTED) for t in bed.statuses()))
    bed.until(lambda: answered() or offline() or bed.driver.poll() is not None,
              "the send's outcome")
    bed.after_ticks(2)
    await_fault(bed)
    bed.check_store()
    fault_shown(bed, 0, words, once=False)
    held = [line for line in bed.eventlines() if line.startswith(("messagebox", "alert", "status"))]
    print("  during the send: %s" % held[-3:])
    end_fault(undo)
    bed.settle("after the %s" % what)
    fault_gone(bed)
    # What the fault left in the composer goes out again (the driver presses Send every 2 s) and is
    # kept: the close below ends the composer, so nothing may be waiting there.
    bed.until(lambda: not bed.composer_pending() or bed.driver.poll() is not None,
              "the composer's text sent again and kept after the fault")
    check(bed.driver.poll() is None, "the driver runs on after the fault")
    bed.close()
    bed.check_store(final=True)


def case_fullruntime(bed):
    # One page left: the text to decipher fits in it, what the program writes out does not.
    # The restart finds it full to the last byte.
    run_fault(bed, lambda: fill(bed.runtime, leave=4096), os.remove,
              ["plein", "place", "\u00e9criture"], "full runtime folder",
              again=lambda: fill(bed.runtime))


def case_fulldata(bed):
    disk = KeptFull(bed.documents)
    run_fault(bed, disk.start, disk.end, ["plein", "place"], "full data folder")


def bindlockfile(documents, elsewhere):
    """The client holds its lock file open for writing while it runs, and the kernel does not
    remount read-only a file system holding a file open for writing: the lock file is bound from
    elsewhere, another file system. Returns the mount point, for its unmounting."""
    vesk = os.path.join(documents, "Vesk")
    os.makedirs(vesk, mode=0o700, exist_ok=True)
    lock = os.path.join(vesk, "Vesk.lock")
    for path in (lock, elsewhere):
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600))
    subprocess.run(["mount", "--bind", elsewhere, lock], check=True)
    return lock


def case_readonly(bed):
    bed.mounts.append(bindlockfile(bed.documents, os.path.join(bed.root, "Vesk.lock")))

    def start():
        # The kernel refuses ("busy") while a file there is open for writing, as during one of the
        # client's writes: try again until it falls between two.
        for _ in range(100):
            if subprocess.run(["mount", "-o", "remount,ro", bed.documents],
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.05)
        subprocess.run(["mount", "-o", "remount,ro", bed.documents], check=True)
    def end(_):
        subprocess.run(["mount", "-o", "remount,rw", bed.documents], check=True)
    run_fault(bed, start, end, ["lecture seule"], "read-only data folder")


def case_twoclients(bed):
    """A second client on a data folder in use ends, says so, and writes nothing."""
    bed.queue(5)
    first = bed.start()
    bed.settle("the first client")

    def snapshot():
        seen = {}
        for folder, dirs, files in os.walk(bed.documents):
            for n in dirs + files:
                p = os.path.join(folder, n)
                st = os.lstat(p)
                seen[p] = (st.st_mtime_ns, st.st_size)
        return seen

    # What the first client still does after its last intake (the confirmations) is done.
    bed.after_polls(2)
    before = snapshot()
    second_events = bed.events % (bed.run + 1)
    first_events = bed.events_path
    second = bed.start(wait=False)
    try:
        second.wait(timeout=GUARD)
    except subprocess.TimeoutExpired:
        second.kill()
        second.wait()
        raise Broken("the second client did not end")
    told = [line for line in bed.eventlines(second_events)
            if line.startswith(("messagebox", "alert"))]
    check(told and any("d\u00e9j\u00e0" in line.lower() for line in told),
          "the second client says Vesk is already open: %s" % bed.eventlines(second_events))
    print("  the second client says: %r" % told[0][told[0].index(" ") + 1:])
    # The first client has nothing to write meanwhile: whatever changed is the second's.
    after = snapshot()
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    check(not changed, "the second client writes nothing in the data folder: %s" % changed)
    bed.driver, bed.events_path = first, first_events
    bed.queue(3)
    bed.settle("the first client after the second")
    bed.close()
    bed.check_store(final=True)


def case_alone(bed):
    """Two messages that fail alone among others (a file where one conversation's folder should
    be; the AES program crashing on one text): the others are stored and acknowledged, the two
    kept aside at their third poll and acknowledged, the user told; the next start, the faults
    mended, stores them once."""
    other = "dr.roux"
    conversations = os.path.join(bed.documents, "Vesk", "Conversations")
    os.makedirs(conversations, mode=0o700)
    with open(os.path.join(conversations, other), "w") as blocker:
        blocker.write("x")
    program = os.path.join(bed.components, "tolvenaraes")
    os.rename(program, program + ".real")
    crash = "Le patient du lit 12 fait planter le programme."
    with open(program, "w") as script:
        script.write("#!/bin/sh\nout=; prev=\nfor a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                     "\"$0.real\" \"$@\"; status=$?\n"
                     "grep -q -e '%s' \"$out\" 2>/dev/null && kill -SEGV $$\nexit $status\n"
                     % base64.b64encode(crash.encode()).decode())
    os.chmod(program, 0o700)
    bed.queue(6)
    sick = bed.service.command("queue", to=IDENTITY, text=crash, **{"from": PEER})["mid"]
    bed.expected[sick] = (crash, None)
    text = "Avis de dr.roux pour le lit 14."
    lost = bed.service.command("queue", to=IDENTITY, text=text, **{"from": other})["mid"]
    bed.expected[lost] = (text, None)
    bed.queue(6)
    bed.start()
    COUNTS.restarts += 1
    COUNTS.faults += 2
    # Every other message is stored and acknowledged while the two fail; the third poll in a row
    # keeps them aside.
    bed.until(lambda: set(bed.kept()) == {sick, lost} or bed.driver.poll() is not None,
              "the two messages kept aside")
    bed.until(lambda: not bed.queued() or bed.driver.poll() is not None, "every message acknowledged")
    stored, _ = bed.check_store()
    check(set(stored) == set(bed.expected) - {sick, lost}, "every other message is stored (%s)"
          % sorted(set(bed.expected) - {sick, lost} - set(stored), key=int))
    statuses = bed.statuses()
    # The first of them, which holds the most back, is named while they fail.
    check(any(line.startswith("Programme de d\u00e9chiffrement arr\u00eat\u00e9 (signal 11) : message de")
              for line in statuses), "the status line named the program's crash: %s" % statuses)
    # Told at the driver's next tick.
    bed.until(lambda: any(" mis de c\u00f4t\u00e9 : dossier " in line for line in bed.statuses())
              or bed.driver.poll() is not None, "the status line telling of a message kept aside")
    statuses = bed.statuses()
    told = [line for line in statuses if " mis de c\u00f4t\u00e9 : dossier " in line]
    check(told, "the status line told of a message kept aside: %s" % statuses)
    print("  told: %r" % told[-1])
    check(not any("dossier de travail" in line for line in statuses),
          "the work folder is not blamed: %s" % statuses)
    bed.close()
    # Mended, the next start stores them, once, and nothing is kept aside any more.
    os.remove(os.path.join(conversations, other))
    os.rename(program + ".real", program)
    bed.start()
    COUNTS.restarts += 1
    bed.until(lambda: not bed.kept(), "the kept messages stored at the start")
    bed.queue(3)
    bed.settle("after the kept messages")
    bed.close()
    bed.check_store(final=True)


# ---------------------------------------------------------------- the order of the writes


class Trace:
    """The client's file system calls from strace -f -ttt -y -xx: which names are durable."""

    LINE = re.compile(r"^(\d+) +([0-9.]+) (.*)$")

    def __init__(self, path, documents):
        self.documents = documents
        self.calls = []
        pending = {}
        with open(path, encoding="utf-8", errors="replace") as log:
            for raw in log:
                m = self.LINE.match(raw.rstrip("\n"))
                if not m:
                    continue
                pid, rest = int(m.group(1)), m.group(3)
                if rest.endswith("<unfinished ...>"):
                    pending[pid] = rest[:-len("<unfinished ...>")]
                    continue
                r = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
                if r:
                    rest = pending.pop(pid, "") + r.group(1)
                self.calls.append((pid, rest))

    # With -xx every path and every buffer is written as \xNN escapes.
    HEX = r"((?:\\x[0-9a-f]{2})*)"
    FIRSTFD = re.compile(r"^\w+\((\d+)<" + HEX + ">")
    STRING = re.compile('"' + HEX + '"')
    OPENED = re.compile(r" = (\d+)<" + HEX + r">(\(deleted\))?$")

    @staticmethod
    def unhex(text):
        return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", text))

    def strings(self, call):
        return [self.unhex(m).decode("utf-8", "replace") for m in self.STRING.findall(call)]

    def check(self, expected_ids):
        """Walks the calls in order; at each request block written for its encryption, every id
        it carries must name a durable record, and at each save of the preference file its ILM
        too, with its acknowledgement file."""
        children = set()
        fds = {}            # fd -> the path it shows
        content = {}        # unnamed or temporary file -> written, then synced since
        named = {}          # final path -> (content synced, name synced in its folder)
        confirmed = set()   # acknowledgement files removed once the service confirmed them
        vesk = os.path.join(self.documents, "Vesk")
        checked = 0
        violations = []

        def durable(path):
            state = named.get(path)
            return state is not None and state[0] and state[1]

        def record_of(mid):
            pattern = re.compile(r"/0*%d\.vesk$" % int(mid))
            for path in named:
                if pattern.search(path) and "/Conversations/" in path:
                    return path
            return None

        def carried(what, mid):
            rec = record_of(mid)
            if rec is None or not durable(rec):
                violations.append("%s %s before its record is synced, file and folder"
                                  % (what, mid))

        for pid, call in self.calls:
            if pid in children:
                continue
            name = call.split("(", 1)[0]
            ret = call.rsplit(" = ", 1)[-1].strip() if " = " in call else ""
            number = re.match(r"^(\d+)", ret)
            if name in ("clone", "clone3", "fork", "vfork"):
                # A child process (the programs run for the client), not a thread.
                if "CLONE_THREAD" not in call and number:
                    children.add(int(number.group(1)))
                continue
            if name == "execve":
                # The traced program's own start is not a child's.
                if pid != self.calls[0][0]:
                    children.add(pid)
                continue
            first = self.FIRSTFD.match(call)
            firstpath = self.unhex(first.group(2)).decode("utf-8", "replace") if first else None
            if name in ("openat", "open", "creat"):
                m = self.OPENED.search(call)
                if m:
                    path = self.unhex(m.group(2)).decode("utf-8", "replace")
                    fds[m.group(1)] = path
                    if m.group(3) or "O_TMPFILE" in call:
                        content[path] = False
                continue
            if name in ("write", "pwrite64", "writev") and first:
                if firstpath in content:
                    content[firstpath] = False
                texts = self.STRING.findall(call)
                data = self.unhex(texts[0]) if texts else b""
                text = data.decode("latin-1")
                if "<QTE>" in text:
                    for mid in re.findall(r"<A>(\d+)</A>", text):
                        if mid in expected_ids:
                            checked += 1
                            carried("the acknowledgement of", mid)
                elif "<ILM>" in text and "<SE>" in text:
                    for tag in ("ILM", "ILS"):
                        value = element(text, tag)
                        if value and value in expected_ids:
                            checked += 1
                            carried("a poll carries %s" % tag, value)
                elif (os.path.dirname(firstpath) == vesk and len(data) >= 16
                      and data[:8] == (1).to_bytes(8, "big")):
                    # The preference file: the ILM it saves names a record and its
                    # acknowledgement file (unless that was confirmed already).
                    ilm = int.from_bytes(data[8:16], "big", signed=True)
                    if str(ilm) in expected_ids:
                        checked += 1
                        carried("the preference file saves the ILM", ilm)
                        ackfile = os.path.join(vesk, "TmpAck", "%d.ack" % ilm)
                        if not durable(ackfile) and ackfile not in confirmed:
                            violations.append("the preference file saves the ILM %d before its "
                                              "acknowledgement file is synced" % ilm)
                continue
            if name in ("fsync", "fdatasync") and first and ret == "0":
                if firstpath in content:
                    content[firstpath] = True
                for final, (body, _) in list(named.items()):
                    if os.path.dirname(final) == firstpath.rstrip("/"):
                        named[final] = (body, True)
                continue
            if ret != "0":
                continue
            paths = self.strings(call)
            if name in ("linkat", "link") and len(paths) == 2:
                proc = re.match(r"^/proc/self/fd/(\d+)$", paths[0])
                source = fds.get(proc.group(1), "") if proc else (firstpath or paths[0])
                named[paths[1]] = (content.get(source, False), False)
            elif name in ("rename", "renameat", "renameat2") and len(paths) == 2:
                body = named.pop(paths[0], (content.get(paths[0], False), False))[0]
                named[paths[1]] = (body, False)
            elif name in ("unlink", "unlinkat") and paths:
                named.pop(paths[-1], None)
                if paths[-1].endswith(".ack"):
                    confirmed.add(paths[-1])
        return checked, violations


def case_order(bed):
    """The writes a later request relies on are synced, file and folder, before it leaves."""
    bed.queue(40, every_picture=4)
    log = os.path.join(bed.root, "strace.log")
    bed.start(sends=4, strace=log, wait=False)
    COUNTS.restarts += 1
    bed.until(lambda: "opened" in bed.kinds() or bed.driver.poll() is not None, "the start")
    bed.until(lambda: len(bed.cleared()) >= 4 and not bed.queued(), "the intake and the sends")
    bed.after_polls(2)
    bed.close()
    bed.check_store(final=True)
    trace = Trace(log, bed.documents)
    checked, violations = trace.check(set(bed.expected) | {s["sid"] for s in bed.accepted_sends()})
    print("  order: %d ids carried by requests checked against the synced writes" % checked)
    COUNTS.checks += checked
    check(checked > 0, "the trace shows requests carrying ids")
    check(not violations, "no request carries an id before what it names is synced: %s"
          % violations[:5])


CASES = {
    "kills": (case_kills, {}),
    "close": (case_close, {}),
    "fullruntime": (case_fullruntime, {"mount_runtime": "6m"}),
    "fulldata": (case_fulldata, {"mount_documents": "8m"}),
    "readonly": (case_readonly, {"mount_documents": "16m"}),
    "order": (case_order, {}),
    "twoclients": (case_twoclients, {}),
    "alone": (case_alone, {}),
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: fault_suite.py %s" % "|".join(CASES), file=sys.stderr)
        return 2
    case = sys.argv[1]
    function, mounts = CASES[case]
    if mounts:
        if os.geteuid() != 0:
            print("faults.%s SKIPPED: it mounts small file systems, which needs root "
                  "(CI runs as root)" % case)
            return SKIP
        if not os.environ.get("VESK_FAULT_NAMESPACE"):
            # A mount namespace of its own: the mounts go with the case, however it ends.
            env = dict(os.environ, VESK_FAULT_NAMESPACE="1")
            try:
                return subprocess.run(["unshare", "--mount", "--propagation", "private",
                                       sys.executable] + sys.argv, env=env).returncode
            except FileNotFoundError:
                print("faults.%s SKIPPED: no unshare" % case)
                return SKIP
        probe = tempfile.mkdtemp(prefix="vesk-faults-probe-")
        try:
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe],
                              stderr=subprocess.DEVNULL).returncode != 0:
                print("faults.%s SKIPPED: this root may not mount a tmpfs here" % case)
                return SKIP
            subprocess.run(["umount", probe])
        finally:
            os.rmdir(probe)
    if case == "order" and shutil.which("strace") is None:
        print("faults.order FAILED: strace is missing (scripts/install-deps.sh installs it)")
        return 1
    failed = True
    bed = Bed(case)
    try:
        bed.setup(**mounts)
        function(bed)
        failed = False
    except Broken as why:
        print("faults.%s FAILED: %s" % (case, why))
    finally:
        bed.close_down(failed)
        print(COUNTS.line(case))
    if not failed:
        print("faults.%s: every invariant held" % case)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
