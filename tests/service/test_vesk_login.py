"""Discovery, server time, user keys and login of the stand-in service."""

import datetime
import os
import re
import unittest

import vesk_crypto as vc
import vesk_protocol as vp
import vesk_testclient as tc


class Discovery(tc.ServiceCase):
    def test_default_lists_every_message_server_and_the_directory(self):
        reply = self.get("d1", "getvesk2.php", tc.SUFFIX + "&hm=x&tolmail=alice&production=0")
        self.assertEqual(
            reply,
            "<SERVEUR><URL>https://127.0.0.1:40003/</URL></SERVEUR>"
            "<SERVEUR><URL>https://127.0.0.1:40004/</URL></SERVEUR>"
            "<SERVEUR><URL>https://127.0.0.1:40005/</URL></SERVEUR>"
            "<ANNUAIRE><URL>https://127.0.0.1:40006/</URL></ANNUAIRE>")
        self.assertEqual(self.get("d2", "getvesk2.php"), reply)

    def test_settings_per_endpoint(self):
        self.cmd(cmd="discovery", endpoint="d2", servers=["m2", "https://10.0.0.1/vesk"],
                 directories=[], testsite=True)
        self.cmd(cmd="discovery", endpoint="d1", body="<ERR>1</ERR>")
        self.assertEqual(self.get("d1", "getvesk2.php"), "<ERR>1</ERR>")
        self.assertEqual(self.get("d2", "getvesk2.php"),
                         "<SERVEUR><URL>https://127.0.0.1:40004/</URL></SERVEUR>"
                         "<SERVEUR><URL>https://10.0.0.1/vesk</URL></SERVEUR>"
                         "<PLATEFORME>vesk-plateforme-de-test</PLATEFORME>")
        answer = self.service.command({"cmd": "discovery", "endpoint": "d1", "servers": ["m9"]})
        self.assertFalse(answer["ok"])

    def test_query_is_logged_as_received(self):
        self.get("d1", "getvesk2.php",
                 tc.SUFFIX + "&hm=2026-12-14%2010%3A00%3A00&tolmail=a&b&production=0")
        entry = self.log("discoveries")[0]
        self.assertEqual(entry["hm"], "2026-12-14 10:00:00")
        self.assertEqual(entry["tolmail"], "a")
        self.assertIn(("b", ""), [tuple(p) for p in entry["query"]])
        self.assertEqual(entry["production"], "0")

    def test_endpoints_answer_only_on_their_servers(self):
        for server, endpoint in (("m1", "getvesk2.php"), ("d1", "veskgettime.php"),
                                 ("a1", "veskcheck.php"), ("m1", "veskGestionAnnuaire.php"),
                                 ("m1", "veskinconnu.php")):
            with self.subTest(server=server, endpoint=endpoint):
                self.assertEqual(self.get(server, endpoint), vp.NOT_FOUND_PAGE)


class ServerTime(tc.ServiceCase):
    def test_now_fixed_and_empty(self):
        self.cmd(cmd="time")
        self.assertRegex(self.get("m1", "veskgettime.php", "data=" + vp.TIME_DATA),
                         r"\A<SD>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d</SD>\Z")
        self.cmd(cmd="time", value="2026-12-14 10:00:00")
        self.assertEqual(self.get("m2", "veskgettime.php", "data=" + vp.TIME_DATA),
                         "<SD>2026-12-14 10:00:00</SD>")
        self.cmd(cmd="time", value="")
        self.assertEqual(self.get("m3", "veskgettime.php", "data=1"), "<SD></SD>")
        self.assertEqual([t["data_ok"] for t in self.log("times")], [True, True, False])


class UserKeys(tc.ServiceCase):
    def test_key_file_named_for_the_lookup_and_opened_by_the_program(self):
        made = self.user("alice", "mot=de#passe")
        name = "alice.z." + vc.year_code()
        self.assertEqual(made["key"], os.path.join(self.keys, name + ".key"))
        self.assertEqual(os.stat(made["key"]).st_mode & 0o777, 0o600)
        self.assertTrue(os.path.exists(made["cert"]))
        element = tc.sign("test", "alice", "mot=de#passe", self.keys)
        self.assertEqual(vc.sign_parts(element)[0], name)
        self.assertEqual(tc.sign("test", "alice", "autre", self.keys, expect=None),
                         "err = -104\n")

    def test_unsafe_names_are_refused(self):
        for identity in ("", ".alice", "..", "a/b", "a\\b", "a\0b"):
            with self.subTest(identity=identity):
                answer = self.service.command({"cmd": "makeuser", "identity": identity,
                                               "password": "pw", "keyfolder": self.keys})
                self.assertFalse(answer["ok"])

    def test_year_code(self):
        for year, code in ((2018, "118"), (2026, "126"), (1995, "95"), (1989, "189")):
            self.assertEqual(vc.year_code(datetime.date(year, 6, 1)), code)


class Login(tc.ServiceCase):
    def setUp(self):
        super().setUp()
        self.user("alice", "clé=secrète")

    def block(self, hostname="poste", pw=None, p=None, tamper=None, identity="alice",
              password="clé=secrète"):
        self.pw = pw or vc.new_password()
        self.p = p or vc.new_password()
        return tc.login_block("F00D-1", hostname, self.server_time(), self.pw, self.p,
                              identity, password, self.keys, tamper)

    def test_block_made_by_the_programs_is_accepted(self):
        hostname = "Poste-de-consultation-Médecin-généraliste-Cabinet-du-Port-n°2"
        self.assertGreater(len(hostname.encode()), 57)
        reply = tc.login(self.service, "m2", self.block(hostname), self.service.servicecert)
        self.assertRegex(reply, r"\A<ERR>0</ERR><IV>[0-9A-F]{32}</IV><AE>[^<]+</AE>\Z")
        clear = tc.aes(reply, self.pw, decrypt=True)
        cid = re.fullmatch(r"<ID>([0-9]+)</ID>", clear)[1]

        entry = self.log("logins")[0]
        self.assertEqual({k: entry[k] for k in ("server", "uid", "devicename", "servdatetime",
                                                "pw", "p", "md5ok", "signok", "identity",
                                                "accepted", "id")},
                         {"server": "m2", "uid": "F00D-1", "devicename": hostname,
                          "servdatetime": "2026-12-14 10:00:00", "pw": self.pw, "p": self.p,
                          "md5ok": True, "signok": True, "identity": "alice",
                          "accepted": True, "id": cid})
        self.assertIn("\r\n", entry["devicename_b64"])
        self.assertTrue(entry["devicename_lines_ok"])
        self.assertEqual(entry["query"], [("version", "1"), ("os", "1"), ("sv", "2.0.7"),
                                          ("sign", "vksg")])
        conn = tc.Connection(id=cid, pw=self.pw, p=self.p, identity="alice")
        self.assertEqual(self.poll(conn, server="m1"), "<ERR>0</ERR>")

    def test_each_login_gets_its_own_connection(self):
        first = self.connect("alice", "clé=secrète")
        second = self.connect("alice", "clé=secrète", server="m3")
        self.assertNotEqual(first.id, second.id)
        self.assertEqual(self.poll(first), "<ERR>0</ERR>")
        self.assertEqual(self.poll(second), "<ERR>0</ERR>")

    def test_refusals(self):
        self.user("mallory", "pw", register=False)
        other = self.cmd(cmd="makeuser", identity="other", password="pw",
                         keyfolder=os.path.join(self.dir, "otherkeys"))
        foreign = os.path.join(self.dir, "foreign")
        os.mkdir(foreign)
        with open(os.path.join(foreign, vp.SERVICE_CERT_NAME), "wb") as out, \
                open(other["cert"], "rb") as cert:
            out.write(cert.read())

        def swap_order(head):
            pw = re.search(r"<PW>.*</PW>", head)[0]
            return head.replace(pw, "").replace("</P>", "</P>" + pw)

        service_cert = self.service.servicecert
        sealed = lambda block, cert=service_cert: tc.url_component(tc.seal(block, cert))
        cases = {
            "block changed after signing": (
                "4", sealed(self.block(tamper=lambda h: h.replace("F00D-1", "F00D-2")))),
            "unregistered signer": ("4", sealed(self.block(identity="mallory", password="pw"))),
            "PW in lower case": ("4", sealed(self.block(pw=vc.new_password().lower()))),
            "P too short": ("4", sealed(self.block(p=vc.new_password()[:62]))),
            "fields out of order": ("4", sealed(self.block(tamper=swap_order))),
            "sealed for another key": ("4", sealed(self.block(), os.path.join(
                foreign, vp.SERVICE_CERT_NAME))),
            "not sealed": ("4", tc.url_component(self.block())),
            "encoded once only": ("1", tc.seal(self.block(), service_cert)),
            "escapes in lower case": ("1", sealed(self.block()).replace("%3C", "%3c")),
        }
        for name, (code, value) in cases.items():
            with self.subTest(name):
                reply = tc.post(self.service, "m1", "veskconnect.php", "aespub", value)
                self.assertRefused(reply, code)
                entry = self.log("logins")[-1]
                self.assertFalse(entry["accepted"])
                self.assertNotEqual(entry["error"], "")
        self.assertEqual(self.cmd(cmd="connections")["connections"], [])
        changed = self.log("logins")[0]
        self.assertEqual((changed["signok"], changed["md5ok"]), (True, False))

    def test_form_must_be_the_one_aespub_field(self):
        value = tc.url_component(tc.seal(self.block(), self.service.servicecert))
        bodies = {"other name": "payload=" + tc.form_encode(value),
                  "two fields": "aespub=" + tc.form_encode(value) + "&x=1",
                  "empty": ""}
        for name, body in bodies.items():
            with self.subTest(name):
                reply = self.service.handle("m1", tc.request("POST", "veskconnect.php",
                                                             tc.SUFFIX, body))
                self.assertRefused(reply.decode(), "1")
        get = self.service.handle("m1", tc.request("GET", "veskconnect.php", tc.SUFFIX))
        self.assertRefused(get.decode(), "1")


if __name__ == "__main__":
    unittest.main()
