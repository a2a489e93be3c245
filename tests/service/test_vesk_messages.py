"""Poll, send, acknowledgements and delivery acknowledgements of the stand-in
service. The message road goes through the real AES program; the other tests
use the service's own AES code."""

import json
import re
import unittest

import vesk_crypto as vc
import vesk_testclient as tc

AT = tc.TIME
TEXT = "Bonjour + 100 % & <b>é</b>\r\nà demain ~ _ -"
PHOTO = ("JPEG", "radio thorax.jpg", bytes(range(256)) * 20)


class Messages(tc.ServiceCase):
    def setUp(self):
        super().setUp()
        for identity in ("alice", "bob", "carol"):
            self.user(identity)
        self.alice, self.bob = self.connect("alice"), self.connect("bob")

    def messages(self, reply, conn):
        """The M elements of a poll reply, each DA opened by the program."""
        self.assertTrue(reply.startswith("<ERR>0</ERR>"), reply)
        found = []
        for m in vc.every(reply, "M"):
            fields = {tag: vc.first(m, tag) for tag in ("MID", "TX", "G", "F", "D", "AT")}
            fields["DA"] = self.decrypt(vc.first(m, "DA"), conn.pw)
            found.append(fields)
        return found

    def delivery(self, reply, conn):
        """Clear text of the AC element of a poll reply, None without one."""
        ac = vc.first(reply, "AC")
        return None if ac is None else self.decrypt(ac, conn.pw)

    def test_message_road_from_send_to_delivery_mark(self):
        self.real = True
        reply = self.send(self.alice, "bob", TEXT, PHOTO, se=4)
        sid = re.fullmatch(r"<ERR>0</ERR><SID>([0-9]+)</SID><AT>(.*)</AT>", reply)
        self.assertIsNotNone(sid, reply)
        sid = sid[1]
        self.assertIn("<AT>%s</AT>" % AT, reply)

        sent = self.log("sent")[0]
        self.assertEqual((sent["identity"], sent["se"], sent["dest"], sent["text"], sent["sid"]),
                         ("alice", "4", "bob", TEXT, sid))
        self.assertEqual(sent["picture"]["name"], PHOTO[1])
        self.assertEqual(vc.b64_decode(sent["picture"]["data"]), PHOTO[2])

        expected = {"MID": sid, "TX": "0", "G": "", "F": "alice", "D": "bob", "AT": AT,
                    "DA": "<DA>%s</DA><PJ><T>JPEG</T><F>%s</F><DB>%s</DB></PJ>"
                          % (vc.b64(TEXT), vc.b64(PHOTO[1]), vc.b64(PHOTO[2]))}
        # Delivered again in every poll until acknowledged.
        for se in (0, 1):
            self.assertEqual(self.messages(self.poll(self.bob, se=se), self.bob), [expected])
        self.assertEqual(self.messages(self.poll(self.alice), self.alice), [])

        confirmed = self.ack(self.bob, [sid, "999999"])
        self.assertTrue(confirmed.startswith("<ERR>0</ERR>"))
        self.assertEqual(self.decrypt(confirmed, self.bob.pw), "<A>%s</A>" % sid)
        self.assertEqual(self.poll(self.bob, se=2), "<ERR>0</ERR>")
        entry = self.log("acks")[0]
        self.assertEqual((entry["ids"], entry["qte"], entry["qte_ok"], entry["confirmed"]),
                         ([sid, "999999"], "2", True, [sid]))

        reply = self.poll(self.alice, se=1)
        ac = self.delivery(reply, self.alice)
        ila = re.fullmatch(r"<ILA>([0-9]+)</ILA><L><G></G><N>bob</N><A>%s</A></L>" % sid, ac)
        self.assertIsNotNone(ila, ac)
        self.assertEqual(self.delivery(self.poll(self.alice, ila=int(ila[1]) - 1), self.alice), ac)
        self.assertEqual(self.poll(self.alice, se=2, ila=int(ila[1])), "<ERR>0</ERR>")

        # A repeated acknowledgement is confirmed again and marks nothing new.
        again = self.ack(self.bob, [sid])
        self.assertEqual(self.decrypt(again, self.bob.pw), "<A>%s</A>" % sid)
        self.assertEqual(self.poll(self.alice, ila=int(ila[1])), "<ERR>0</ERR>")

        # Every log travels as one JSON line on the control channel.
        for name in ("logins", "sent", "acks", "polls", "times", "connections"):
            self.assertEqual(json.loads(json.dumps(self.cmd(cmd=name)))["ok"], True)

    def test_send_payload_with_or_without_plus_signs_left_by_the_encoder(self):
        for keep_plus in (False, True):
            with self.subTest(keep_plus=keep_plus):
                reply = self.send(self.alice, "bob", "+" * 40 + TEXT, keep_plus=keep_plus)
                self.assertTrue(reply.startswith("<ERR>0</ERR><SID>"), reply)
                self.assertEqual(self.log("sent")[-1]["text"], "+" * 40 + TEXT)

    def test_group_message_reaches_the_other_members(self):
        self.cmd(cmd="directory", groups=[{"name": "Cardio Nord", "members": [
            "alice", "bob", "carol"]}])
        carol = self.connect("carol")
        sid = vc.first(self.send(self.alice, "Cardio Nord", "réunion"), "SID")
        for conn in (self.bob, carol):
            got = self.messages(self.poll(conn), conn)
            self.assertEqual([(m["MID"], m["G"], m["F"], m["D"]) for m in got],
                             [(sid, "Cardio Nord", "alice", "Cardio Nord")])
        self.assertEqual(self.poll(self.alice), "<ERR>0</ERR>")
        self.ack(carol, [sid])
        self.ack(self.bob, [sid])
        self.assertRegex(self.delivery(self.poll(self.alice), self.alice),
                         r"\A<ILA>[0-9]+</ILA><L><G>Cardio Nord</G><N>carol</N><A>%s</A></L>"
                         r"<L><G>Cardio Nord</G><N>bob</N><A>%s</A></L>\Z" % (sid, sid))

    def test_refusals(self):
        stranger = tc.Connection(id="123456789012", pw=self.bob.pw, p="", identity="")
        wrong_key = tc.Connection(id=self.bob.id, pw=self.bob.p, p="", identity="bob")
        poll = "<SE>0</SE><ILM>-1</ILM><ILA>-1</ILA><ILS>-1</ILS><LAV>-1</LAV>"
        lower = tc.url_component(tc.payload(self.bob.id, poll, self.bob.pw))
        lower = re.sub(r"%[0-9A-F]{2}", lambda m: m[0].lower(), lower)
        no_id = tc.url_component(vc.aes_encrypt(poll, self.bob.pw))
        cases = {
            "unknown connection": ("2", lambda: self.poll(stranger)),
            "block under P": ("3", lambda: self.poll(wrong_key)),
            "lower-case escapes": ("1", lambda: tc.post(self.service, "m1", "veskcheck.php",
                                                        "payload", lower)),
            "no ID": ("1", lambda: tc.post(self.service, "m1", "veskcheck.php", "payload",
                                           no_id)),
            "send without destination": ("5", lambda: self.send(self.alice, "", "x")),
            "send block layout": ("3", lambda: self.post_payload(
                self.alice, "vesksend.php", "<SE>0</SE><M><DA>eA==</DA></M>")),
            "send text not Base64": ("3", lambda: self.post_payload(
                self.alice, "vesksend.php", "<SE>0</SE><M><DS><D>bob</D></DS><DA>e</DA></M>")),
            "search block layout": ("3", lambda: self.post_payload(
                self.alice, "veskAnnuaire.php", "<SEARCHE>eA==</SEARCHE>")),
            "unknown acknowledging connection": ("2", lambda: self.ack(stranger, ["1"])),
        }
        for name, (code, call) in cases.items():
            with self.subTest(name):
                self.assertRefused(call(), code)
        self.assertNotEqual(self.log("sent")[-1]["error"], "")

        self.cmd(cmd="forget", id=self.bob.id)
        self.assertRefused(self.poll(self.bob), "2")
        self.assertEqual(self.poll(self.alice), "<ERR>0</ERR>")

    def test_a_restart_forgets_every_session_and_keeps_the_messages(self):
        self.cmd(cmd="queue", to="bob", **{"from": "alice"}, text="avant")
        self.assertEqual(self.poll(self.alice), "<ERR>0</ERR>")
        answer = self.cmd(cmd="restart")
        self.assertEqual(answer["sessions"], 2)
        for conn in (self.alice, self.bob):
            reply = self.poll(conn)
            self.assertRefused(reply, "2")
            self.assertNotIn("<M>", reply)
        bob = self.connect("bob")
        self.assertEqual([m["DA"] for m in self.messages(self.poll(bob), bob)],
                         ["<DA>%s</DA>" % vc.b64("avant")])
        restarts = self.log("restarts")
        self.assertEqual(len(restarts), 1)
        # Every entry tells its moment: the restart's comes between the polls around it.
        polls = self.log("polls")
        self.assertTrue(polls[-4]["time"] <= restarts[0]["time"] <= polls[-3]["time"],
                        (restarts, [p["time"] for p in polls]))

    def test_session_opens_a_connection_without_login(self):
        answer = self.cmd(cmd="session", identity="carol")
        carol = tc.Connection(id=answer["id"], pw=answer["pw"], p=answer["p"], identity="carol")
        self.assertTrue(vc.is_connection_password(carol.pw) and vc.is_connection_password(carol.p))
        self.cmd(cmd="queue", to="carol", **{"from": "alice"}, text="hello")
        self.assertEqual([m["F"] for m in self.messages(self.poll(carol), carol)], ["alice"])
        for bad in ({"identity": "../x"}, {"identity": "carol", "pw": "abc"}):
            with self.subTest(bad):
                self.assertFalse(self.service.command(dict(bad, cmd="session"))["ok"])

    def test_poll_block_is_logged(self):
        self.poll(self.bob, se=7, ilm=1005, ila=3, ils=-1)
        entry = self.log("polls")[-1]
        self.assertEqual({k: entry[k] for k in ("se", "ilm", "ila", "ils", "lav", "layout_ok",
                                                "identity", "accepted")},
                         {"se": "7", "ilm": "1005", "ila": "3", "ils": "-1", "lav": "-1",
                          "layout_ok": True, "identity": "bob", "accepted": True})

    def test_above_ilm_mode_sends_only_what_lies_above_the_poll_ilm(self):
        mids = [self.cmd(cmd="queue", to="bob", **{"from": "carol"}, text=t)["mid"]
                for t in ("un", "deux", "trois")]
        self.cmd(cmd="queue", to="bob", raw="<MID>x</MID><DA>brut</DA>")

        def polled(ilm):
            return [vc.first(m, "MID") for m in vc.every(self.poll(self.bob, ilm=ilm), "M")]

        # Off: every queued message, whatever the ILM.
        self.assertEqual(polled(int(mids[2])), mids + ["x"])
        self.assertTrue(self.cmd(cmd="aboveilm")["on"])
        for ilm, expected in ((-1, mids), (int(mids[0]) - 1, mids), (int(mids[0]), mids[1:]),
                              (int(mids[1]), mids[2:]), (int(mids[2]), []),
                              (int(mids[2]) + 50, [])):
            with self.subTest(ilm=ilm):
                # One without a numeric id is never held back.
                self.assertEqual(polled(ilm), expected + ["x"])
        # Held back is not forgotten: a lower ILM gets the message again until acknowledged.
        self.ack(self.bob, [mids[0]])
        self.assertEqual(polled(-1), mids[1:] + ["x"])
        self.assertEqual(self.cmd(cmd="queued", to="bob")["mids"], mids[1:] + [None])
        self.assertFalse(self.cmd(cmd="aboveilm", on=False)["on"])
        self.assertEqual(polled(int(mids[2])), mids[1:] + ["x"])

    def test_queue_command_messages(self):
        mid = self.cmd(cmd="queue", to="bob", **{"from": "carol"}, text="vu", tx="1",
                       group="G1", picture={"type": "PNG", "name": "a.png",
                                            "data": vc.b64(b"\x89PNG")})["mid"]
        self.cmd(cmd="queue", to="bob", mid="77", raw="<MID>77</MID><TX>0</TX>{DA}<F>x</F>",
                 rawclear="<DA>%s</DA>" % vc.b64("brut"))
        self.cmd(cmd="queue", to="bob", raw="<MID>78</MID><DA>pas chiffré</DA>")
        reply = self.poll(self.bob)
        first, raw, verbatim = vc.every(reply, "M")
        self.assertEqual(first[:first.index("<DA>")],
                         "<MID>%s</MID><TX>1</TX><G>G1</G><F>carol</F><D>G1</D><AT>%s</AT>"
                         % (mid, AT))
        self.assertEqual(self.decrypt(vc.first(first, "DA"), self.bob.pw),
                         "<DA>%s</DA><PJ><T>PNG</T><F>%s</F><DB>%s</DB></PJ>"
                         % (vc.b64("vu"), vc.b64("a.png"), vc.b64(b"\x89PNG")))
        self.assertTrue(raw.startswith("<MID>77</MID><TX>0</TX><DA><IV>"))
        self.assertTrue(raw.endswith("</AE></DA><F>x</F>"))
        self.assertEqual(self.decrypt(vc.first(raw, "DA"), self.bob.pw),
                         "<DA>%s</DA>" % vc.b64("brut"))
        self.assertEqual(verbatim, "<MID>78</MID><DA>pas chiffré</DA>")
        self.assertEqual(self.cmd(cmd="queued", to="bob")["mids"], [mid, "77", None])
        self.ack(self.bob, [mid, "77"])
        self.assertEqual(self.cmd(cmd="queued", to="bob")["mids"], [None])
        # carol's message was sent from another device of hers (TX 1): no mark.
        self.assertIsNone(self.delivery(self.poll(self.alice), self.alice))

    def test_delivery_acknowledgements_set_by_tests(self):
        first = self.cmd(cmd="deliver", to="alice", mid="1001", by="bob")["ila"]
        self.cmd(cmd="deliver", to="alice", mid="1002", by="bob")
        last = self.cmd(cmd="deliver", to="alice", mid="1003", by="carol", group="G")["ila"]
        self.assertEqual(self.delivery(self.poll(self.alice), self.alice),
                         "<ILA>%d</ILA><L><G></G><N>bob</N><A>1001</A><A>1002</A></L>"
                         "<L><G>G</G><N>carol</N><A>1003</A></L>" % last)
        self.assertEqual(self.delivery(self.poll(self.alice, ila=first), self.alice),
                         "<ILA>%d</ILA><L><G></G><N>bob</N><A>1002</A></L>"
                         "<L><G>G</G><N>carol</N><A>1003</A></L>" % last)

        self.cmd(cmd="acblock", to="alice", clear="<ILA>500</ILA><L><N>x</N></L>")
        self.cmd(cmd="acblock", to="alice", clear="pas de numéro")
        block = lambda ila: self.delivery(self.poll(self.alice, ila=ila), self.alice)
        self.assertEqual(block(-1), "<ILA>500</ILA><L><N>x</N></L>")
        self.assertEqual(block(-1), "<ILA>500</ILA><L><N>x</N></L>")
        self.assertEqual(block(500), "pas de numéro")
        self.assertIsNone(block(500))


if __name__ == "__main__":
    unittest.main()
