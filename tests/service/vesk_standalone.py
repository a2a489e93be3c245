#!/usr/bin/env python3
"""The stand-in service on its own: for the demonstration (`make run`) and the client's
end-to-end test.

As a module: StandInService starts vesk_service.py in a state folder and speaks its JSON
control channel (one command line, one answer line).

As a program it plays a demo correspondent for one demo user:

    python3 vesk_standalone.py --state DIR --keyfolder DIR --components DIR \\
        --identity NAME --password PASSWORD [--correspondent NAME]

It writes the user's key of the current year into the key folder ("makeuser"), puts the
service's certificate "serveur.vesk.a.118.pem" into the components folder, fills the address
book (groups and contacts that DEMO_SEARCH finds, and a few others), queues a few messages from
the correspondent, prints the client's settings as "NAME=value" lines
(VESK_DISCOVERY_URLS, VESK_CA_FILE), then "ready", and runs until its standard input closes or
it gets SIGTERM or SIGINT. Meanwhile each message the user sends to the correspondent is
acknowledged as delivered a moment later, and answered a little after that.
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_SCRIPT = os.path.join(HERE, "vesk_service.py")
SERVICE_CERT_NAME = "serveur.vesk.a.118.pem"


class ServiceError(RuntimeError):
    pass


def freeports(count):
    """count ports of 127.0.0.1 free at the moment, of the system's choice."""
    held = [socket.socket() for _ in range(count)]
    try:
        for s in held:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def logtail(path, lines=20):
    """The last lines of a log file, or "" when it cannot be read."""
    try:
        with open(path, "rb") as log:
            text = log.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.rstrip().splitlines()[-lines:])


class StandInService:
    """vesk_service.py in its own process, ended by close(). With log, its standard error goes
    into that file instead of the caller's, and a failed start quotes the file's end. With
    discovery_ports, a pair, the two discovery endpoints listen on those ports. With above_ilm,
    a poll gets only the messages above its ILM, as from the real service."""

    def __init__(self, state, message_servers=2, python=None, ready_timeout=60.0, log=None,
                 discovery_ports=None, above_ilm=False):
        state = os.path.abspath(state)
        os.makedirs(state, mode=0o700, exist_ok=True)
        self._buffer = b""
        self.log = log
        errors = open(log, "wb") if log else None
        ports = ["--discovery-ports"] + [str(p) for p in discovery_ports] if discovery_ports else []
        if above_ilm:
            ports.append("--above-ilm")
        try:
            self.proc = subprocess.Popen(
                [python or sys.executable, SERVICE_SCRIPT, "--state", state,
                 "--message-servers", str(message_servers)] + ports,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
        finally:
            if errors:
                errors.close()
        try:
            ready = json.loads(self._readline(ready_timeout))
        except (ServiceError, ValueError) as why:
            self.close()
            tail = logtail(log) if log else ""
            raise ServiceError("the stand-in service did not start: %s%s"
                               % (why, "\n" + tail if tail else "")) from None
        self.urls = ready["urls"]
        self.cafile = ready["ca"]
        self.servicecert = ready["servicecert"]

    def _readline(self, timeout):
        fd = self.proc.stdout.fileno()
        until = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = until - time.monotonic()
            if left <= 0:
                raise ServiceError("no answer within %.0f s" % timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise ServiceError("the service ended")
                self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode("utf-8")

    def command(self, cmd, **fields):
        """One command; its answer. A refused command raises ServiceError."""
        request = dict(fields, cmd=cmd)
        try:
            self.proc.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except OSError:
            raise ServiceError("the service ended") from None
        answer = json.loads(self._readline(60.0))
        if not answer.get("ok"):
            raise ServiceError("%s: %s" % (cmd, answer.get("error")))
        return answer

    def discoveryurls(self):
        """The value of VESK_DISCOVERY_URLS: the two discovery endpoints."""
        return "%sgetvesk2.php %sgetvesk2.php" % (self.urls["d1"], self.urls["d2"])

    def clientenvironment(self):
        return {"VESK_DISCOVERY_URLS": self.discoveryurls(), "VESK_CA_FILE": self.cafile}

    def installcert(self, components):
        """Copies the service's certificate into a components folder."""
        os.makedirs(components, exist_ok=True)
        shutil.copyfile(self.servicecert, os.path.join(components, SERVICE_CERT_NAME))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b'{"cmd": "quit"}\n')
                self.proc.stdin.flush()
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass


# ---------------------------------------------------------------------------------------------
# The demo correspondent

DEMO_CORRESPONDENT = "claire.bernard"

# A referring doctor writing to a colleague; the patient is invented.
DEMO_MESSAGES = [
    "Bonjour, je vous adresse Mme Lefèvre, 72 ans, pour avis : dyspnée d'effort depuis trois "
    "semaines et œdèmes des membres inférieurs.",
    "Son dernier bilan : BNP à 850 pg/mL, créatinine à 110 µmol/L. L'ECG montre une fibrillation "
    "atriale à 95/min.",
    "Pourriez-vous la voir en consultation cette semaine ? Merci d'avance, bonne journée.",
]

DEMO_REPLIES = [
    "Merci beaucoup ! Je préviens la patiente et je vous fais parvenir son dernier courrier.",
    "Parfait, c'est noté. Je vous tiens au courant de l'évolution.",
    "Très bien, merci pour votre réactivité. Bonne fin de journée.",
]

# The demo user's address book, and a search text that finds groups and contacts in it.
DEMO_SEARCH = "card"
DEMO_GROUPS = ["Staff cardiologie", "Réseau cardio-oncologie", "Soins palliatifs"]
DEMO_CONTACTS = ["paul.cardin", "lea.cardon", "secretariat.cardiologie", "anne.leroy",
                 "marc.petit"]

DELIVERY_DELAY = 2.0
REPLY_DELAY = 6.0


class DemoCorrespondent:
    """Acknowledges and answers what the user sends to the correspondent."""

    def __init__(self, service, identity, correspondent):
        self.service = service
        self.identity = identity
        self.correspondent = correspondent
        self.seen = 0
        self.pending = []  # (when, kind, value)
        self.replies = 0

    def greet(self):
        """The address book, and the correspondent's first messages."""
        self.service.command("directory", groups=DEMO_GROUPS, contacts=DEMO_CONTACTS)
        for text in DEMO_MESSAGES:
            self.service.command("queue", to=self.identity, **{"from": self.correspondent},
                                 text=text)

    def step(self, now):
        sent = self.service.command("sent")["sent"]
        for entry in sent[self.seen:]:
            if (entry.get("accepted") and entry.get("identity") == self.identity
                    and entry.get("dest") == self.correspondent and entry.get("sid")):
                self.pending.append((now + DELIVERY_DELAY, "deliver", str(entry["sid"])))
                self.pending.append((now + REPLY_DELAY, "reply", None))
        self.seen = len(sent)
        due = [p for p in self.pending if p[0] <= now]
        self.pending = [p for p in self.pending if p[0] > now]
        for _, kind, value in due:
            if kind == "deliver":
                self.service.command("deliver", to=self.identity, mid=value, by=self.correspondent)
            else:
                text = DEMO_REPLIES[min(self.replies, len(DEMO_REPLIES) - 1)]
                self.replies += 1
                self.service.command("queue", to=self.identity, **{"from": self.correspondent},
                                     text=text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--state", required=True, help="the service's state folder")
    parser.add_argument("--keyfolder", required=True, help="Documents/TOLVENAR2/Clefs2")
    parser.add_argument("--components", required=True, help="the client's VeskComposants")
    parser.add_argument("--identity", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--correspondent", default=DEMO_CORRESPONDENT)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))

    service = StandInService(args.state, above_ilm=True)
    try:
        service.command("makeuser", identity=args.identity, password=args.password,
                        keyfolder=os.path.abspath(args.keyfolder))
        service.installcert(args.components)
        correspondent = DemoCorrespondent(service, args.identity, args.correspondent)
        correspondent.greet()
        for name, value in service.clientenvironment().items():
            print("%s=%s" % (name, value))
        print("ready", flush=True)
        while not stop:
            # Standard input closed: the caller is gone.
            readable, _, _ = select.select([sys.stdin], [], [], 0.5)
            if readable and not sys.stdin.buffer.read1(4096):
                break
            correspondent.step(time.monotonic())
    except (ServiceError, InterruptedError) as why:
        print("vesk_standalone: %s" % why, file=sys.stderr)
        return 1
    finally:
        service.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
