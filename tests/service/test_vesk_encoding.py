"""The service's two decodings of a posted value, its reading of a query, and
its answers to hostile requests."""

import random
import unittest

import vesk_protocol as vp
import vesk_testclient as tc

VALUES = {
    "percent": "100 % sûr",
    "plus": "a+b++c",
    "ampersand and equals": "x=1&y=2",
    "blank": " ",
    "CR LF": "ligne 1\r\nligne 2\r\n",
    "non-ASCII": "Élodie – 東京 😀",
    "escape lookalike": "%41%2B%25",
    "form characters": "%&=,/\\][{}`~-_()*^$#!+;<>",
    "empty": "",
}


class TwoDecodings(unittest.TestCase):
    def test_client_encodings_come_back_as_written(self):
        for name, value in VALUES.items():
            with self.subTest(name):
                body = tc.form_encode("payload") + "=" + tc.form_encode(tc.url_component(value))
                (field, once), = vp.form_fields(body.encode("ascii"))
                self.assertEqual(field, "payload")
                self.assertEqual(vp.component_decode(once), value.encode("utf-8"))

    def test_form_decoding_alone(self):
        cases = {
            b"a=%2541+b": [("a", b"%41 b")],
            b"a=x&b=": [("a", b"x"), ("b", b"")],
            b"a=\xc3\xa9%C3%A9": [("a", "éé".encode())],
            b"novalue": [("novalue", b"")],
            b"": [],
        }
        for body, fields in cases.items():
            with self.subTest(body=body):
                self.assertEqual(vp.form_fields(body), fields)

    def test_values_not_component_encoded_are_refused(self):
        for value in (b"a+b", b"a b", b"<ID>", b"%3c", b"%4", b"%G0", "é".encode(), b"a\r\nb"):
            with self.subTest(value=value):
                with self.assertRaises(vp.Refused) as caught:
                    vp.component_decode(value)
                self.assertEqual(caught.exception.code, "1")


class Query(unittest.TestCase):
    def test_pairs_in_order_with_repeats_and_bare_names(self):
        self.assertEqual(vp.query_pairs("version=1&tolmail=a&b&hm=2026-12-14%2010%3A00&x=1&x=2"),
                         [("version", "1"), ("tolmail", "a"), ("b", ""),
                          ("hm", "2026-12-14 10:00"), ("x", "1"), ("x", "2")])
        self.assertEqual(vp.query_pairs(""), [])


class HostileRequests(tc.ServiceCase):
    ENDPOINTS = ("veskconnect.php", "veskcheck.php", "vesksend.php", "veskacks.php",
                 "veskAnnuaire.php")

    def test_garbage_is_refused_never_crashes(self):
        rng = random.Random(12)
        bodies = [b"", b"%", b"payload", b"payload=%", b"payload=%ZZ", b"aespub=%2",
                  b"payload=%253CID%253E%253C%252FID%253E", b"payload=" + b"%25" * 5000,
                  b"aespub=%253CAESPUB%253E%253CN%253E%253C%252FN%253E%253C%252FAESPUB%253E",
                  b"payload=\xff\xfe"]
        bodies += [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
                   for _ in range(20)]
        for endpoint in self.ENDPOINTS:
            for body in bodies:
                with self.subTest(endpoint=endpoint, body=body[:40]):
                    reply = self.service.handle("m1", tc.request("POST", endpoint, "", body))
                    self.assertRegex(reply.decode(), r"\A<ERR>[1-9][0-9]*</ERR><ERRH>")
        for query in ("", "payload", "payload=%", "payload=%3CID%3E%3C%2FID%3E&payload=x",
                      "payload=%FF%FE"):
            with self.subTest(query=query):
                self.assertIn("Accès refusé", self.get("a1", "veskGestionAnnuaire.php", query))
        self.assertEqual(self.log("errors"), [])

    def test_a_fault_of_the_service_answers_99_and_is_logged(self):
        broken = tc.request("POST", "veskcheck.php", "", b"")
        broken.body = "payload=texte"  # str in place of bytes
        self.assertEqual(self.service.handle("m1", broken),
                         b"<ERR>99</ERR><ERRH>Erreur interne</ERRH>")
        self.assertIn("Traceback", self.log("errors")[0]["trace"])


if __name__ == "__main__":
    unittest.main()
