#!/usr/bin/env python3
"""Local stand-in for the Vesk service, for tests: the transport.

TLS listeners on 127.0.0.1 (ports picked by the system), the test certificates, per-server
behaviours, the raw request log and the JSON control channel on stdin/stdout. What a request
means is vesk_protocol's business (Service.handle / Service.command).

    python3 vesk_service.py --state DIR [--message-servers N] [--discovery-ports P1 P2]
                            [--host vesk-service.test]
                            [--above-ilm]

With --discovery-ports the discovery endpoints "d1" and "d2" listen on those ports (a client
built with its discovery URLs finds them there); a port already taken fails the start. With
--host the servers' URLs name "vesk-service.test", which only the tests' proxy resolves
(vesk_squid.py); the trusted certificate names it.

Prints one JSON line when ready, then answers each JSON command line on stdin with one JSON
line. With --above-ilm (or the command {"cmd": "aboveilm"}) a poll gets only the messages whose
id lies above the ILM it gives, as the real service does. {"cmd": "outage", "seconds": S} makes
every server close each connection at once, unanswered, for S seconds (0 ends it), as a service
that is down or a network cut does; {"cmd": "outages"} gives those outages and the connections
closed. A behaviour of mode "drip" sends the header block and the first bytes of its body, then a
byte every delay_ms (a front end whose back end hangs after the headers); one of mode "slow" sends
its reply at a given rate; {"cmd": "held"} gives the connections each of them held: when the reply
began, when it ended and how (the client gone, or the reply done), and the bytes sent. A behaviour
given "seconds" lapses that long after it was set. A behaviour given "hold": true (or of mode
"hold", the normal answer) waits until {"cmd": "release"} before it acts; one of mode "drop"
closes the connection unanswered once the request is read; "headers" ([name, value] pairs) are
added to a reply's header block; one of mode "chunked" sends its reply (the normal one, or its
"body") in the chunked coding without a length, ended by the TLS close, its "chunks" "good",
"badsize" (a size line that is no hexadecimal number) or "nolast" (no last chunk). EOF on stdin or {"cmd": "quit"} ends it.
"""

import argparse
import base64
import datetime
import fcntl
import ipaddress
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import time
import traceback

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

try:
    import vesk_protocol
except ModuleNotFoundError as missing:
    # Without the protocol half every request gets "<ERR>99</ERR>"; a fault inside it is shown.
    if missing.name != "vesk_protocol":
        raise
    vesk_protocol = None

# The header block of a request may not grow past this; a longer one is dropped unanswered.
MAX_HEADER = 1 << 20
# Nor may a body; the stand-in never needs more than a large poll or send.
MAX_BODY = 512 << 20

REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           500: "Internal Server Error", 503: "Service Unavailable"}


# ---------------------------------------------------------------------------------------------
# Certificates

CERT_DAYS = 3650


def _name(common):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vesk tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common)])


def _newkey():
    return ec.generate_private_key(ec.SECP256R1())


def _keypem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _makeca(common):
    key = _newkey()
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(_name(common)).issuer_name(_name(common))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=CERT_DAYS))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=True, crl_sign=True,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def _makeleaf(cakey, cacert, common, names):
    key = _newkey()
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = []
    for n in names:
        try:
            alt.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            alt.append(x509.DNSName(n))
    cert = (x509.CertificateBuilder()
            .subject_name(_name(common)).issuer_name(cacert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=CERT_DAYS))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                cakey.public_key()), critical=False)
            .sign(cakey, hashes.SHA256()))
    return key, cert


# The service's name in the proxy tests, known only to the proxy: the trusted certificate names it.
PROXIED_NAME = "vesk-service.test"

CACHE_FILES = ("ca.pem", "trusted.pem", "trusted.key", "untrusted.pem", "untrusted.key",
               "wrongname.pem", "wrongname.key")


def _cachevalid(folder):
    """True when every cached file is there and no certificate runs out within a month."""
    limit = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)
    try:
        for f in CACHE_FILES:
            with open(os.path.join(folder, f), "rb") as h:
                data = h.read()
            if f.endswith(".pem"):
                cert = x509.load_pem_x509_certificate(data)
                after = getattr(cert, "not_valid_after_utc", None)
                if after is None:
                    after = cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)
                if after < limit:
                    return False
                if f == "trusted.pem" and PROXIED_NAME not in cert.extensions.get_extension_for_class(
                        x509.SubjectAlternativeName).value.get_values_for_type(x509.DNSName):
                    return False
        return True
    except (OSError, ValueError, x509.ExtensionNotFound):
        return False


def _writeatomic(folder, name, data, mode=0o600):
    fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + name)
    try:
        os.fchmod(fd, mode)
        os.write(fd, data)
    finally:
        os.close(fd)
    os.replace(tmp, os.path.join(folder, name))


def certificates(cache):
    """The TLS material in folder cache, made when absent or stale. Parallel starts share it:
    the first one makes it under a lock, the others wait and read it."""
    os.makedirs(cache, mode=0o700, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _cachevalid(cache):
            cakey, cacert = _makeca("Vesk test CA")
            otherkey, othercert = _makeca("Vesk untrusted CA")
            pem = serialization.Encoding.PEM
            files = {"ca.pem": cacert.public_bytes(pem)}
            for name, (key, cert) in {
                    "trusted": _makeleaf(cakey, cacert, "127.0.0.1",
                                         ["127.0.0.1", "localhost", PROXIED_NAME]),
                    "untrusted": _makeleaf(otherkey, othercert, "127.0.0.1",
                                           ["127.0.0.1", "localhost"]),
                    "wrongname": _makeleaf(cakey, cacert, "autre.vesk.invalid",
                                           ["autre.vesk.invalid"])}.items():
                files[name + ".pem"] = cert.public_bytes(pem)
                files[name + ".key"] = _keypem(key)
            for name, data in files.items():
                _writeatomic(cache, name, data)
    return {kind: (os.path.join(cache, kind + ".pem"), os.path.join(cache, kind + ".key"))
            for kind in ("trusted", "untrusted", "wrongname")}, os.path.join(cache, "ca.pem")


def tlscontexts(material):
    contexts = {}
    for kind, (cert, key) in material.items():
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        contexts[kind] = ctx
    return contexts


# ---------------------------------------------------------------------------------------------
# Requests and behaviours

class Request:
    """One request as the protocol sees it."""

    def __init__(self, raw, method, target, headers, body):
        self.raw = raw
        self.method = method
        self.target = target
        path, sep, query = target.partition("?")
        self.path = path
        self.query = query if sep else ""
        self.headers = headers
        self.body = body

    def endpoint(self):
        return self.path.rsplit("/", 1)[-1]

    def tojson(self):
        return {"raw": base64.b64encode(self.raw).decode(), "method": self.method,
                "target": self.target, "path": self.path, "query": self.query,
                "headers": [list(h) for h in self.headers],
                "body": base64.b64encode(self.body).decode()}


def readrequest(conn):
    """Reads one request: the header block to its empty line, then Content-Length bytes.
    Returns a Request, or None when the client went away first or sent no request line."""
    data = bytearray()
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEADER:
            return None
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = bytes(data).partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name, value.strip()))
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            try:
                length = int(value)
            except ValueError:
                return None
    if length < 0 or length > MAX_BODY:
        return None
    body = bytearray(rest)
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            return None
        body += chunk
    body = bytes(body[:length])
    raw = head + b"\r\n\r\n" + body
    return Request(raw, parts[0], parts[1], headers, body)


MODES = ("normal", "silent", "refuse", "reply", "trickle", "close", "drip", "slow", "tls", "hold",
         "drop", "chunked")
# A chunked reply's kinds: its chunks and last chunk, a size line that is no hexadecimal number,
# or no last chunk before the TLS close.
CHUNKS = ("good", "badsize", "nolast")
# A drip's body unless given: the service's acceptance, then blanks it never ends sending.
DRIP_BODY = "<ERR>0</ERR>" + " " * 4096


def stamp():
    return datetime.datetime.now().isoformat(sep=" ", timespec="milliseconds")


class Rule:
    def __init__(self, cmd):
        self.mode = cmd["mode"]
        self.endpoint = cmd.get("endpoint")
        self.count = cmd.get("count")
        seconds = cmd.get("seconds")
        self.until = None if seconds is None else time.monotonic() + seconds
        self.cmd = cmd

    def lapsed(self):
        return self.until is not None and time.monotonic() >= self.until


class Server:
    """One listener: its name, its rules and its TLS certificate kind."""

    def __init__(self, name):
        self.name = name
        self.rules = []          # request rules, endpoint-specific ones first
        self.tls = None          # Rule of mode "tls", or None for the trusted certificate
        self.listener = None

    def behave(self, cmd):
        mode = cmd.get("mode")
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        count = cmd.get("count")
        if count is not None and (type(count) is not int or count < 1):
            raise ValueError("count must be a positive integer")
        seconds = cmd.get("seconds")
        if seconds is not None and (type(seconds) not in (int, float) or seconds <= 0):
            raise ValueError("seconds must be a number above 0")
        if mode == "slow" and (type(cmd.get("rate")) not in (int, float) or cmd["rate"] <= 0):
            raise ValueError("a slow reply needs its rate, bytes per second above 0")
        if mode == "drip" and type(cmd.get("delay_ms", 8000)) not in (int, float):
            raise ValueError("delay_ms must be a number")
        if mode == "chunked" and cmd.get("chunks", "good") not in CHUNKS:
            raise ValueError("unknown chunks %r" % cmd.get("chunks"))
        headers = cmd.get("headers", [])
        if type(headers) is not list or not all(
                type(h) is list and len(h) == 2 and all(type(x) is str and "\n" not in x and "\r" not in x
                                                        for x in h) for h in headers):
            raise ValueError("headers must be a list of [name, value] pairs of one line each")
        if mode == "tls":
            if cmd.get("cert", "trusted") not in ("trusted", "untrusted", "wrongname"):
                raise ValueError("unknown cert %r" % cmd.get("cert"))
            self.tls = None if cmd.get("cert", "trusted") == "trusted" else Rule(cmd)
            return
        endpoint = cmd.get("endpoint")
        # A normal answer held or given headers is a rule; a plain one ends the rules it names.
        plain = mode == "normal" and not cmd.get("hold") and not cmd.get("headers")
        if plain and endpoint is None:
            self.rules = []
            return
        self.rules = [r for r in self.rules if r.endpoint != endpoint]
        if not plain:
            rule = Rule(cmd)
            if endpoint is None:
                self.rules.append(rule)
            else:
                self.rules.insert(0, rule)

    def take(self, request):
        """The rule for this request (None: normal), counted."""
        self.rules = [r for r in self.rules if not r.lapsed()]
        for rule in self.rules:
            if rule.endpoint is None or rule.endpoint == request.endpoint():
                if rule.count is not None:
                    rule.count -= 1
                    if rule.count <= 0:
                        self.rules.remove(rule)
                return rule
        return None

    def certkind(self):
        rule = self.tls
        if rule is not None and rule.lapsed():
            rule = self.tls = None
        if rule is None:
            return "trusted"
        if rule.count is not None:
            rule.count -= 1
            if rule.count <= 0:
                self.tls = None
        return rule.cmd.get("cert", "trusted")


class Service:
    def __init__(self, state, nservers, discovery_ports=None, host="127.0.0.1"):
        self.state = state
        self.lock = threading.Lock()
        self.log = []
        self.outageuntil = 0.0   # time.monotonic() until which every connection is closed
        self.outages = []        # {"time", "seconds"} of each outage command
        self.dropped = []        # {"time", "server"} of each connection an outage closed
        self.released = threading.Event()  # set by "release": the held answers go
        self.held = []           # the drips' and slow replies' connections (command "held")
        cache = os.environ.get("VESK_SERVICE_CACHE") or os.path.join(state, "tls")
        material, capem = certificates(cache)
        self.capath = os.path.join(state, "ca.pem")
        shutil.copyfile(capem, self.capath)
        self.contexts = tlscontexts(material)
        names = ["d1", "d2"] + ["m%d" % (i + 1) for i in range(nservers)] + ["a1"]
        self.servers = {n: Server(n) for n in names}
        ports = dict(zip(("d1", "d2"), discovery_ports or ()))
        for server in self.servers.values():
            server.listener = self._listen(server, ports.get(server.name, 0))
        self.urls = {n: "https://%s:%d/" % (host, s.listener.server_address[1])
                     for n, s in self.servers.items()}
        self.protocol = None
        self.servicecert = os.path.join(state, "serveur.vesk.a.118.pem")
        if vesk_protocol is not None:
            self.protocol = vesk_protocol.Service(state)
            self.protocol.configure(dict(self.urls))
            self.servicecert = getattr(self.protocol, "servicecert", self.servicecert)
        for server in self.servers.values():
            threading.Thread(target=server.listener.serve_forever, daemon=True).start()

    def _listen(self, server, port=0):
        service = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                service.connection(server, self.request)

        class Listener(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = 64

        return Listener(("127.0.0.1", port), Handler)

    # -- one connection ----------------------------------------------------------------------

    def connection(self, server, sock):
        with self.lock:
            down = time.monotonic() < self.outageuntil
            if down:
                self.dropped.append({"time": stamp(), "server": server.name})
        if down:
            sock.close()
            return
        with self.lock:
            kind = server.certkind()
        try:
            sock.settimeout(60)
            conn = self.contexts[kind].wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            request = readrequest(conn)
            if request is None:
                return
            with self.lock:
                self.log.append((server.name, request))
                rule = server.take(request)
            self.answer(server, conn, request, rule)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def normalbody(self, server, request):
        """The protocol's reply body, or None to close without answering."""
        if self.protocol is None:
            return b"<ERR>99</ERR>"
        try:
            body = self.protocol.handle(server.name, request)
        except Exception:  # the protocol's fault: tell the test's output, close unanswered
            traceback.print_exc(file=sys.stderr)
            return None
        if isinstance(body, str):
            body = body.encode()
        return body

    @staticmethod
    def head(status, length, headers=()):
        """The header block; length None announces no length (the close ends the body); headers,
        [name, value] pairs, go after the others."""
        text = "HTTP/1.0 %d %s\r\nContent-Type: text/html; charset=utf-8\r\n" % (
            status, REASONS.get(status, "Status"))
        if length is not None:
            text += "Content-Length: %d\r\n" % length
        for name, value in headers:
            text += "%s: %s\r\n" % (name, value)
        return (text + "\r\n").encode()

    @staticmethod
    def chunked(body, kind):
        """body in the chunked coding, in chunks of 64 bytes at most: whole (good), with a size
        line that is no hexadecimal number (badsize), or without its last chunk (nolast)."""
        out = b""
        for i in range(0, len(body), 64):
            piece = body[i:i + 64]
            size = b"zz" if kind == "badsize" and i == 0 else b"%x" % len(piece)
            out += size + b"\r\n" + piece + b"\r\n"
        if kind != "nolast":
            out += b"0\r\n\r\n"
        return out

    def answer(self, server, conn, request, rule):
        cmd = rule.cmd if rule else {}
        mode = rule.mode if rule else "normal"
        status = int(cmd.get("status", 200))
        if mode == "hold" or cmd.get("hold"):
            # The normal answer (or the behaviour's), at once when the test releases it (a minute
            # at most).
            self.released.wait(60)
        if mode == "drop":
            # Closed unanswered once the request is read.
            return
        if mode == "silent":
            # Keep the connection open, unanswered, until the client goes away.
            conn.settimeout(None)
            while conn.recv(65536):
                pass
            return
        if mode == "refuse":
            body = ("<ERR>%s</ERR><ERRH>%s</ERRH>" % (cmd.get("code", "1"),
                                                     cmd.get("errh", ""))).encode()
        elif mode == "drip":
            # The back end never answered: the protocol does not see the request.
            body = cmd.get("body", DRIP_BODY).encode()
        elif mode == "reply" or ("body" in cmd and mode in ("trickle", "close", "slow", "chunked")):
            body = cmd.get("body", "").encode() * int(cmd.get("repeat", 1))
        else:
            body = self.normalbody(server, request)
            if body is None:
                return
            # Blanks after the protocol's answer, which its reader leaves aside: a long reply
            # that is still the service's.
            body += b" " * int(cmd.get("pad", 0))
        headers = list(cmd.get("headers", []))
        length = cmd.get("length", True)
        if mode == "chunked":
            # A framing the client does not read, ended by the TLS close.
            body = self.chunked(body, cmd.get("chunks", "good"))
            headers.append(["Transfer-Encoding", "chunked"])
            length = False
        whole = self.head(status, len(body) if length else None, headers) + body
        if mode == "trickle":
            delay = float(cmd.get("delay_ms", 10)) / 1000.0
            for i in range(len(whole)):
                conn.sendall(whole[i:i + 1])
                time.sleep(delay)
        elif mode == "close":
            conn.sendall(whole[:len(whole) - len(body) + int(cmd.get("bytes", 0))])
        elif mode in ("drip", "slow"):
            self.paced(server, conn, request, cmd, mode, whole, len(whole) - len(body))
        else:
            conn.sendall(whole)
        if not length and mode != "close":
            # Without a length the TLS close ends the reply, as a server's orderly close does.
            conn.unwrap()

    def paced(self, server, conn, request, cmd, mode, whole, headlength):
        """Sends whole as a drip (the header block and the body's first bytes, then a byte every
        delay_ms) or at rate bytes a second, until done or the client goes; notes it in held."""
        entry = {"time": stamp(), "server": server.name, "endpoint": request.endpoint(),
                 "mode": mode, "length": len(whole)}
        with self.lock:
            self.held.append(entry)
        if mode == "drip":
            first = headlength + int(cmd.get("bytes", 12))
            pause = float(cmd.get("delay_ms", 8000)) / 1000.0
            chunk = 1
        else:
            first = headlength
            # A slice every 50 ms, each due at its place in the schedule: a late one catches up.
            chunk = max(1, int(cmd["rate"] / 20))
            pause = chunk / float(cmd["rate"])
        sent = 0
        gone = False
        try:
            conn.sendall(whole[:first])
            sent = first
            start = time.monotonic()
            while sent < len(whole):
                due = start + pause * ((sent - first) // chunk + 1)
                if self.clientleft(conn, max(0.0, due - time.monotonic())):
                    gone = True
                    break
                conn.sendall(whole[sent:sent + chunk])
                sent += chunk
        except (OSError, ssl.SSLError):
            gone = True
        with self.lock:
            entry.update(ended=stamp(), sent=min(sent, len(whole)),
                         end="client gone" if gone else "reply sent")

    @staticmethod
    def clientleft(conn, seconds):
        """Waits up to seconds; true when the client closed its side meanwhile (it sends nothing
        more after its request)."""
        until = time.monotonic() + seconds
        while True:
            readable, _, _ = select.select([conn], [], [], max(0.0, until - time.monotonic()))
            if not readable:
                return False
            conn.setblocking(False)
            try:
                if conn.recv(1) == b"":
                    return True
            except (ssl.SSLWantReadError, BlockingIOError):
                pass
            except (OSError, ssl.SSLError):
                return True
            finally:
                conn.settimeout(60)
            if time.monotonic() >= until:
                return False

    # -- control channel ---------------------------------------------------------------------

    def command(self, cmd):
        name = cmd.get("cmd")
        if name == "behave":
            server = self.servers.get(cmd.get("server"))
            if server is None:
                return {"ok": False, "error": "unknown server %r" % cmd.get("server")}
            with self.lock:
                server.behave(cmd)
                if cmd.get("mode") == "hold" or cmd.get("hold"):
                    self.released.clear()
            return {"ok": True}
        if name == "release":
            self.released.set()
            return {"ok": True}
        if name == "requests":
            wanted = cmd.get("server")
            if wanted is not None and wanted not in self.servers:
                return {"ok": False, "error": "unknown server %r" % wanted}
            with self.lock:
                entries = list(self.log)
            out = []
            for sname, request in entries:
                if wanted is None or wanted == sname:
                    entry = request.tojson()
                    if wanted is None:
                        entry["server"] = sname
                    out.append(entry)
            return {"ok": True, "requests": out}
        if name == "clear":
            with self.lock:
                self.log = []
            return {"ok": True}
        if name == "outage":
            seconds = cmd.get("seconds")
            if type(seconds) not in (int, float) or seconds < 0:
                return {"ok": False, "error": "seconds must be a number, 0 or more"}
            with self.lock:
                self.outageuntil = time.monotonic() + seconds
                self.outages.append({"time": stamp(), "seconds": seconds})
            return {"ok": True}
        if name == "outages":
            with self.lock:
                return {"ok": True, "outages": list(self.outages), "dropped": list(self.dropped)}
        if name == "held":
            with self.lock:
                return {"ok": True, "held": [dict(e) for e in self.held]}
        if self.protocol is None:
            return {"ok": False, "error": "no protocol module"}
        return self.protocol.command(cmd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--message-servers", type=int, default=3)
    parser.add_argument("--discovery-ports", type=int, nargs=2, metavar=("P1", "P2"))
    # The name the servers' URLs give (they listen on 127.0.0.1 whatever it is).
    parser.add_argument("--host", default="127.0.0.1", choices=("127.0.0.1", PROXIED_NAME))
    parser.add_argument("--above-ilm", action="store_true",
                        help="a poll gets only the messages above its ILM")
    args = parser.parse_args()
    if args.message_servers < 1 or args.message_servers > 20:
        parser.error("--message-servers: 1 to 20")
    if args.discovery_ports and (len(set(args.discovery_ports)) != 2
                                 or not all(0 < p < 65536 for p in args.discovery_ports)):
        parser.error("--discovery-ports: two different ports, 1 to 65535")
    os.makedirs(args.state, mode=0o700, exist_ok=True)
    service = Service(os.path.abspath(args.state), args.message_servers, args.discovery_ports,
                      args.host)
    if args.above_ilm:
        service.command({"cmd": "aboveilm", "on": True})
    out = sys.stdout
    out.write(json.dumps({"ready": True, "urls": service.urls, "ca": service.capath,
                          "servicecert": service.servicecert}) + "\n")
    out.flush()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if not isinstance(cmd, dict):
                raise ValueError("a command is a JSON object")
            if cmd.get("cmd") == "quit":
                out.write(json.dumps({"ok": True}) + "\n")
                out.flush()
                break
            answer = service.command(cmd)
        except Exception as e:  # any fault of a command is that command's answer
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        out.write(json.dumps(answer) + "\n")
        out.flush()
    # Connection threads may still sit on silent clients: leave without waiting for them.
    out.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
