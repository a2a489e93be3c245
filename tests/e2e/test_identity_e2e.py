"""End to end: a change of identity on a shared workstation. The real client, connected as one
identity with a message waiting at the service for a second one; the user picks the second in
the preferences and types a wrong password; a message for the first arrives while the box says
so; then the right password. The stand-in serves each session its own identity's messages above
the ILM the poll gives, as the service does.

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

# The second identity: its key in the key folder, its password not in the key chain (typed).
OTHER = "sophie.laurent"
OTHER_PASSWORD = "e2e_autre_mot_de_passe"
WRONG = "pas_le_bon"
# The second identity's waiting message is stored and acknowledged within this of its login (a
# deadline a loaded machine meets).
WAITING_LIMIT = 120.0


def now():
    return datetime.datetime.now().isoformat(sep=" ", timespec="milliseconds")


def identityrecord(service, seen):
    """The stand-in's record of the change, one line per event in time order: the logins, each
    poll's session, identity and ILM, each acknowledgement's session, identity and ids, and seen,
    the (time, text) pairs of what the test did and saw."""
    lines = [(t, "test     " + text) for t, text in seen]
    for e in service.command("logins")["logins"]:
        lines.append((e["time"], "%-8s login of %s: %s" % (
            e["server"], e.get("identity") or "?",
            "accepted, session %s" % e["id"] if e["accepted"] else "refused (%s)" % e["error"])))
    for e in service.command("polls")["polls"]:
        what = ("ILM %s, messages %s" % (e.get("ilm"), ",".join(e.get("mids") or []) or "-")
                if e["accepted"] else "refused: %s" % e["error"])
        lines.append((e["time"], "%-8s poll under session %s (%s): %s"
                      % (e["server"], e["id"], e.get("identity") or "?", what)))
    for e in service.command("acks")["acks"]:
        what = ("acknowledges %s, confirmed %s" % (",".join(e["ids"]), ",".join(e["confirmed"]))
                if e["accepted"] else "refused: %s" % e["error"])
        lines.append((e["time"], "%-8s acknowledgements under session %s (%s): %s"
                      % (e["server"], e["id"], e.get("identity") or "?", what)))
    return "".join("%s  %s\n" % (t, text) for t, text in sorted(lines))


class IdentityChange(e2e.ClientHarness):

    def test_an_identity_change_loses_nothing_and_acknowledges_under_the_right_identity(self):
        service = self.service
        service.command("aboveilm", on=True)
        folder = os.path.join(self.desktop.documents, "Vesk", "Conversations", e2e.CORRESPONDENT)
        service.command("makeuser", identity=OTHER, password=OTHER_PASSWORD,
                        keyfolder=os.path.join(self.desktop.documents, "TOLVENAR2", "Clefs2"))
        queued = {e2e.IDENTITY: [], OTHER: []}
        seen = []

        def writerecord():
            """The stand-in's record, kept beside the screenshots whatever the outcome."""
            artifacts = os.environ.get("VESK_E2E_ARTIFACTS") or self.root
            with open(os.path.join(artifacts, "e2e-identity-record.txt"), "w",
                      encoding="utf-8") as out:
                out.write(identityrecord(service, seen))
        self.addCleanup(writerecord)

        def queue(to, text):
            mid = service.command("queue", to=to, text=text,
                                  **{"from": e2e.CORRESPONDENT})["mid"]
            queued[to].append(mid)
            seen.append((now(), "message %s queued for %s" % (mid, to)))
            return mid

        def settled(to, mid):
            return (os.path.isfile(os.path.join(folder, e2e.recordname(mid)))
                    and mid not in service.command("queued", to=to)["mids"])

        def vesk():
            return self.desktop.findwindows("Vesk")

        # The second identity's message waits with the lower id.
        waiting = queue(OTHER, "Pour Sophie Laurent, en attente depuis hier")
        first = queue(e2e.IDENTITY, e2e.RECEIVED)
        self.startclient(e2e.CORRESPONDENT)
        origin = self.loggedin()
        self.eventually("the first message stored and acknowledged",
                        lambda: settled(e2e.IDENTITY, first))
        seen.append((now(), "message %s on the disk and acknowledged" % first))
        main = self.mainwindow()

        # Fichier, Préférences…
        self.desktop.focus(main)
        self.desktop.click(origin[0] + 20, origin[1] - 10)
        self.desktop.key("Down", "Down", "Down", "Return")
        prefs = self.eventually("the preferences window",
                                lambda: self.desktop.findwindows("Préférences"))[0]
        seen.append((now(), "the preferences window open"))
        # The second identity chosen from the list (the password field has the focus), a wrong
        # password typed, OK.
        self.desktop.focus(prefs)
        self.desktop.key("shift+Tab")
        self.desktop.type("s")
        self.desktop.key("Tab")
        self.desktop.type(WRONG)
        self.desktop.key("Return")
        box = self.eventually("the wrong password's box", lambda: (
            lambda found: [w for w in found if w != main] if len(found) == 2 else None)(vesk()))[0]
        seen.append((now(), "wrong password typed for %s: the box is open" % OTHER))

        # A message for the first identity while the box is open: the session goes on with its
        # own identity's place.
        during = queue(e2e.IDENTITY, "Arrivé pendant que la boîte est ouverte")
        self.eventually("the message that came with the box open stored and acknowledged",
                        lambda: settled(e2e.IDENTITY, during))
        seen.append((now(), "message %s on the disk and acknowledged, the box still open"
                     % during))
        self.assertEqual([e for e in service.command("logins")["logins"]
                          if e.get("identity") == OTHER], [], "a login of %s before OK" % OTHER)

        # The box closed; the right password.
        self.desktop.focus(box)
        self.desktop.key("Return")
        self.eventually("the box closed", lambda: box not in vesk())
        self.desktop.focus(prefs)
        self.desktop.key("ctrl+a")
        self.desktop.type(OTHER_PASSWORD)
        self.desktop.key("Return")
        self.eventually("the preferences window closed",
                        lambda: not self.desktop.findwindows("Préférences"))
        seen.append((now(), "the right password typed: the preferences window closed"))

        login = self.eventually("a login of %s the service accepts" % OTHER, lambda: [
            e for e in service.command("logins")["logins"]
            if e["accepted"] and e.get("identity") == OTHER])
        loggedin = time.monotonic()
        seen.append((now(), "%s logged in (session %s)" % (OTHER, login[0]["id"])))
        self.eventually("the waiting message %s stored and acknowledged" % waiting,
                        lambda: settled(OTHER, waiting), limit=WAITING_LIMIT)
        seen.append((now(), "message %s on the disk and acknowledged, %.1f s after the login"
                     % (waiting, time.monotonic() - loggedin)))

        # Every acknowledgement names its own identity's messages, each message acknowledged once.
        confirmed = []
        for entry in service.command("acks")["acks"]:
            for mid in entry["ids"]:
                self.assertIn(mid, queued[entry["identity"]],
                              "%s acknowledged under %s" % (mid, entry["identity"]))
            confirmed += entry["confirmed"]
        self.assertEqual(sorted(confirmed), sorted(queued[e2e.IDENTITY] + queued[OTHER]))
        # Each session polls with its own identity's ILM, which never falls back; the second
        # identity asked from below its waiting message.
        ilms = {}
        for entry in service.command("polls")["polls"]:
            if not entry["accepted"]:
                continue
            ilm = int(entry["ilm"])
            session = ilms.setdefault(entry["id"], {"identity": entry["identity"], "ilm": []})
            self.assertEqual(session["identity"], entry["identity"])
            if session["ilm"]:
                self.assertGreaterEqual(ilm, session["ilm"][-1], "session %s" % entry["id"])
            session["ilm"].append(ilm)
        other = [s["ilm"][0] for s in ilms.values() if s["identity"] == OTHER]
        self.assertTrue(other)
        self.assertLess(other[0], int(waiting))
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    unittest.main()
