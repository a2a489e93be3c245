"""End to end: servers that hold a request. The real client against a stand-in whose servers
answer with their header block and a few bytes, then a byte every 8 s (a front end whose back end
hangs after the headers), or send a large reply at a slow link's rate. The status band must leave
"Connexion OK" while no reply completes and come back at the first one, a trickling first server
must give way to the second, and a slow but steady reply must be taken whole.

Environment: as test_client_e2e.
"""

import datetime
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import test_client_e2e as e2e  # noqa: E402

# Every server trickles for TRICKLE_SECONDS: the band leaves the connected colour within
# e2e.UNREACHABLE_LIMIT (40 s) of the start, and a message queued meanwhile is stored and
# acknowledged within BACK_LIMIT of the end (deadlines a loaded machine meets).
TRICKLE_SECONDS = 60
DRIP = {"mode": "drip", "bytes": 12, "delay_ms": 8000}
BACK_LIMIT = 90.0
# The large reply: about 4 MB of messages in one poll at 50 kB/s (some 85 s). The stand-in makes
# the whole reply before its first byte, within the client's 10-s time-out even on a loaded
# machine at this size.
LARGE_MESSAGES = 4
LARGE_TEXT = 600000
SLOW_RATE = 50 * 1024
ARCHIVES = "archives.hopital"


def when(stamp):
    return datetime.datetime.fromisoformat(stamp)


def heldlines(service):
    """The stand-in's drips and slow replies, one line each, as (time, text) pairs."""
    lines = []
    for e in service.command("held")["held"]:
        span = ("%.1f s later, %s, %d bytes sent"
                % ((when(e["ended"]) - when(e["time"])).total_seconds(), e["end"], e["sent"])
                if "ended" in e else "still under way")
        lines.append((e["time"], "%-8s %s reply to %s: ended %s"
                      % (e["server"], e["mode"], e["endpoint"], span)))
    return lines


def sentlines(service):
    return [(e["time"], "%-8s send %s" % (e["server"], "accepted, id %s" % e["sid"]
                                           if e["accepted"] else "refused: %s" % e["error"]))
            for e in service.command("sent")["sent"]]


def serverlines(service):
    """Everything the stand-in's servers saw of the user, as (time, text) pairs."""
    return heldlines(service) + sentlines(service) + e2e.servicelines(service, e2e.IDENTITY)


class StalledService(e2e.ClientHarness):

    def failwith(self, message):
        # What the servers saw tells a slow reply cut short from one never asked for.
        try:
            message += "\nthe servers:\n" + e2e.record(serverlines(self.service), [])
        except Exception as why:  # the stand-in may be what failed
            message += "\nno record of the servers: %s" % why
        super().failwith(message)

    def artifact(self, name, service, seen):
        folder = os.environ.get("VESK_E2E_ARTIFACTS") or self.root
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(e2e.record(serverlines(service), seen))

    def confirmed(self):
        return [mid for e in self.log_of("acks") for mid in e["confirmed"]]

    def test_every_server_trickling_shows_and_its_end_brings_the_messages(self):
        folder, first, seen = self.firstmessage()
        pid = self.proc.pid

        # Every server, discovery included, trickles each reply for a minute.
        for server in self.service.urls:
            self.service.command("behave", server=server, seconds=TRICKLE_SECONDS, **DRIP)
        down = time.monotonic()
        seen.append((e2e.now(), "every server trickles for %d s" % TRICKLE_SECONDS))
        later = self.service.command("queue", to=e2e.IDENTITY, text="Pendant le service au ralenti",
                                     **{"from": e2e.CORRESPONDENT})["mid"]
        seen.append((e2e.now(), "message %s queued for %s" % (later, e2e.IDENTITY)))
        record = os.path.join(folder, e2e.recordname(later))
        back = self.redwhile(down, TRICKLE_SECONDS, "the trickle", "e2e-trickle.png", seen, record)
        self.eventually("the message queued during the trickle stored and acknowledged",
                        lambda: os.path.isfile(record) and not self.service.command(
                            "queued", to=e2e.IDENTITY)["mids"], limit=BACK_LIMIT)
        stored = time.monotonic() - back
        sys.stderr.write("the message was stored and acknowledged %.1f s after the trickle's end\n"
                         % stored)
        seen.append((e2e.now(), "message %s on the disk and acknowledged, %.1f s after the "
                     "trickle's end" % (later, stored)))
        self.eventually("the status band connected again", self.content_origin)
        seen.append((e2e.now(), "the status band in the connected colour again"))
        self.assertIn("le service r\u00e9pond de nouveau", self.programlog())
        self.assertEqual(self.proc.pid, pid)
        logins = [e for e in self.log_of("logins") if e["accepted"]]
        self.assertEqual(len(logins), 1, logins)
        self.assertEqual(sorted(self.confirmed()), sorted([first, later]), "each acknowledged once")
        # Every trickle the client was given, it left.
        held = self.eventually("every trickle ended", lambda: (
            lambda h: h if h and all("end" in e for e in h) else None)(
                self.service.command("held")["held"]))
        self.assertEqual({e["end"] for e in held}, {"client gone"}, held)
        self.artifact("e2e-trickle-record.txt", self.service, seen)

    def test_a_trickling_first_server_gives_way_to_the_second(self):
        folder, first, seen = self.firstmessage()
        origin = self.content_origin()
        self.service.command("behave", server="m1", **DRIP)
        seen.append((e2e.now(), "m1 trickles every reply"))
        later = self.service.command("queue", to=e2e.IDENTITY, text="Par le second serveur",
                                     **{"from": e2e.CORRESPONDENT})["mid"]
        queued = time.monotonic()
        seen.append((e2e.now(), "message %s queued for %s" % (later, e2e.IDENTITY)))
        self.desktop.focus(self.mainwindow())
        composer = self.region(origin, e2e.COMPOSER)
        self.desktop.click(composer[0] + 40, composer[1] + 20)
        self.desktop.type(e2e.TYPED)
        self.desktop.key("Return")
        typed = time.monotonic()
        seen.append((e2e.now(), "a message typed and sent with Return"))

        record = os.path.join(folder, e2e.recordname(later))
        self.eventually("the queued message stored and acknowledged", lambda: os.path.isfile(
            record) and not self.service.command("queued", to=e2e.IDENTITY)["mids"])
        stored = time.monotonic() - queued
        seen.append((e2e.now(), "message %s on the disk and acknowledged, %.1f s after it was "
                     "queued" % (later, stored)))
        sent = self.eventually("the typed message accepted", lambda: [
            e for e in self.log_of("sent") if e["accepted"] and e.get("identity") == e2e.IDENTITY])
        own = os.path.join(folder, e2e.recordname(str(sent[0]["sid"])))
        self.eventually("the sent record", lambda: os.path.isfile(own))
        gone = time.monotonic() - typed
        seen.append((e2e.now(), "the typed message's record on the disk, %.1f s after Return" % gone))
        self.eventually("a trickled reply the client left", lambda: any(
            e.get("end") == "client gone" for e in self.service.command("held")["held"]))
        held = self.service.command("held")["held"]
        failovers = [(when(e["ended"]) - when(e["time"])).total_seconds() for e in held
                     if "ended" in e]
        sys.stderr.write("message stored %.1f s after it was queued, the typed message's record "
                         "%.1f s after Return; m1's trickles left after %s s\n"
                         % (stored, gone, ", ".join("%.1f" % f for f in failovers)))

        # Everything went through m2, each message once, and m1 never answered whole.
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]["server"], "m2")
        polls = [e for e in self.log_of("polls") if later in e.get("mids", [])]
        self.assertEqual({e["server"] for e in polls}, {"m2"})
        self.assertEqual(sorted(self.confirmed()), sorted([first, later]), "each acknowledged once")
        self.assertEqual({e["server"] for e in held}, {"m1"})
        self.assertLessEqual({"veskcheck.php", "vesksend.php", "veskacks.php"},
                             {e["endpoint"] for e in held}, held)
        self.assertTrue(all(e.get("end") in (None, "client gone") for e in held), held)
        self.assertEqual({e["server"] for e in self.log_of("acks") if e["accepted"]
                          and later in e["ids"]}, {"m2"})
        self.artifact("e2e-failover-record.txt", self.service, seen)

    def test_a_large_reply_at_a_slow_links_rate_is_taken_whole(self):
        self.service.command("aboveilm", on=True)
        # Some 4 MB of messages wait; every poll's reply comes at 50 kB/s.
        text = ("Compte rendu d'hospitalisation, suite. " * (LARGE_TEXT // 30))[:LARGE_TEXT]
        mids = [self.service.command("queue", to=e2e.IDENTITY, text=text,
                                     **{"from": ARCHIVES})["mid"] for _ in range(LARGE_MESSAGES)]
        for server in ("m1", "m2"):
            self.service.command("behave", server=server, endpoint="veskcheck.php", mode="slow",
                                 rate=SLOW_RATE)
        seen = [(e2e.now(), "%d messages queued, polls answered at %d bytes/s"
                 % (LARGE_MESSAGES, SLOW_RATE))]
        self.startclient()
        self.loggedin()
        seen.append((e2e.now(), "logged in"))
        folder = os.path.join(self.desktop.documents, "Vesk", "Conversations", ARCHIVES)

        def done():
            # The band stays "Connexion OK" while the reply comes.
            if self.content_origin() is None:
                self.failwith("the status band left the connected colour during the slow reply")
            return all(os.path.isfile(os.path.join(folder, e2e.recordname(m))) for m in mids) \
                and not self.service.command("queued", to=e2e.IDENTITY)["mids"]
        self.eventually("the %d messages stored and acknowledged" % LARGE_MESSAGES, done,
                        limit=600)
        seen.append((e2e.now(), "the %d messages on the disk and acknowledged" % LARGE_MESSAGES))
        # One reply carried them all, whole.
        carrying = [e for e in self.log_of("polls") if set(mids) <= set(e.get("mids", []))]
        self.assertEqual(len(carrying), 1, "%s\n%s" % ([(e["server"], e["time"], e.get("mids"))
                                                        for e in self.log_of("polls")],
                                                       "\n".join(t + "  " + x for t, x in
                                                                 heldlines(self.service))))
        big = max(self.service.command("held")["held"], key=lambda e: e["length"])
        self.assertEqual(big["end"], "reply sent")
        self.assertGreater(big["length"], 4 * 1000 * 1000)
        took = (when(big["ended"]) - when(big["time"])).total_seconds()
        sys.stderr.write("a reply of %d bytes at %d bytes/s: taken whole in %.1f s\n"
                         % (big["length"], SLOW_RATE, took))
        for m in mids:
            with open(os.path.join(folder, e2e.recordname(m)), encoding="utf-8") as f:
                self.assertIn("<ID>%s</ID>" % m, f.read())
        self.assertEqual(sorted(self.confirmed()), sorted(mids), "each acknowledged once")
        self.assertIsNotNone(self.content_origin())
        self.artifact("e2e-slow-reply-record.txt", self.service, seen)


if __name__ == "__main__":
    unittest.main()
