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
