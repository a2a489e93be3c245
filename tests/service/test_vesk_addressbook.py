"""Address-book search and management page of the stand-in service."""

import unittest

import vesk_crypto as vc
import vesk_testclient as tc


class AddressBook(tc.ServiceCase):
    real = True

    def setUp(self):
        super().setUp()
        self.user("alice")
        self.alice = self.connect("alice")
        self.cmd(cmd="directory", groups=["Pédiatrie Sud", "Cardiologie"],
                 contacts=["dr.martin", "dr.pédiatre", "inf.pédiatrie"])

    def search(self, text, lines=None):
        clear = "<SEARCH>%s</SEARCH>" % (lines if lines is not None else vc.b64_lines(text))
        reply = self.post_payload(self.alice, "veskAnnuaire.php", clear, server="m2")
        self.assertTrue(reply.startswith("<ERR>0</ERR><IV>"), reply)
        return self.decrypt(reply, self.alice.pw)

    def test_names_containing_the_text(self):
        self.assertEqual(self.search("pédiat"),
                         "<C>dr.pédiatre</C><C>inf.pédiatrie</C>")
        self.assertEqual(self.search("Pédiatrie"),
                         "<G>%s</G>" % vc.b64("Pédiatrie Sud"))
        self.assertEqual(self.search("zzz"), "")
        entry = self.log("searches")[0]
        self.assertEqual((entry["text"], entry["identity"], entry["lines_ok"]),
                         ("pédiat", "alice", True))

    def test_long_text_in_lines(self):
        text = "é" * 40
        self.assertEqual(self.search(text), "")
        self.assertIn("\r\n", self.log("searches")[-1]["search_b64"])
        self.assertTrue(self.log("searches")[-1]["lines_ok"])
        self.search(text, lines=vc.b64(text))
        self.assertEqual((self.log("searches")[-1]["text"], self.log("searches")[-1]["lines_ok"]),
                         (text, False))

    def test_verbatim_clear_reply(self):
        self.cmd(cmd="directory", clear="<G>!!</G><C></C>")
        self.assertEqual(self.search("dr"), "<G>!!</G><C></C>")


class ManagementPage(tc.ServiceCase):
    def setUp(self):
        super().setUp()
        self.user("alice")
        self.alice = self.connect("alice")
        self.cmd(cmd="directory", groups=["Cardio <Nord>"], contacts=["dr.martin"])

    def cipher_with_plus(self):
        """(clear block, its AES form holding a "+") for some second of the day."""
        for second in range(60):
            block = "<T>2026-12-14 10:00:%02d</T> " % second
            cipher = tc.aes(block, self.alice.p)
            if "+" in cipher:
                return block, cipher
        self.fail("no AES form with a plus sign")

    def page(self, cipher, replace=True):
        if replace:
            cipher = cipher.replace("+", "%20")
        value = tc.url_component("<ID>%s</ID>%s" % (self.alice.id, cipher))
        return self.get("a1", "veskGestionAnnuaire.php", tc.SUFFIX + "&payload=" + value)

    def test_page_for_the_connection(self):
        block, cipher = self.cipher_with_plus()
        page = self.page(cipher)
        self.assertIn("<p>Identité : alice</p>", page)
        self.assertIn("<li>Cardio &lt;Nord&gt;</li>", page)
        entry = self.log("pages")[-1]
        self.assertIn("%20", entry["payload"])
        self.assertEqual((entry["clear"], entry["t"], entry["identity"], entry["accepted"]),
                         (block, block[3:22], "alice", True))

    def test_refused_pages(self):
        cases = {
            "under the first password": self.page(vc.aes_encrypt("<T>2026-12-14 10:00:00</T> ",
                                                                 self.alice.pw)),
            "no final blank": self.page(vc.aes_encrypt("<T>2026-12-14 10:00:00</T>",
                                                       self.alice.p)),
            "not SQL time": self.page(vc.aes_encrypt("<T>14/12/2026 10:00</T> ", self.alice.p)),
            "plus left in place": self.page(self.cipher_with_plus()[1], replace=False),
            "no payload": self.get("a1", "veskGestionAnnuaire.php", tc.SUFFIX),
            "unknown id": self.get("a1", "veskGestionAnnuaire.php",
                                   "payload=%3CID%3E1%3C%2FID%3E"),
        }
        for name, page in cases.items():
            with self.subTest(name):
                self.assertIn("Accès refusé", page)
        self.assertIn("+", self.log("pages")[3]["error"])
        self.assertFalse(any(entry["accepted"] for entry in self.log("pages")))


if __name__ == "__main__":
    unittest.main()
