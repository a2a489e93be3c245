// The one-second tick: connection seen, status line, reconnect rule, blink, the stages it
// harvests, and no tick inside another.
#include <gtest/gtest.h>

#include <string>

#include "CoreFixture.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

class LoopTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    semholder hold(w);
    w.fsemaphore->ftolmail = "alice";
  }

  void setconnected(bool value) {
    semholder hold(w);
    w.fsemaphore->fconnected = value;
  }

  threadveskconnexion& connexion() { return *w.fthreadveskconnexion; }

  // The stand-in connection thread does nothing: end its attempt as a failed login would.
  void failattempt() {
    connexion().join();
    connexion().finitetape = 60;
  }

  std::string status() { return w.control(VeskControl::status).text; }

  int64_t sequence() {
    semholder hold(w);
    return w.fsemaphore->fchecksequencenum;
  }

  // Alice logged in, bob's texts waiting for her, and a poll's whole reply waiting for the intake.
  void replywaiting(std::initializer_list<const char*> texts) {
    polling("alice");
    w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
    for (const char* text : texts) {
      ASSERT_TRUE(service.command({{"cmd", "queue"}, {"to", "alice"}, {"from", "bob"}, {"text", text}})
                      .value("ok", false));
    }
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
  }
};

TEST_F(LoopTest, ReconnectOnlyMoreThanThirtySecondsAfterTheLastAttempt) {
  const double t = 1'000'000;
  w.flastreconnexiontentative = static_cast<int64_t>(t);
  connexion().finitetape = 60;
  struct Case {
    double now;
    bool attempt;
  };
  // Each attempt becomes the new reference time, in whole seconds.
  const Case cases[] = {{t + 29.9, false}, {t + 30.0, false}, {t + 30.25, true}, {t + 60.0, false},
                        {t + 60.5, true},  {t + 90.0, false}, {t + 5000, true}};
  for (const Case& c : cases) {
    const int64_t last = w.flastreconnexiontentative;
    w.clock = c.now;
    w.vie();
    EXPECT_EQ(connexion().finitetape.load() == 1, c.attempt) << std::fixed << c.now - t;
    if (c.attempt) {
      EXPECT_EQ(w.flastreconnexiontentative, static_cast<int64_t>(c.now));
      EXPECT_EQ(status(), "Reconnexion...    alice");
      EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0xFF0000u);
      failattempt();
    } else {
      EXPECT_EQ(w.flastreconnexiontentative, last);
    }
  }
}

TEST_F(LoopTest, NoAttemptWhileTheThreadIsBusyOrConnected) {
  w.flastreconnexiontentative = 0;
  connexion().finitetape = 1;  // an attempt under way
  w.clock = 1e9;
  w.vie();
  EXPECT_EQ(w.flastreconnexiontentative, 0);

  connexion().finitetape = 101;
  setconnected(true);
  w.vie();
  EXPECT_EQ(w.flastreconnexiontentative, 0);
  EXPECT_EQ(connexion().finitetape.load(), 101);
}

TEST_F(LoopTest, FirstTickAfterAFailedFirstLoginRetriesAtOnce) {
  // Start-up leaves the last attempt time at 0 and its own text on the status line.
  w.setstatus("Connexion en cours...", 0);
  connexion().finitetape = 60;
  w.vie();
  EXPECT_EQ(connexion().finitetape.load(), 1);
  EXPECT_EQ(status(), "Reconnexion...    alice");
}

TEST_F(LoopTest, ConnectionSeenOnlyWithServers) {
  setconnected(true);
  w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
  connexion().finitetape = 100;
  w.vie();
  EXPECT_EQ(connexion().finitetape.load(), 100);  // no server: stays 100
  {
    semholder hold(w);
    w.fsemaphore->fnbser = 2;
  }
  w.vie();
  EXPECT_EQ(connexion().finitetape.load(), 101);
}

TEST_F(LoopTest, StatusLineOnlyWhenTheConnectionStateChanges) {
  w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
  connexion().finitetape = 101;
  setconnected(true);
  w.rows = {{"", "bob", "X"}};
  w.selected = {true};
  w.fnbconversations = 1;
  w.control(VeskControl::messagetosend).text = "bonjour";

  w.vie();
  EXPECT_EQ(status(), "Connexion OK    alice");
  EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0x00EE00u);
  EXPECT_TRUE(w.control(VeskControl::PushButtonSend).enabled);  // the rules ran
  EXPECT_TRUE(w.foldconnected);

  // Unchanged state: whatever the line shows stays.
  w.setstatus("Autre chose", 3);
  const int redraws = w.control(VeskControl::status).redraws;
  w.vie();
  EXPECT_EQ(status(), "Autre chose    alice");
  EXPECT_EQ(w.control(VeskControl::status).redraws, redraws);

  setconnected(false);
  w.vie();
  EXPECT_EQ(status(), "Hors connexion !    alice");
  EXPECT_FALSE(w.control(VeskControl::PushButtonSend).enabled);
  EXPECT_FALSE(w.foldconnected);

  w.ftestsite = true;
  setconnected(true);
  w.vie();
  EXPECT_EQ(status(), "Connexion site de test OK    alice");
}

TEST_F(LoopTest, SearchFieldBlinksWhileItHoldsText) {
  setconnected(true);
  auto& field = w.control(VeskControl::searchfield);
  field.text = "bo";
  const uint32_t expected[] = {0xFFDDDD, 0xFFFFFF, 0xFFDDDD};
  for (uint32_t colour : expected) {
    w.vie();
    EXPECT_EQ(field.colour, colour);
  }
  field.text = "";
  w.vie();
  EXPECT_EQ(field.colour, 0xFFFFFFu);
  EXPECT_FALSE(w.fbascule);
  field.colour = 0x123456;  // not touched again while empty
  w.vie();
  EXPECT_EQ(field.colour, 0x123456u);
}

// A poll's and an acknowledgement batch's replies wait while disconnected; an accepted send's is
// taken in at once (its record is on the disk already), so a close or a kill loses nothing.
TEST_F(LoopTest, RepliesWaitWhileDisconnectedButAnAcceptedSend) {
  w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
  connexion().finitetape = 60;
  w.fthreadsend->fsendetape = 10;
  w.fthreadsend->fsendresult = "<ERR>0</ERR><SID>1001</SID><AT>2026-01-01 10:00:00</AT>";
  w.fthreadcheck->fchecketape = 10;
  w.fthreadcheck->fcheckresult = "<ERR>0</ERR>";
  w.fthreadack->fetape = 10;
  w.vie();
  w.vie();
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 100);
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  EXPECT_EQ(w.fthreadack->fetape.load(), 10);
  EXPECT_EQ(w.fthreadcheck->fcheckresult, "<ERR>0</ERR>");

  setconnected(true);
  w.vie();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(w.fthreadack->fetape.load(), 100);
}

TEST_F(LoopTest, AcknowledgementWorkerRunningIsLeftAlone) {
  setconnected(true);
  w.fthreadack->fetape = 1;
  w.vie();
  EXPECT_EQ(w.fthreadack->fetape.load(), 1);
}

TEST_F(LoopTest, TicksBetweenTheSlicesOfAnIntakeNeitherPollNorTakeTheReplyTwice) {
  // A reply of two messages taken in one per slice; between the slices the window's timers fire.
  w.fintakeslice = 1;
  ASSERT_NO_FATAL_FAILURE(replywaiting({"un", "deux"}));
  const int64_t prepared = sequence();
  w.vie();
  ASSERT_TRUE(w.intakeunderway());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  w.viecheck();  // would prepare a new poll over the reply being taken in
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  w.vie();  // goes on with the same reply, from where the first slice stopped
  EXPECT_FALSE(w.intakeunderway());
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(w.sounds, std::vector<int64_t>{2});
  EXPECT_EQ(w.intakerequests, 1);
  EXPECT_EQ(sequence(), prepared);
}

TEST_F(LoopTest, AWholeReplyWaitingForTheIntakeOutlivesThePollTimer) {
  ASSERT_NO_FATAL_FAILURE(replywaiting({"attendu"}));
  const int64_t prepared = sequence();
  // Both timers fire at once and the poll's comes first: a new poll would drop the reply (a
  // reply that takes longer than a tick would then never be taken in).
  w.viecheck();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  EXPECT_FALSE(w.fthreadcheck->fcheckresult.empty());
  w.vie();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(w.sounds, std::vector<int64_t>{2});
  EXPECT_EQ(sequence(), prepared);
  // Taken in, the next tick polls again.
  w.viecheck();
  EXPECT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
}

}  // namespace
