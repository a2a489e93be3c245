"""The stand-in service as its own process: discovery endpoints on ports given in advance, as a
client built with its discovery URLs needs them."""

import http.client
import os
import shutil
import socket
import ssl
import tempfile
import time
import unittest

import vesk_service
import vesk_standalone


def get(service, url):
    """The body of a GET of url, over TLS checked against the service's CA."""
    host, _, port = url.split("/")[2].partition(":")
    context = ssl.create_default_context(cafile=service.cafile)
    conn = http.client.HTTPSConnection(host, int(port), context=context, timeout=120)
    try:
        conn.request("GET", "/" + url.split("/", 3)[3])
        return conn.getresponse().read().decode("utf-8")
    finally:
        conn.close()


class DiscoveryPorts(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-standalone-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, ports):
        service = vesk_standalone.StandInService(os.path.join(self.folder, "state"),
                                                 log=os.path.join(self.folder, "service.log"),
                                                 discovery_ports=ports)
        self.addCleanup(service.close)
        return service

    def test_discovery_endpoints_answer_on_the_given_ports(self):
        first, second = vesk_standalone.freeports(2)
        service = self.start((first, second))
        self.assertEqual(service.urls["d1"], "https://127.0.0.1:%d/" % first)
        self.assertEqual(service.urls["d2"], "https://127.0.0.1:%d/" % second)
        self.assertEqual(service.discoveryurls(),
                         "https://127.0.0.1:%d/getvesk2.php https://127.0.0.1:%d/getvesk2.php"
                         % (first, second))
        # The other servers keep ports of the system's choice.
        others = {int(url.rstrip("/").rsplit(":", 1)[1])
                  for name, url in service.urls.items() if name not in ("d1", "d2")}
        self.assertFalse(others & {first, second})
        for url in service.discoveryurls().split(" "):
            reply = get(service, url)
            self.assertTrue(reply.startswith("<SERVEUR><URL>%s</URL></SERVEUR>"
                                             % service.urls["m1"]), reply)
        self.assertEqual(len(service.command("discoveries")["discoveries"]), 2)

    def test_a_taken_port_fails_the_start(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        with self.assertRaises(vesk_standalone.ServiceError) as caught:
            self.start((vesk_standalone.freeports(1)[0], port))
        self.assertIn("Address already in use", str(caught.exception))

    def test_the_same_port_twice_is_refused(self):
        port = vesk_standalone.freeports(1)[0]
        with self.assertRaises(vesk_standalone.ServiceError) as caught:
            self.start((port, port))
        self.assertIn("--discovery-ports: two different ports", str(caught.exception))
        # Nothing listens there afterwards.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", port))



class Running(unittest.TestCase):
    """A stand-in started for each test."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-standalone-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.service = vesk_standalone.StandInService(os.path.join(self.folder, "state"),
                                                      log=os.path.join(self.folder, "service.log"))
        self.addCleanup(self.service.close)


class Outage(Running):
    """The outage command: every server closes each connection unanswered for its seconds."""

    def test_every_server_closes_unanswered_until_the_outage_ends(self):
        servers = ("d1", "d2", "m1", "a1")
        self.service.command("outage", seconds=600)
        for name in servers:
            with self.assertRaises((OSError, http.client.HTTPException), msg=name):
                get(self.service, self.service.urls[name] + "veskgettime.php")
        dropped = self.service.command("outages")["dropped"]
        self.assertEqual(sorted(d["server"] for d in dropped), sorted(servers))
        self.assertEqual([o["seconds"] for o in self.service.command("outages")["outages"]], [600])
        # Ended: the servers answer again.
        self.service.command("outage", seconds=0)
        self.assertTrue(get(self.service, self.service.discoveryurls().split(" ")[0]).startswith(
            "<SERVEUR>"))

    def test_a_duration_that_is_no_number_is_refused(self):
        for seconds in (-1, "60", None, True):
            with self.assertRaises(vesk_standalone.ServiceError, msg=repr(seconds)):
                self.service.command("outage", seconds=seconds)


class PacedReplies(Running):
    """The drip and the slow reply, the connections they held, and behaviours that lapse."""

    def connect(self, server="m1"):
        """A TLS connection to a server, a GET of veskcheck.php sent on it."""
        host, _, port = self.service.urls[server].split("/")[2].partition(":")
        context = ssl.create_default_context(cafile=self.service.cafile)
        conn = context.wrap_socket(socket.create_connection((host, int(port)), timeout=120),
                                   server_hostname=host)
        self.addCleanup(conn.close)
        conn.sendall(b"GET /veskcheck.php HTTP/1.0\r\nHost: %s\r\n\r\n" % host.encode())
        return conn

    @staticmethod
    def readupto(conn, size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def held(self):
        return self.service.command("held")["held"]

    def ended(self):
        """The held connections, once each has ended."""
        until = time.monotonic() + 60
        while not all("end" in e for e in self.held()):
            self.assertLess(time.monotonic(), until, self.held())
            time.sleep(0.05)
        return self.held()

    def test_a_drip_sends_its_head_and_first_bytes_then_holds_until_the_client_goes(self):
        self.service.command("behave", server="m1", mode="drip", bytes=12, delay_ms=600000)
        conn = self.connect()
        head = b""
        while b"\r\n\r\n" not in head:
            head += conn.recv(1)
        self.assertIn(b"Content-Length: %d\r\n" % len(vesk_service.DRIP_BODY), head)
        self.assertEqual(self.readupto(conn, 12), b"<ERR>0</ERR>")
        # The next byte is ten minutes away.
        conn.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            conn.recv(1)
        conn.close()
        [entry] = self.ended()
        self.assertEqual((entry["server"], entry["endpoint"], entry["mode"], entry["end"]),
                         ("m1", "veskcheck.php", "drip", "client gone"))
        self.assertEqual(entry["sent"], len(head) + 12)
        # The protocol never saw the request: no poll was logged.
        self.assertEqual(self.service.command("polls")["polls"], [])

    def test_drips_and_slow_replies_come_whole_when_waited_for(self):
        body = "<ERR>0</ERR>" + "0123456789" * 3000
        for behaviour in ({"mode": "drip", "body": body[:40], "bytes": 4, "delay_ms": 5},
                          {"mode": "slow", "body": body, "rate": 200000}):
            with self.subTest(mode=behaviour["mode"]):
                self.service.command("behave", server="m1", **behaviour)
                conn = self.connect()
                reply = self.readupto(conn, 1 << 20)
                self.assertTrue(reply.endswith(b"\r\n\r\n" + behaviour["body"].encode()), reply[:200])
                entry = self.ended()[-1]
                self.assertEqual((entry["mode"], entry["end"], entry["sent"]),
                                 (behaviour["mode"], "reply sent", len(reply)))

    def test_a_behaviour_given_seconds_lapses(self):
        self.service.command("behave", server="m1", mode="refuse", code="7", seconds=600)
        self.assertEqual(get(self.service, self.service.urls["m1"] + "veskgettime.php"),
                         "<ERR>7</ERR><ERRH></ERRH>")
        self.service.command("behave", server="m1", mode="refuse", code="8", seconds=0.1)
        until = time.monotonic() + 60
        while get(self.service, self.service.urls["m1"] + "veskgettime.php").startswith("<ERR>"):
            self.assertLess(time.monotonic(), until)
            time.sleep(0.05)

    def test_chunked_replies_held_replies_drops_and_added_headers(self):
        body = "<ERR>0</ERR>" + "x" * 100
        chunks = b"40\r\n" + body[:64].encode() + b"\r\n" + b"%x\r\n" % (len(body) - 64) \
            + body[64:].encode() + b"\r\n"
        cases = (
            ({"mode": "chunked", "body": body}, chunks + b"0\r\n\r\n"),
            ({"mode": "chunked", "body": body, "chunks": "badsize"}, b"zz" + chunks[2:] + b"0\r\n\r\n"),
            ({"mode": "chunked", "body": body, "chunks": "nolast"}, chunks),
            ({"mode": "reply", "body": body, "headers": [["Transfer-Encoding", "gzip"]]}, body.encode()),
            ({"mode": "drop"}, None),
        )
        for behaviour, sent in cases:
            with self.subTest(**behaviour):
                self.service.command("behave", server="m1", hold=True, **behaviour)
                conn = self.connect()
                # Held: nothing comes until the release.
                conn.settimeout(0.5)
                with self.assertRaises(socket.timeout):
                    conn.recv(1)
                conn.settimeout(120)
                self.service.command("release")
                reply = self.readupto(conn, 1 << 20)
                if sent is None:
                    self.assertEqual(reply, b"")
                    continue
                head, _, got = reply.partition(b"\r\n\r\n")
                self.assertEqual(got, sent)
                coding = b"chunked" if behaviour["mode"] == "chunked" else b"gzip"
                self.assertIn(b"\r\nTransfer-Encoding: %s" % coding, head)
                self.assertEqual(b"Content-Length" in head, behaviour["mode"] != "chunked")

    def test_bad_paces_and_durations_are_refused(self):
        for fields in ({"mode": "slow"}, {"mode": "slow", "rate": 0}, {"mode": "slow", "rate": "9"},
                       {"mode": "drip", "delay_ms": "8000"}, {"mode": "reply", "seconds": 0},
                       {"mode": "reply", "seconds": "60"}, {"mode": "chunked", "chunks": "bad"},
                       {"mode": "reply", "headers": [["X-A", "b\r\nX-C: d"]]},
                       {"mode": "reply", "headers": {"X-A": "b"}}):
            with self.subTest(**fields), self.assertRaises(vesk_standalone.ServiceError):
                self.service.command("behave", server="m1", **fields)


if __name__ == "__main__":
    unittest.main()
