"""The stand-in service as its own process: discovery endpoints on ports given in advance, as a
client built with its discovery URLs needs them."""

import http.client
import os
import shutil
import socket
import ssl
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()


class Outage(unittest.TestCase):
    """The outage command: every server closes each connection unanswered for its seconds."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-standalone-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.service = vesk_standalone.StandInService(os.path.join(self.folder, "state"),
                                                      log=os.path.join(self.folder, "service.log"))
        self.addCleanup(self.service.close)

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
