"""End to end behind the workstation's proxy: the real client, with https_proxy set as on a
hospital's workstation, against the stand-in service whose name "vesk-service.test" only the
proxy (Debian's squid, tests/service/vesk_squid.py) resolves. Open, then asking for basic
authentication: the whole session (discovery, login, polls, a message received and
acknowledged, a message sent, the address-book search, the management page) goes through the
proxy's tunnels. A wrong password: the status band's failure, the log naming the proxy and its
answer, and no retry before the reconnection's own rhythm.

Without squid the test is skipped, except in CI (CI set), where it fails.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import test_client_e2e as e2e  # noqa: E402
import vesk_squid  # noqa: E402

USER = "infirmerie"
PASSWORD = "Pr0xy-s3cret"
WRONG = "Faux-m0t-de-passe"
RECONNECTING = 0xFF0000  # the status band when the client tries again
# The client's own rhythms: the reconnection every 30 s, the poll every 6 s.
RECONNECT_SECONDS = 30
POLL_SECONDS = 6


def needsquid():
    why = vesk_squid.available()
    if why and not os.environ.get("CI"):
        raise unittest.SkipTest("no proxy test: " + why)
    return why


class ThroughTheProxy(e2e.ClientHarness):
    SERVICE_HOST = vesk_squid.SERVICE_NAME
    MODE = "open"
    CREDENTIALS = ("", "")

    def setUp(self):
        why = needsquid()
        if why:
            self.fail(why)
        super().setUp()
        # Its own folder outside the test's, which squid's account could not enter as root.
        folder = tempfile.mkdtemp(prefix="vesk-squid-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.proxy = vesk_squid.SquidProxy(folder, self.MODE, USER, PASSWORD)
        self.addCleanup(self.proxy.close)
        self.CLIENT_ENVIRONMENT = {"https_proxy": self.proxy.url(*self.CREDENTIALS)}

    def connects(self):
        return [e for e in self.proxy.entries() if e[0] == "CONNECT"]

    def port(self, server):
        return self.service.urls[server].rstrip("/").rsplit(":", 1)[1]

    def session(self, user):
        """The whole session through the proxy; user is the name squid logs."""
        mid = self.service.command("queue", to=e2e.IDENTITY, text=e2e.RECEIVED,
                                   **{"from": e2e.CORRESPONDENT})["mid"]
        self.service.command("directory", groups=["Cardiologie"], contacts=["claire.bernard"])
        self.startclient()
        x, y = self.loggedin()

        # Received and acknowledged.
        record = os.path.join(self.desktop.documents, "Vesk", "Conversations", e2e.CORRESPONDENT,
                              e2e.recordname(mid))
        self.eventually("the received record", lambda: os.path.isfile(record))
        self.eventually("the acknowledgement at the service",
                        lambda: any(e["accepted"] and mid in e.get("ids", [])
                                    for e in self.log_of("acks")))

        # Sent to the open conversation.
        self.desktop.focus(self.mainwindow())
        self.desktop.click(x + e2e.LIST[0] + 60, y + e2e.LIST[1] + 15)
        self.eventually("the conversation open", lambda: self.desktop.grab().countcolour(
            (x + e2e.HISTORY[0] + 4, y + e2e.HISTORY[1] + 4, e2e.HISTORY[2] - 8,
             e2e.HISTORY[3] - 8), e2e.RECEIVED_BUBBLE) > 2000)
        self.desktop.click(x + e2e.COMPOSER[0] + 40, y + e2e.COMPOSER[1] + 20)
        self.desktop.type(e2e.TYPED)
        self.desktop.key("Return")
        self.eventually("the typed message at the service",
                        lambda: any(e["accepted"] for e in self.log_of("sent")))

        # The address book searched as one types, then its management page.
        self.desktop.click(x + e2e.SEARCH_FIELD[0] + 100, y + e2e.SEARCH_FIELD[1] + 11)
        self.desktop.type("card")
        self.eventually("the address-book search at the service",
                        lambda: any(e.get("accepted") for e in self.log_of("searches")))
        self.desktop.focus(self.mainwindow())
        self.desktop.click(x + 296 + 80, y + 38 + 11)
        self.eventually("the management page at the service",
                        lambda: any(e.get("accepted") for e in self.log_of("pages")))
        book = self.eventually("the management window",
                               lambda: self.desktop.findwindows("Gestion du carnet d'adresses"))
        self.desktop.closewindow(book[0])
        ended = self.closeandwait()
        self.assertLess(ended, e2e.QUIT_LIMIT)

        # Every server was reached through a tunnel of the proxy, and only so: the name is
        # known nowhere else. Squid writes a tunnel's line when it ends, the last ones after the
        # program's.
        expected = [("CONNECT", "%s:%s" % (vesk_squid.SERVICE_NAME, self.port(server)), "200", user)
                    for server in ("d1", "m1", "a1")]
        self.eventually("every server's tunnel in the proxy's log",
                        lambda: all(t in self.connects() for t in expected), running=False)
        tunnels = self.connects()
        sys.stderr.write("the proxy's access log:\n%s\n"
                         % "\n".join(" ".join(e) for e in self.proxy.entries()))
        # The web engine asks without credentials first, as browsers do; the link sends them
        # with its first CONNECT.
        directory = "%s:%s" % (vesk_squid.SERVICE_NAME, self.port("a1"))
        challenged = [] if user == "-" else [("CONNECT", directory, "407", "-")]
        self.assertEqual([e for e in tunnels if e[2] != "200" or e[3] != user], challenged)
        # Nothing but tunnels: the proxy never saw a request in the clear.
        self.assertEqual([e for e in self.proxy.entries() if e[0] != "CONNECT" and e[0] != "-"], [])
        log = self.programlog()
        self.assertIn("vesk: proxy http://127.0.0.1:%d : tunnel vers" % self.proxy.port, log)
        self.assertIn("vesk: page de gestion : proxy http://127.0.0.1:%d" % self.proxy.port, log)
        self.assertNotIn(PASSWORD, log)


class ThroughAnOpenProxy(ThroughTheProxy):
    def test_the_whole_session_goes_through_the_proxy(self):
        self.session("-")


class ThroughAProxyAskingForCredentials(ThroughTheProxy):
    MODE = "auth"
    CREDENTIALS = (USER, PASSWORD)

    def test_the_whole_session_goes_through_the_proxy(self):
        self.session(USER)


class ThroughAProxyRefusingThePassword(ThroughTheProxy):
    MODE = "auth"
    CREDENTIALS = (USER, WRONG)

    def test_the_status_band_shows_the_failure_and_no_fast_retry(self):
        self.startclient()
        self.eventually("the main window", lambda: self.desktop.findwindows("Vesk"))
        discovery = [("CONNECT", "%s:%s" % (vesk_squid.SERVICE_NAME, self.port(d)), "407", USER)
                     for d in ("d1", "d2")]
        # An attempt asks each discovery server once, and the proxy refuses both. The start's
        # attempt is followed at once by the first reconnection (as with no proxy), in the
        # band's failure colour...
        self.eventually("two attempts refused", lambda: self.connects() == discovery * 2)
        self.eventually("the band in the reconnection colour", lambda: self.desktop.grab()
                        .find_run(RECONNECTING, e2e.BAND_WIDTH - 40))
        refusal = "vesk: proxy http://127.0.0.1:%d : refus, réponse 407 au CONNECT vers" \
            % self.proxy.port
        self.eventually("the refusal in the log", lambda: refusal in self.programlog())
        # ... then nothing for longer than a poll's period...
        time.sleep(POLL_SECONDS + 2)
        self.assertEqual(self.connects(), discovery * 2)
        # ... until the next reconnection, which asks again once.
        self.eventually("the next reconnection", lambda: len(self.connects()) >= 6,
                        limit=RECONNECT_SECONDS + e2e.LIMIT)
        self.assertEqual(self.connects(), discovery * 3)
        shot = os.path.join(os.environ.get("VESK_E2E_ARTIFACTS") or self.root,
                            "e2e-proxy-refused.png")
        self.desktop.screenshot(shot)
        sys.stderr.write("the refused proxy's screen: %s\n" % shot)
        self.assertEqual(self.programlog().count(refusal), 1, self.programlog())
        self.assertEqual(self.log_of("logins"), [])
        # The password is in no log, on no command line.
        self.assertNotIn(WRONG, self.programlog())
        with open("/proc/%d/cmdline" % self.proc.pid, "rb") as f:
            self.assertNotIn(WRONG.encode(), f.read())
        self.closeandwait()


if __name__ == "__main__":
    unittest.main()
