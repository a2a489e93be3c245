"""The service's cryptography against the real programs of this build."""

import math
import os
import re
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import vesk_crypto as vc
import vesk_testclient as tc

PASSWORD = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"
TEXTS = {
    "empty": "",
    "one block": "x" * 16,
    "tags and signs": "<ID>12</ID> é😀 &%+=/\r\n",
    "long": "ligne de texte " * 400,
}


class OpeningCase(unittest.TestCase):
    def assertNotOpened(self, opener, args, clear):
        """A wrong key fails, or (rarely, when garbage happens to look padded)
        gives something other than the clear text."""
        try:
            result = opener(*args)
        except vc.CryptoError:
            return
        self.assertNotEqual(result, clear)


class AesTextForm(OpeningCase):
    def test_service_form_opens_with_the_program(self):
        for name, text in TEXTS.items():
            with self.subTest(name):
                form = vc.aes_encrypt(text, PASSWORD)
                m = re.fullmatch(r"<IV>[0-9A-F]{32}</IV><AE>([A-Za-z0-9+/=]+)</AE>", form)
                self.assertIsNotNone(m, form)
                padded = len(text.encode()) // 16 * 16 + 16
                self.assertEqual(len(m[1]), 4 * math.ceil(padded / 3))
                self.assertEqual(tc.aes(form, PASSWORD, decrypt=True), text)

    def test_program_form_opens_here_wherever_it_stands(self):
        # File mode refuses an empty input file, so the empty text is not here.
        for name, text in ((n, t) for n, t in TEXTS.items() if t):
            with self.subTest(name):
                form = tc.aes(text, PASSWORD)
                self.assertEqual(vc.aes_decrypt(form, PASSWORD).decode(), text)
                iv, ae = vc.first(form, "IV"), vc.first(form, "AE")
                around = "<ERR>0</ERR><AE>%s</AE>texte<IV>%s</IV>fin" % (ae, iv)
                self.assertEqual(vc.aes_decrypt(around, PASSWORD).decode(), text)

    def test_faulty_forms_are_refused(self):
        good = vc.aes_encrypt("<A>12</A>", PASSWORD)
        iv, ae = vc.first(good, "IV"), vc.first(good, "AE")
        key = bytes.fromhex(PASSWORD)
        enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
        pkcs7 = enc.update(b"<A>12</A>" + bytes([7] * 7)) + enc.finalize()
        enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
        no_pad = enc.update(b"0123456789abcdef") + enc.finalize()
        self.assertNotOpened(vc.aes_decrypt, (good, PASSWORD[::-1]), b"<A>12</A>")
        cases = {
            "IV of 31 digits": ("<IV>%s</IV><AE>%s</AE>" % (iv[:31], ae), PASSWORD),
            "blank in AE": ("<IV>%s</IV><AE>%s %s</AE>" % (iv, ae[:8], ae[8:]), PASSWORD),
            "AE not whole blocks": ("<IV>%s</IV><AE>%s</AE>" % (iv, vc.b64(b"x" * 20)), PASSWORD),
            "PKCS#7 padding": ("<IV>%s</IV><AE>%s</AE>" % ("0" * 32, vc.b64(pkcs7)), PASSWORD),
            "no padding": ("<IV>%s</IV><AE>%s</AE>" % ("0" * 32, vc.b64(no_pad)), PASSWORD),
            "no IV": ("<AE>%s</AE>" % ae, PASSWORD),
            "short password": (good, PASSWORD[:62]),
        }
        for name, (text, password) in cases.items():
            with self.subTest(name):
                with self.assertRaises(vc.CryptoError):
                    vc.aes_decrypt(text, password)


class Sealing(OpeningCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.key = vc.cached_rsa_key(os.environ["VESK_SERVICE_CACHE"], "service-seal.pem")
        cls.cert = os.path.join(cls.tmp.name, "serveur.vesk.a.118.pem")
        with open(cls.cert, "wb") as f:
            f.write(vc.self_signed_cert(cls.key, "serveur.vesk"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_program_element_unseals(self):
        texts = dict(TEXTS, long="x" * 3000)
        for name, text in texts.items():
            with self.subTest(name):
                sealed = tc.seal(text, self.cert)
                self.assertEqual(vc.unseal(sealed, self.key),
                                 ("serveur.vesk.a.118.pem", text.encode("utf-8")))

    def test_damaged_or_foreign_elements_are_refused(self):
        sealed = tc.seal("<UID>1</UID>", self.cert)
        s, aed = vc.first(sealed, "S"), vc.first(sealed, "AED")
        flipped = s[:100] + ("A" if s[100] != "A" else "B") + s[101:]
        other = vc.cached_rsa_key(os.environ["VESK_SERVICE_CACHE"], "user-other-seal.pem")
        clear = ("serveur.vesk.a.118.pem", b"<UID>1</UID>")
        self.assertNotOpened(vc.unseal, (sealed.replace(s, flipped), self.key), clear)
        self.assertNotOpened(vc.unseal, (sealed, other), clear)
        cases = {
            "cipher text cut": (sealed.replace(aed, aed[:-4]), self.key),
            "no AED": (sealed.replace("<AED>", "<X>"), self.key),
            "S not Base64": (sealed.replace(s, s[:10] + "*" + s[11:]), self.key),
        }
        for name, (text, key) in cases.items():
            with self.subTest(name):
                with self.assertRaises(vc.CryptoError):
                    vc.unseal(text, key)


class Signatures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cache = os.environ["VESK_SERVICE_CACHE"]
        cls.alice = vc.cached_rsa_key(cache, "user-crypto-alice.pem")
        cls.bob = vc.cached_rsa_key(cache, "user-crypto-bob.pem")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def keyfolder(self, password):
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        name = "alice.z.%s.key" % vc.year_code()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(vc.private_key_pem(self.alice, password))
        return folder

    def test_program_signature_gives_back_the_digest(self):
        digest = vc.md5_upper(b"<UID>1</UID>")
        for password in ("pw", "p=w#$&*-@x", ""):
            with self.subTest(password=password):
                folder = self.keyfolder(password)
                element = tc.sign(digest, "alice", password, folder)
                name, s = vc.sign_parts(element)
                self.assertEqual(name, "alice.z." + vc.year_code())
                self.assertEqual(vc.recover_signed(s, self.alice.public_key()), digest.encode())

    def test_key_opens_only_with_its_password(self):
        folder = self.keyfolder("secret=1")
        self.assertIn("<SIGN>", tc.sign("test", "alice", "secret_1", folder))
        self.assertEqual(tc.sign("test", "alice", "secret=2", folder, expect=None), "err = -104\n")
        with open(os.path.join(folder, "alice.z.%s.key" % vc.year_code()), "rb") as f:
            head = f.read(120).decode()
        self.assertIn("Proc-Type: 4,ENCRYPTED", head)

    def test_wrong_signer_or_damaged_block_is_refused(self):
        element = tc.sign("0123456789ABCDEF", "alice", "pw", self.keyfolder("pw"))
        _, s = vc.sign_parts(element)
        flipped = s[:40] + ("A" if s[40] != "A" else "B") + s[41:]
        cases = {
            "other certificate": (s, self.bob.public_key()),
            "block changed": (flipped, self.alice.public_key()),
            "block cut": (s[:-8] + "====", self.alice.public_key()),
        }
        for name, (value, key) in cases.items():
            with self.subTest(name):
                with self.assertRaises(vc.CryptoError):
                    vc.recover_signed(value, key)


class Base64Lines(unittest.TestCase):
    def test_lines_of_76_with_crlf(self):
        cases = {57: 1, 58: 2, 114: 2, 115: 3, 0: 1}
        for size, lines in cases.items():
            with self.subTest(size=size):
                text = vc.b64_lines(b"\xe9" * size)
                self.assertEqual(len(text.split("\r\n")), lines)
                self.assertTrue(vc.b64_line_layout_ok(text))
                self.assertEqual(vc.b64_decode(text, breaks=("\r\n",)), b"\xe9" * size)

    def test_other_layouts_are_told_apart(self):
        one_line = vc.b64(b"x" * 100)
        cases = {
            "one long line": one_line,
            "line feeds": one_line[:76] + "\n" + one_line[76:],
            "short first line": one_line[:60] + "\r\n" + one_line[60:],
            "trailing break": one_line[:76] + "\r\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertFalse(vc.b64_line_layout_ok(text))


if __name__ == "__main__":
    unittest.main()
