"""Service side of the Vesk protocol for the stand-in service.

The transport (vesk_service.py) hands every request of a server in "normal"
mode to Service.handle and every command it does not know to
Service.command. All state lives in one Service object behind one lock, so
each reply is built from the state at the moment of the request.

Endpoints (by the file name ending the path; elsewhere NOT_FOUND_PAGE):
  d*  getvesk2.php            "<SERVEUR><URL>u</URL></SERVEUR>"...
                              "<ANNUAIRE><URL>u</URL></ANNUAIRE>"...
                              ["<PLATEFORME>vesk-plateforme-de-test</PLATEFORME>"]
  m*  veskgettime.php         "<SD>yyyy-mm-dd hh:mm:ss</SD>"
  m*  veskconnect.php         "<ERR>0</ERR>" + AES(PW, "<ID>id</ID>")
  m*  veskcheck.php           "<ERR>0</ERR>" + "<M>...</M>"... + ["<AC>" + AES(PW, ac) + "</AC>"]
  m*  vesksend.php            "<ERR>0</ERR><SID>id</SID><AT>yyyy-mm-dd hh:mm:ss</AT>"
  m*  veskacks.php            "<ERR>0</ERR>" + AES(PW, "<A>id</A>"...)
  m*  veskAnnuaire.php        "<ERR>0</ERR>" + AES(PW, "<G>b64</G>"... + "<C>name</C>"...)
  a*  veskGestionAnnuaire.php an HTML page, or DENIED_PAGE
A refusal is "<ERR>code</ERR><ERRH>text</ERRH>" (codes: the ERR_* below).
A posted value is decoded twice: form decoding, then URL-component decoding,
which accepts only unreserved characters and upper-case %XX escapes.

Commands (answers {"ok": true, ...} or {"ok": false, "error": ...}):
  makeuser, discovery, time, queue, deliver, acblock, directory, queued,
  connections, forget, restart, clearlogs, and the logs logins, sent, acks,
  searches, pages, polls, times, discoveries, restarts, errors (see the _cmd_*
  methods and the @_logged field lists). Every entry of a log has its "time",
  local, to the millisecond.
"""

import copy
import datetime
import html
import os
import re
import secrets
import threading
import traceback
import urllib.parse

import vesk_crypto as vc

SERVICE_CERT_NAME = "serveur.vesk.a.118.pem"
SERVICE_KEY_NAME = "serveur.vesk.a.118.key"
TESTSITE_MARKER = "vesk-plateforme-de-test"
SIGN_VALUE = "vksg"
TIME_DATA = "0123456789" * 30
SQL_TIME = "%Y-%m-%d %H:%M:%S"

# Refusals: "<ERR>" code "</ERR><ERRH>" text "</ERRH>".
ERR_REQUEST = ("1", "Requête invalide")
ERR_CONNECTION = ("2", "Connexion inconnue")
ERR_DATA = ("3", "Données illisibles")
ERR_LOGIN = ("4", "Authentification refusée")
ERR_DESTINATION = ("5", "Destinataire manquant")
ERR_INTERNAL = ("99", "Erreur interne")

NOT_FOUND_PAGE = "<html><body>Page introuvable</body></html>"
DENIED_PAGE = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Accès refusé</title>'
               "</head><body><p>Accès refusé</p></body></html>")

# A URL-component encoded value: unreserved characters and upper-case escapes.
_URL_COMPONENT = re.compile(rb"(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*\Z")

_LOGIN_BLOCK = re.compile(
    r"<UID>(?P<uid>.*?)</UID><DEVICENAME>(?P<dn>.*?)</DEVICENAME>"
    r"<SERVDATETIME>(?P<sd>.*?)</SERVDATETIME><PW>(?P<pw>.*?)</PW><P>(?P<p>.*?)</P>"
    r"<SI>(?P<si>.*)</SI>\Z", re.S)
_SEND_BLOCK = re.compile(
    r"<SE>(?P<se>-?[0-9]+)</SE><M><DS><D>(?P<d>.*?)</D></DS><DA>(?P<da>[A-Za-z0-9+/=]*)</DA>"
    r"(?P<pj><PJ><T>(?P<t>.*?)</T><F>(?P<f>[A-Za-z0-9+/=]*)</F>"
    r"<DB>(?P<db>[A-Za-z0-9+/=]*)</DB></PJ>)?</M>\Z", re.S)
_POLL_BLOCK = re.compile(
    r"<SE>-?[0-9]+</SE><ILM>-?[0-9]+</ILM><ILA>-?[0-9]+</ILA><ILS>-?[0-9]+</ILS>"
    r"<LAV>-1</LAV>\Z")
_ACK_BLOCK = re.compile(r"(?:<A>[0-9]+</A>)*<QTE>[0-9]+</QTE>\Z")
_SEARCH_BLOCK = re.compile(r"<SEARCH>(?P<b64>.*)</SEARCH>\Z", re.S)
_PAGE_BLOCK = re.compile(r"<T>(?P<t>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})</T> \Z")

MAX_AC_LISTS = 1000
MAX_AC_IDS = 1000


class Refused(Exception):
    def __init__(self, err, reason):
        super().__init__(reason)
        self.code, self.text = err
        self.reason = reason

    def body(self):
        return "<ERR>%s</ERR><ERRH>%s</ERRH>" % (self.code, self.text)


class _Page(Exception):
    """Ends a management-page request with the refusal page."""


def _logged(kind, **fields):
    """Runs a handler with a new entry of log `kind`; a refusal becomes the
    ERR/ERRH reply and its reason the entry's "error"."""
    def wrap(handler):
        def run(self, server, request):
            entry = self._log(kind, server, request, **copy.deepcopy(fields))
            try:
                return handler(self, server, request, entry)
            except Refused as refusal:
                entry["error"] = refusal.reason
                return refusal.body()
        run.__name__ = handler.__name__
        return run
    return wrap


def is_safe_name(name):
    return (isinstance(name, str) and name not in ("", ".", "..") and not name.startswith(".")
            and not any(c in name for c in "/\\\0"))


def form_fields(body):
    """Fields of an application/x-www-form-urlencoded body: [(name, value
    bytes)], each decoded once ("+" is a blank, %XX a byte)."""
    if not body:
        return []
    fields = []
    for part in body.split(b"&"):
        name, _, value = part.partition(b"=")
        name = urllib.parse.unquote_to_bytes(name.replace(b"+", b" "))
        fields.append((name.decode("utf-8", "replace"),
                       urllib.parse.unquote_to_bytes(value.replace(b"+", b" "))))
    return fields


def component_decode(value):
    """The second decoding of a posted value: it must be URL-component encoded
    (unreserved characters and upper-case %XX escapes only)."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    if not _URL_COMPONENT.match(value):
        raise Refused(ERR_REQUEST, "value is not URL-component encoded")
    return urllib.parse.unquote_to_bytes(value)


def query_pairs(query):
    """[(name, value)] of a raw query text, each percent-decoded once."""
    pairs = []
    for part in (query or "").split("&"):
        if part == "":
            continue
        name, _, value = part.partition("=")
        pairs.append((urllib.parse.unquote(name), urllib.parse.unquote(value)))
    return pairs


def _stamp():
    """The moment of a log entry: local time to the millisecond."""
    return datetime.datetime.now().isoformat(sep=" ", timespec="milliseconds")


def _int_or(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def _utf8(data, what):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(ERR_DATA, "%s is not UTF-8" % what) from None


class Service:
    def __init__(self, state_dir):
        self.lock = threading.RLock()
        self.state_dir = os.path.abspath(state_dir)
        self.cache_dir = os.environ.get("VESK_SERVICE_CACHE") or None
        self.users_dir = os.path.join(self.state_dir, "users")
        os.makedirs(self.users_dir, mode=0o700, exist_ok=True)

        self.seal_key = vc.cached_rsa_key(self.cache_dir, "service-seal.pem")
        self.servicecert = os.path.join(self.state_dir, SERVICE_CERT_NAME)
        vc.write_atomic(self.servicecert, vc.self_signed_cert(self.seal_key, "serveur.vesk"), 0o644)
        vc.write_atomic(os.path.join(self.state_dir, SERVICE_KEY_NAME),
                        vc.private_key_pem(self.seal_key, ""))

        self.urls = {}
        self.discovery = {}          # endpoint -> settings
        self.fixed_time = None       # "time" command
        self.certs = {}              # SIGN name -> (identity, public key)
        self.connections = {}        # connection id -> dict
        self.queues = {}             # identity -> [queued message]
        self.received = {}           # identity -> set of message ids ever queued for it
        self.acked = set()           # (identity, message id) already acknowledged
        self.deliveries = {}         # identity -> [delivery acknowledgement]
        self.acblocks = {}           # identity -> [verbatim AC clear text]
        self.groups = []             # [{"name", "members"}]
        self.contacts = []
        self.directory_clear = None
        self.next_mid = 1001
        self.next_ack = 1
        # As the real service: a poll gets only the messages whose id lies above its ILM.
        self.above_ilm = False
        self.logs = {name: [] for name in ("logins", "sent", "acks", "searches", "pages",
                                           "polls", "times", "discoveries", "restarts",
                                           "errors")}

    # ------------------------------------------------------------ interface

    def configure(self, urls):
        with self.lock:
            self.urls = dict(urls)

    def handle(self, server, request):
        with self.lock:
            try:
                return self._dispatch(server, request).encode("utf-8")
            except Exception:
                self.logs["errors"].append({"time": _stamp(), "server": server,
                                            "path": getattr(request, "path", ""),
                                            "trace": traceback.format_exc()})
                return Refused(ERR_INTERNAL, "internal").body().encode("utf-8")

    def command(self, cmd):
        with self.lock:
            name = cmd.get("cmd") if isinstance(cmd, dict) else None
            if name in self.logs:
                return {"ok": True, name: copy.deepcopy(self.logs[name])}
            handler = getattr(self, "_cmd_" + name, None) if isinstance(name, str) else None
            if handler is None:
                return {"ok": False, "error": "unknown command %r" % (name,)}
            try:
                return handler(cmd)
            except (AttributeError, KeyError, TypeError, ValueError, OSError,
                    vc.CryptoError) as exc:
                return {"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)}

    # ------------------------------------------------------------ helpers

    def now(self):
        if self.fixed_time is not None:
            return self.fixed_time
        return datetime.datetime.now().strftime(SQL_TIME)

    def _server_url(self, name):
        if name.startswith("http://") or name.startswith("https://"):
            return name
        return self.urls[name]

    def _names(self, letter):
        def order(n):
            return (_int_or(n[1:], 0), n)
        return sorted((n for n in self.urls if n.startswith(letter) and n[1:].isdigit()), key=order)

    def _field(self, request, name):
        """Value of the one form field `name` of a POST, decoded twice."""
        if request.method != "POST":
            raise Refused(ERR_REQUEST, "not a POST")
        fields = form_fields(request.body or b"")
        if len(fields) != 1 or fields[0][0] != name:
            raise Refused(ERR_REQUEST, "form is not the one field %r" % name)
        return component_decode(fields[0][1])

    def _open(self, request, entry, plus=False):
        """Connection and clear block of a payload request."""
        payload = _utf8(self._field(request, "payload"), "payload")
        if plus:
            # The send turns "+" into "%20" before the form encoding.
            payload = payload.replace(" ", "+")
        cid = vc.first(payload, "ID")
        if cid is None:
            raise Refused(ERR_REQUEST, "no ID element")
        entry["id"] = cid
        conn = self.connections.get(cid)
        if conn is None:
            raise Refused(ERR_CONNECTION, "unknown connection id")
        entry["identity"] = conn["identity"]
        try:
            clear = vc.aes_decrypt(payload, conn["pw"])
        except vc.CryptoError as exc:
            raise Refused(ERR_DATA, "payload does not decrypt: %s" % exc) from None
        entry["clear"] = _utf8(clear, "clear block")
        return conn, entry["clear"]

    def _log(self, kind, server, request, **fields):
        entry = {"time": _stamp(), "server": server, "query": query_pairs(request.query),
                 "accepted": False, "error": ""}
        entry.update(fields)
        self.logs[kind].append(entry)
        return entry

    # ------------------------------------------------------------ dispatch

    def _dispatch(self, server, request):
        endpoint = (request.path or "").rsplit("/", 1)[-1]
        route = {
            "getvesk2.php": ("d", self._discovery),
            "veskgettime.php": ("m", self._time),
            "veskconnect.php": ("m", self._login),
            "veskcheck.php": ("m", self._poll),
            "vesksend.php": ("m", self._send),
            "veskacks.php": ("m", self._acks),
            "veskAnnuaire.php": ("m", self._search),
            "veskGestionAnnuaire.php": ("a", self._page),
        }.get(endpoint)
        if route is None or not server.startswith(route[0]):
            return NOT_FOUND_PAGE
        return route[1](server, request)

    # ------------------------------------------------------------ discovery, time

    def _discovery_settings(self, endpoint):
        conf = {"servers": self._names("m"), "directories": self._names("a"), "testsite": False}
        conf.update(self.discovery.get(endpoint, {}))
        return conf

    def _discovery(self, server, request):
        conf = self._discovery_settings(server)
        if conf.get("body") is not None:
            reply = conf["body"]
        else:
            parts = ["<SERVEUR><URL>%s</URL></SERVEUR>" % self._server_url(n)
                     for n in conf["servers"]]
            parts += ["<ANNUAIRE><URL>%s</URL></ANNUAIRE>" % self._server_url(n)
                      for n in conf["directories"]]
            if conf["testsite"]:
                parts.append("<PLATEFORME>%s</PLATEFORME>" % TESTSITE_MARKER)
            reply = "".join(parts)
        params = query_pairs(request.query)
        values = dict(params)
        self.logs["discoveries"].append({
            "time": _stamp(), "server": server, "query": params, "hm": values.get("hm"),
            "tolmail": values.get("tolmail"), "production": values.get("production"),
            "reply": reply})
        return reply

    def _time(self, server, request):
        params = query_pairs(request.query)
        sd = self.now()
        self.logs["times"].append({"time": _stamp(), "server": server, "query": params, "sd": sd,
                                   "data_ok": request.method == "GET"
                                   and params == [("data", TIME_DATA)]})
        return "<SD>%s</SD>" % sd

    # ------------------------------------------------------------ login

    @_logged("logins", uid="", devicename="", devicename_b64="", devicename_lines_ok=False,
             servdatetime="", pw="", p="", md5="", md5ok=False, signok=False, signer="",
             certname="", identity="", id="", block="")
    def _login(self, server, request, entry):
        sealed = _utf8(self._field(request, "aespub"), "aespub")
        try:
            certname, clear = vc.unseal(sealed, self.seal_key)
        except vc.CryptoError as exc:
            raise Refused(ERR_LOGIN, "AESPUB does not open: %s" % exc) from None
        entry["certname"] = certname
        if certname != SERVICE_CERT_NAME:
            raise Refused(ERR_LOGIN, "sealed for another certificate")
        block = _utf8(clear, "login block")
        entry["block"] = block
        m = _LOGIN_BLOCK.match(block)
        if not m:
            raise Refused(ERR_LOGIN, "login block layout")
        entry.update(uid=m["uid"], devicename_b64=m["dn"], servdatetime=m["sd"], pw=m["pw"],
                     p=m["p"], devicename_lines_ok=vc.b64_line_layout_ok(m["dn"]))
        try:
            entry["devicename"] = vc.b64_decode(m["dn"], breaks=("\r\n", "\n")).decode(
                "utf-8", "replace")
        except vc.CryptoError:
            raise Refused(ERR_LOGIN, "DEVICENAME is not Base64") from None

        signed = block[:m.end("p") + len("</P>")].encode("utf-8")
        entry["md5"] = vc.md5_upper(signed)
        try:
            signer, s_value = vc.sign_parts(m["si"])
        except vc.CryptoError as exc:
            raise Refused(ERR_LOGIN, str(exc)) from None
        entry["signer"] = signer
        user = self.certs.get(signer)
        if user is None:
            raise Refused(ERR_LOGIN, "no certificate for %r" % signer)
        try:
            payload = vc.recover_signed(s_value, user[1])
        except vc.CryptoError as exc:
            raise Refused(ERR_LOGIN, str(exc)) from None
        entry["signok"] = True
        entry["md5ok"] = payload == entry["md5"].encode("ascii")
        if not entry["md5ok"]:
            raise Refused(ERR_LOGIN, "signed digest differs from the block's MD5")
        if not (vc.is_connection_password(m["pw"]) and vc.is_connection_password(m["p"])):
            raise Refused(ERR_LOGIN, "PW or P is not 64 upper-case hexadecimal digits")

        cid = self._new_connection(user[0], m["pw"], m["p"], server=server, uid=m["uid"],
                                   devicename=entry["devicename"])
        entry.update(identity=user[0], accepted=True, id=cid)
        return "<ERR>0</ERR>" + vc.aes_encrypt("<ID>%s</ID>" % cid, m["pw"])

    def _new_connection(self, identity, pw, p, **fields):
        cid = str(10 ** 11 + secrets.randbelow(9 * 10 ** 11))
        while cid in self.connections:
            cid = str(10 ** 11 + secrets.randbelow(9 * 10 ** 11))
        self.connections[cid] = dict(fields, id=cid, identity=identity, pw=pw, p=p)
        return cid

    # ------------------------------------------------------------ poll

    def _m_element(self, msg, pw):
        if msg.get("raw") is not None:
            body = msg["raw"]
            if msg.get("rawclear") is not None:
                da = "<DA>%s</DA>" % vc.aes_encrypt(msg["rawclear"], pw)
                body = body.replace("{DA}", da) if "{DA}" in body else body + da
            return "<M>%s</M>" % body
        return ("<M><MID>%s</MID><TX>%s</TX><G>%s</G><F>%s</F><D>%s</D><AT>%s</AT><DA>%s</DA></M>"
                % (msg["mid"], msg["tx"], msg["group"], msg["from"], msg["dest"], msg["at"],
                   vc.aes_encrypt(msg["da"], pw)))

    def _ac_clear(self, identity, client_ila):
        """Clear text of the AC element for a poll, or None."""
        for block in self.acblocks.get(identity, []):
            if block["ila"] is None and block["sent"]:
                continue
            if block["ila"] is not None and client_ila >= block["ila"]:
                continue
            block["sent"] = True
            return block["clear"]
        pending = sorted((d for d in self.deliveries.get(identity, []) if d["ack"] > client_ila),
                         key=lambda d: d["ack"])
        if not pending:
            return None
        lists, ila = {}, None
        for d in pending:
            key = (d["group"], d["by"])
            if key not in lists and len(lists) == MAX_AC_LISTS:
                break
            ids = lists.setdefault(key, [])
            if len(ids) == MAX_AC_IDS:
                break
            ids.append(d["mid"])
            ila = d["ack"]
        return "<ILA>%d</ILA>" % ila + "".join(
            "<L><G>%s</G><N>%s</N>%s</L>" % (g, n, "".join("<A>%s</A>" % i for i in ids))
            for (g, n), ids in lists.items())

    @_logged("polls", id="", identity="", clear="", se=None, ilm=None, ila=None, ils=None,
             lav=None, layout_ok=False, mids=[], ac=None)
    def _poll(self, server, request, entry):
        conn, clear = self._open(request, entry)
        for tag in ("se", "ilm", "ila", "ils", "lav"):
            entry[tag] = vc.first(clear, tag.upper())
        entry["layout_ok"] = bool(_POLL_BLOCK.match(clear))
        identity, pw = conn["identity"], conn["pw"]
        parts = ["<ERR>0</ERR>"]
        ilm = _int_or(entry["ilm"], -1)
        for msg in self.queues.get(identity, []):
            if self.above_ilm and not self._above(msg, ilm):
                continue
            parts.append(self._m_element(msg, pw))
            entry["mids"].append(msg.get("mid"))
        ac = self._ac_clear(identity, _int_or(entry["ila"], -1))
        if ac is not None:
            entry["ac"] = ac
            parts.append("<AC>%s</AC>" % vc.aes_encrypt(ac, pw))
        entry["accepted"] = True
        return "".join(parts)

    @staticmethod
    def _above(msg, ilm):
        """Whether a poll with this ILM gets msg; one without a numeric id always does."""
        mid = msg.get("mid")
        if mid is None or not str(mid).isdigit():
            return True
        return int(mid) > ilm

    # ------------------------------------------------------------ send

    def _new_mid(self):
        mid = str(self.next_mid)
        self.next_mid += 1
        return mid

    def _enqueue(self, to, msg):
        self.queues.setdefault(to, []).append(msg)
        if msg.get("mid") is not None:
            self.received.setdefault(to, set()).add(msg["mid"])

    def _group(self, name):
        for g in self.groups:
            if g["name"] == name:
                return g
        return None

    @_logged("sent", id="", identity="", clear="", se=None, dest=None, da=None, text=None,
             picture=None, sid="", at="", recipients=[])
    def _send(self, server, request, entry):
        conn, clear = self._open(request, entry, plus=True)
        m = _SEND_BLOCK.match(clear)
        if not m:
            raise Refused(ERR_DATA, "send block layout")
        entry.update(se=m["se"], dest=m["d"], da=m["da"])
        try:
            entry["text"] = _utf8(vc.b64_decode(m["da"]), "message text")
            if m["pj"]:
                data = vc.b64_decode(m["db"])
                entry["picture"] = {"type": m["t"], "name_b64": m["f"],
                                    "name": _utf8(vc.b64_decode(m["f"]), "file name"),
                                    "data": vc.b64(data), "size": len(data)}
        except vc.CryptoError as exc:
            raise Refused(ERR_DATA, str(exc)) from None
        if m["d"] == "":
            raise Refused(ERR_DESTINATION, "empty destination")

        sender, sid, at = conn["identity"], self._new_mid(), self.now()
        da = "<DA>%s</DA>%s" % (m["da"], m["pj"] or "")
        group = self._group(m["d"])
        if group is not None:
            recipients = [u for u in group["members"] if u != sender]
            gname = m["d"]
        else:
            recipients, gname = [m["d"]], ""
        for to in recipients:
            self._enqueue(to, {"mid": sid, "tx": "0", "group": gname, "from": sender,
                               "dest": m["d"], "at": at, "da": da})
        entry.update(sid=sid, at=at, accepted=True, recipients=recipients)
        return "<ERR>0</ERR><SID>%s</SID><AT>%s</AT>" % (sid, at)

    # ------------------------------------------------------------ acknowledgements

    def _add_delivery(self, to, mid, by, group):
        ack = self.next_ack
        self.next_ack += 1
        self.deliveries.setdefault(to, []).append({"ack": ack, "mid": mid, "by": by,
                                                   "group": group})
        return ack

    @_logged("acks", id="", identity="", clear="", ids=[], qte=None, qte_ok=False,
             layout_ok=False, confirmed=[])
    def _acks(self, server, request, entry):
        conn, clear = self._open(request, entry)
        identity = conn["identity"]
        ids = vc.every(clear, "A")
        entry.update(ids=ids, qte=vc.first(clear, "QTE"),
                     layout_ok=bool(_ACK_BLOCK.match(clear)))
        entry["qte_ok"] = entry["qte"] == str(len(ids))
        confirmed = []
        for mid in ids:
            if mid in confirmed or mid not in self.received.get(identity, set()):
                continue
            confirmed.append(mid)
            queue = self.queues.get(identity, [])
            for msg in [q for q in queue if q.get("mid") == mid]:
                queue.remove(msg)
                sender = msg.get("from") or ""
                if (msg.get("tx") == "0" and sender and sender != identity
                        and (identity, mid) not in self.acked):
                    self._add_delivery(sender, mid, identity, msg.get("group") or "")
            self.acked.add((identity, mid))
        entry.update(confirmed=confirmed, accepted=True)
        return "<ERR>0</ERR>" + vc.aes_encrypt("".join("<A>%s</A>" % i for i in confirmed),
                                                conn["pw"])

    # ------------------------------------------------------------ address book

    @_logged("searches", id="", identity="", clear="", search_b64="", lines_ok=False,
             text=None, groups=[], contacts=[])
    def _search(self, server, request, entry):
        conn, clear = self._open(request, entry)
        m = _SEARCH_BLOCK.match(clear)
        if not m:
            raise Refused(ERR_DATA, "search block layout")
        entry.update(search_b64=m["b64"], lines_ok=vc.b64_line_layout_ok(m["b64"]))
        try:
            text = _utf8(vc.b64_decode(m["b64"], breaks=("\r\n", "\n")), "search text")
        except vc.CryptoError as exc:
            raise Refused(ERR_DATA, str(exc)) from None
        entry["text"] = text
        if self.directory_clear is not None:
            reply = self.directory_clear
        else:
            groups = [g["name"] for g in self.groups if text in g["name"]]
            contacts = [c for c in self.contacts if text in c]
            entry.update(groups=groups, contacts=contacts)
            reply = "".join("<G>%s</G>" % vc.b64(g) for g in groups) + "".join(
                "<C>%s</C>" % c for c in contacts)
        entry["accepted"] = True
        return "<ERR>0</ERR>" + vc.aes_encrypt(reply, conn["pw"])

    def _page(self, server, request):
        entry = self._log("pages", server, request, payload_raw=None, payload=None, id="",
                          identity="", clear="", t=None, layout_ok=False)
        try:
            if request.method != "GET":
                raise _Page("not a GET")
            raw = []
            for part in (request.query or "").split("&"):
                name, _, value = part.partition("=")
                if name == "payload":
                    raw.append(value)
            if len(raw) != 1:
                raise _Page("no single payload")
            entry["payload_raw"] = raw[0]
            try:
                text = component_decode(raw[0]).decode("utf-8")
            except (Refused, UnicodeDecodeError):
                raise _Page("payload is not URL-component encoded") from None
            entry["payload"] = text
            # Every "+" of the AES text travels as "%20"; one left means the
            # replacement was skipped.
            if "+" in text:
                raise _Page("a \"+\" was not replaced by \"%20\"")
            text = text.replace("%20", "+")
            cid = vc.first(text, "ID")
            conn = self.connections.get(cid) if cid is not None else None
            entry["id"] = cid or ""
            if conn is None:
                raise _Page("unknown connection id")
            entry["identity"] = conn["identity"]
            try:
                entry["clear"] = vc.aes_decrypt(text, conn["p"]).decode("utf-8")
            except (vc.CryptoError, UnicodeDecodeError) as exc:
                raise _Page("payload does not decrypt: %s" % exc) from None
            entry["t"] = vc.first(entry["clear"], "T")
            entry["layout_ok"] = bool(_PAGE_BLOCK.match(entry["clear"]))
            if not entry["layout_ok"]:
                raise _Page("page block layout")
        except _Page as why:
            entry["error"] = str(why)
            return DENIED_PAGE
        entry["accepted"] = True
        esc = html.escape
        items = lambda names: "".join("<li>%s</li>" % esc(n) for n in names) or "<li>—</li>"
        return ('<!DOCTYPE html><html><head><meta charset="utf-8">'
                "<title>Gestion du carnet d'adresses</title></head><body>"
                "<h1>Carnet d'adresses</h1><p>Identité : %s</p>"
                "<h2>Groupes</h2><ul>%s</ul><h2>Contacts</h2><ul>%s</ul></body></html>"
                % (esc(conn["identity"]), items(g["name"] for g in self.groups),
                   items(self.contacts)))

    # ------------------------------------------------------------ commands

    def _cmd_makeuser(self, cmd):
        identity = cmd["identity"]
        letter = cmd.get("letter", "z")
        code = str(cmd.get("yearcode") or vc.year_code())
        if not is_safe_name(identity) or not is_safe_name(letter) or not is_safe_name(code):
            return {"ok": False, "error": "unsafe identity, letter or year code"}
        password = cmd.get("password", "")
        folder = cmd["keyfolder"]
        os.makedirs(folder, mode=0o700, exist_ok=True)
        name = "%s.%s.%s" % (identity, letter, code)
        key = vc.cached_rsa_key(self.cache_dir, "user-%s.pem" % vc.md5_upper(
            identity.encode("utf-8")).lower())
        key_path = os.path.join(folder, name + ".key")
        cert_path = os.path.join(self.users_dir, name + ".pem")
        vc.write_atomic(key_path, vc.private_key_pem(key, password))
        vc.write_atomic(cert_path, vc.self_signed_cert(key, identity), 0o644)
        if cmd.get("register", True):
            self.certs[name] = (identity, key.public_key())
        return {"ok": True, "key": key_path, "cert": cert_path, "name": name}

    def _cmd_discovery(self, cmd):
        endpoint = cmd["endpoint"]
        conf = {k: cmd[k] for k in ("servers", "directories", "testsite", "body") if k in cmd}
        for name in conf.get("servers", []) + conf.get("directories", []):
            self._server_url(name)
        self.discovery[endpoint] = conf
        return {"ok": True}

    def _cmd_time(self, cmd):
        self.fixed_time = cmd.get("value")
        return {"ok": True, "sd": self.now()}

    def _cmd_queue(self, cmd):
        to = cmd["to"]
        mid = cmd.get("mid")
        if "raw" in cmd:
            msg = {"mid": None if mid is None else str(mid), "raw": cmd["raw"],
                   "rawclear": cmd.get("rawclear"), "tx": str(cmd.get("tx", "0")),
                   "from": cmd.get("from", ""), "group": cmd.get("group", "")}
        else:
            mid = self._new_mid() if mid is None else str(mid)
            da = "<DA>%s</DA>" % vc.b64(cmd.get("text", ""))
            pic = cmd.get("picture")
            if pic:
                data = vc.b64_decode(pic.get("data", ""))
                da += "<PJ><T>%s</T><F>%s</F><DB>%s</DB></PJ>" % (
                    pic.get("type", "JPEG"), vc.b64(pic.get("name", "")), vc.b64(data))
            group = cmd.get("group", "")
            msg = {"mid": mid, "tx": str(cmd.get("tx", "0")), "group": group,
                   "from": cmd.get("from", ""), "dest": cmd.get("dest", group or to),
                   "at": cmd.get("at") or self.now(), "da": da}
        self._enqueue(to, msg)
        return {"ok": True, "mid": msg["mid"]}

    def _cmd_deliver(self, cmd):
        ack = self._add_delivery(cmd["to"], str(cmd["mid"]), cmd["by"], cmd.get("group", ""))
        return {"ok": True, "ila": ack}

    def _cmd_acblock(self, cmd):
        clear = cmd["clear"]
        ila = vc.first(clear, "ILA")
        self.acblocks.setdefault(cmd["to"], []).append(
            {"clear": clear, "ila": _int_or(ila, None) if ila is not None else None,
             "sent": False})
        return {"ok": True}

    def _cmd_directory(self, cmd):
        if "groups" in cmd:
            self.groups = [g if isinstance(g, dict) else {"name": g, "members": []}
                           for g in cmd["groups"]]
            for g in self.groups:
                g.setdefault("members", [])
        if "contacts" in cmd:
            self.contacts = list(cmd["contacts"])
        if "clear" in cmd:
            self.directory_clear = cmd["clear"]
        return {"ok": True}

    def _cmd_aboveilm(self, cmd):
        self.above_ilm = bool(cmd.get("on", True))
        return {"ok": True, "on": self.above_ilm}

    def _cmd_queued(self, cmd):
        return {"ok": True, "mids": [m.get("mid") for m in self.queues.get(cmd["to"], [])]}

    def _cmd_connections(self, cmd):
        return {"ok": True, "connections": copy.deepcopy(list(self.connections.values()))}

    def _cmd_session(self, cmd):
        """A connection as a login would open it, for tests of what follows the login."""
        identity = cmd["identity"]
        if not is_safe_name(identity):
            raise ValueError("unsafe identity")
        pw = cmd.get("pw") or vc.new_password()
        p = cmd.get("p") or vc.new_password()
        if not (vc.is_connection_password(pw) and vc.is_connection_password(p)):
            raise ValueError("PW or P is not 64 upper-case hexadecimal digits")
        cid = self._new_connection(identity, pw, p, server="session")
        return {"ok": True, "id": cid, "pw": pw, "p": p}

    def _cmd_forget(self, cmd):
        if cmd.get("id") is None:
            self.connections.clear()
        else:
            self.connections.pop(str(cmd["id"]), None)
        return {"ok": True}

    def _cmd_restart(self, cmd):
        """The service restarts as a maintenance restarts it: every session is forgotten (a
        request under one gets ERR_CONNECTION and no message); queues, users and
        acknowledgements stay."""
        dropped = len(self.connections)
        self.connections.clear()
        self.logs["restarts"].append({"time": _stamp(), "sessions": dropped})
        return {"ok": True, "sessions": dropped}

    def _cmd_clearlogs(self, cmd):
        for log in self.logs.values():
            log.clear()
        return {"ok": True}
