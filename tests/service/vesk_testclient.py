"""Test side of the protocol tests: builds requests the way the client does,
with the real programs of this build for every SIGN and AESPUB text and for
the AES texts where a test asks for them (ServiceCase.real).

The programs come from the environment (TOLVENARAES, TOLVENARSIGN,
TOLVENARAESCRYPTPUB); without it, from the build folder "build" of the
source tree.
"""

import os
import subprocess
import tempfile
import types
import unittest

import vesk_crypto as vc
import vesk_protocol as vp

_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_DEFAULTS = {
    "TOLVENARAES": "build/tools/aes/tolvenaraes",
    "TOLVENARSIGN": "build/tools/sign/tolvenarsign",
    "TOLVENARAESCRYPTPUB": "build/tools/aespub/tolvenaraescryptpub",
}

SUFFIX = "version=1&os=1&sv=2.0.7&sign=vksg"


def program(var):
    path = os.environ.get(var) or os.path.join(_ROOT, _DEFAULTS[var])
    if not os.access(path, os.X_OK):
        raise RuntimeError("%s: no program at %s (build the tree or set %s)" % (var, path, var))
    return path


def _run(args, env=None, expect=0):
    full = dict(os.environ)
    full.update(env or {})
    done = subprocess.run(args, env=full, capture_output=True, timeout=120)
    if expect is not None and done.returncode != expect:
        raise AssertionError("%s exited %d: %r" % (os.path.basename(args[0]), done.returncode,
                                                   done.stdout + done.stderr))
    return done


def aes(text, password, decrypt=False):
    """The AES program in file mode, as the client runs it: the output file's text."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.xml"), os.path.join(tmp, "out.xml")
        with open(src, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        args = [program("TOLVENARAES"), "-f", src, "-o", dst] + (["-d"] if decrypt else [])
        _run(args, {"TOLVENAR_P": password})
        with open(dst, "rb") as f:
            return f.read().decode("utf-8")


def sign(text, identity, password, keyfolder, expect=0):
    """The SIGN element of text, as the signature program prints it with -x."""
    return _run([program("TOLVENARSIGN"), "-s", identity, "-k", keyfolder.rstrip("/") + "/",
                 "-x"], {"TOLVENAR_I": text, "TOLVENAR_P": password}, expect).stdout.decode()


def seal(text, certpath):
    """The public-key program's whole output for the certificate."""
    folder, name = os.path.split(certpath)
    return _run([program("TOLVENARAESCRYPTPUB"), "-s", name, "-k", folder + "/", "-x"],
                {"TOLVENAR_I": text}).stdout.decode()


# ---------------------------------------------------------------- encodings

_UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
_FORM = "%&=,/\\][{}`~-_()*^$#!+;<>\r\n"


def url_component(text, keep_plus=False):
    """RFC 3986 component encoding of the UTF-8 bytes, upper-case escapes.
    keep_plus leaves "+" in place, as an encoder that does would."""
    out = []
    for byte in text.encode("utf-8"):
        if byte in _UNRESERVED or (keep_plus and byte == 0x2B):
            out.append(chr(byte))
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def form_encode(text):
    """The HTTPS client's form encoding of a key or value."""
    for ch in _FORM:
        text = text.replace(ch, "%%%02X" % ord(ch))
    return text.replace(" ", "+")


def request(method, endpoint, query="", body=b""):
    if isinstance(body, str):
        body = body.encode("utf-8")
    target = "/" + endpoint + ("?" + query if query else "")
    headers = [("Accept", "*/*"), ("Accept-Language", "en"), ("Host", "127.0.0.1:4443")]
    if method == "POST":
        headers += [("Content-Type", "application/x-www-form-urlencoded"),
                    ("Content-Length", str(len(body)))]
    return types.SimpleNamespace(method=method, target=target, path="/" + endpoint,
                                 query=query, headers=headers, body=body)


def post(service, server, endpoint, field, encoded_value):
    """POST of one form field whose value is already URL-component encoded."""
    body = form_encode(field) + "=" + form_encode(encoded_value)
    return service.handle(server, request("POST", endpoint, SUFFIX, body)).decode("utf-8")


def payload(cid, clear, password):
    """The payload of a request, the block encrypted by the program."""
    return "<ID>%s</ID>%s" % (cid, aes(clear, password))


# ---------------------------------------------------------------- login


def login_block(uid, hostname, sd, pw, p, identity, keypassword, keyfolder, tamper=None):
    head = ("<UID>%s</UID><DEVICENAME>%s</DEVICENAME><SERVDATETIME>%s</SERVDATETIME>"
            "<PW>%s</PW><P>%s</P>" % (uid, vc.b64_lines(hostname), sd, pw, p))
    signature = sign(vc.md5_upper(head.encode("utf-8")), identity, keypassword, keyfolder)
    if tamper:
        head = tamper(head)
    return head + "<SI>" + signature + "</SI>"


def login(service, server, block, certpath):
    sealed = seal(block, certpath)
    return post(service, server, "veskconnect.php", "aespub", url_component(sealed))


# Sealed login blocks of ServiceCase.connect, by identity, key password and
# service key: a later test logging the same user in again posts the same
# programs' output instead of running them again. Sound because a process
# makes each user's key and the service's key once (vesk_crypto's cache).
_sealed_logins = {}


# ---------------------------------------------------------------- fixture

if not os.environ.get("VESK_SERVICE_CACHE"):
    # Run by hand: keys are still made once per process.
    _CACHE = tempfile.TemporaryDirectory(prefix="vesk-service-cache-")
    os.environ["VESK_SERVICE_CACHE"] = _CACHE.name

URLS = {"d1": "https://127.0.0.1:40001/", "d2": "https://127.0.0.1:40002/",
        "m1": "https://127.0.0.1:40003/", "m2": "https://127.0.0.1:40004/",
        "m3": "https://127.0.0.1:40005/", "a1": "https://127.0.0.1:40006/"}
TIME = "2026-12-14 10:00:00"


class Connection(types.SimpleNamespace):
    """id, pw, p and identity of one accepted login."""


class ServiceCase(unittest.TestCase):
    """A fresh service in a private folder for every test.

    AES texts of the requests and replies go through the real AES program
    when `real` is true, else through the service's own code (which the
    crypto tests prove against the program): program runs are slow to start
    in the sanitizer build."""

    real = False

    def encrypt(self, clear, password):
        return aes(clear, password) if self.real else vc.aes_encrypt(clear, password)

    def decrypt(self, text, password):
        if self.real:
            return aes(text, password, decrypt=True)
        return vc.aes_decrypt(text, password).decode("utf-8")

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="vesk-service-test-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.keys = os.path.join(self.dir, "keys")
        self.service = vp.Service(os.path.join(self.dir, "state"))
        self.service.configure(URLS)
        self.cmd(cmd="time", value=TIME)

    def cmd(self, **fields):
        answer = self.service.command(fields)
        self.assertTrue(answer.get("ok"), answer)
        return answer

    def log(self, name):
        return self.cmd(cmd=name)[name]

    def user(self, identity, password="pw", **more):
        return self.cmd(cmd="makeuser", identity=identity, password=password,
                        keyfolder=self.keys, **more)

    def get(self, server, endpoint, query=""):
        return self.service.handle(server, request("GET", endpoint, query)).decode("utf-8")

    def server_time(self, server="m1"):
        return vc.first(self.get(server, "veskgettime.php", "data=" + vp.TIME_DATA), "SD")

    def connect(self, identity, password="pw", server="m1", hostname="poste"):
        # Passwords fixed per identity, so a later test's login is the same block.
        pw = vc.md5_upper(("PW " + identity).encode()) * 2
        p = vc.md5_upper(("P " + identity).encode()) * 2
        sd = self.server_time(server)
        key = (identity, password, hostname, sd,
               self.service.seal_key.public_key().public_numbers().n)
        if key not in _sealed_logins:
            block = login_block("UID-" + identity, hostname, sd, pw, p, identity, password,
                                self.keys)
            _sealed_logins[key] = seal(block, self.service.servicecert)
        reply = post(self.service, server, "veskconnect.php", "aespub",
                     url_component(_sealed_logins[key]))
        self.assertTrue(reply.startswith("<ERR>0</ERR>"), reply)
        cid = vc.first(self.decrypt(reply, pw), "ID")
        return Connection(id=cid, pw=pw, p=p, identity=identity)

    def post_payload(self, conn, endpoint, clear, server="m1", password=None):
        cipher = self.encrypt(clear, password or conn.pw)
        value = url_component("<ID>%s</ID>%s" % (conn.id, cipher))
        return post(self.service, server, endpoint, "payload", value)

    def poll(self, conn, se=0, ilm=-1, ila=-1, ils=-1, server="m1"):
        clear = "<SE>%d</SE><ILM>%d</ILM><ILA>%d</ILA><ILS>%d</ILS><LAV>-1</LAV>" % (
            se, ilm, ila, ils)
        return self.post_payload(conn, "veskcheck.php", clear, server)

    def send(self, conn, dest, text, picture=None, se=0, keep_plus=False, server="m1"):
        """A send as the client posts it; picture = (type, name, bytes)."""
        block = "<SE>%d</SE><M><DS><D>%s</D></DS><DA>%s</DA>" % (se, dest, vc.b64(text))
        if picture:
            block += "<PJ><T>%s</T><F>%s</F><DB>%s</DB></PJ>" % (
                picture[0], vc.b64(picture[1]), vc.b64(picture[2]))
        block += "</M>"
        value = url_component("<ID>%s</ID>%s" % (conn.id, self.encrypt(block, conn.pw)),
                              keep_plus=keep_plus)
        value = value.replace("+", "%20")
        return post(self.service, server, "vesksend.php", "payload", value)

    def ack(self, conn, ids, server="m1"):
        clear = "".join("<A>%s</A>" % i for i in ids) + "<QTE>%d</QTE>" % len(ids)
        return self.post_payload(conn, "veskacks.php", clear, server)

    def assertRefused(self, reply, code):
        self.assertRegex(reply, r"\A<ERR>%s</ERR><ERRH>[^<]+</ERRH>\Z" % code)
