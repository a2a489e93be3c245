// The preferences hand-off from the menu, and the disconnect it may lead to.
#include <gtest/gtest.h>

#include <string>

#include "CoreFixture.h"
#include "threadveskconnexion.h"

namespace {

// Starts each test from a session shown as connected for alice, then drives openpref with a
// scripted window callback or calls disconnect directly. The tests read the outcome from the
// shared record, the connection thread's step, the reconnection stamp and the controls. The
// helpers take the record's hold for their own duration only.
class PrefsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    connect("alice");
    {
      semholder hold(w);
      w.fsemaphore->fcertpassword = "ancien";
    }
    w.fthreadveskconnexion->finitetape = 101;
    w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
    w.setstatus("Connexion OK", 2);
  }

  // Sets both fields under one hold, so a reader taking the same hold cannot see a new identity
  // with an old password.
  void write(const std::string& identity, const std::string& password) {
    semholder hold(w);
    w.fsemaphore->ftolmail = identity;
    w.fsemaphore->fcertpassword = password;
  }

  bool connected() {
    semholder hold(w);
    return w.fsemaphore->fconnected;
  }

  int64_t attempt() {
    semholder hold(w);
    return w.fsemaphore->fattempt;
  }
};

TEST_F(PrefsTest, NothingChangedKeepsTheConnection) {
  struct Case {
    std::string what;
    std::function<void(bool)> user;
  };
  // The last case does write to the record, but with equal values: a difference in value decides,
  // not the writing itself.
  const Case cases[] = {
      {"OK without change", [](bool) {}},
      {"Cancel", [&](bool) {}},
      {"same values written again", [&](bool) { write("alice", "ancien"); }},
  };
  for (const Case& c : cases) {
    w.prefwindows.clear();
    w.onprefwindow = c.user;
    w.openpref(false);
    EXPECT_EQ(w.prefwindows, std::vector<bool>{false}) << c.what;
    EXPECT_TRUE(connected()) << c.what;
    // The record is shared by the three cases, so a count still at 0 also shows that no earlier
    // case began a new attempt.
    EXPECT_EQ(attempt(), 0) << c.what;
    EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 101) << c.what;
    EXPECT_EQ(w.control(VeskControl::status).text, "Connexion OK    alice") << c.what;
    EXPECT_EQ(w.flastreconnexiontentative, static_cast<int64_t>(w.clock)) << c.what;
    EXPECT_TRUE(w.foktorun) << c.what;
  }
}

TEST_F(PrefsTest, AChangeDisconnectsAndTheNextTickReconnects) {
  struct Case {
    std::string what;
    std::string identity, password;
  };
  const Case cases[] = {
      {"key password", "alice", "nouveau"},
      {"identity", "bob", "ancien"},
      {"both", "bob", "autre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the baseline the change is measured against, since the previous case left its own
    // values in the record.
    write("alice", "ancien");
    polling("alice");
    // An attempt stamped now would make the reconnection pause hold, so the immediate retry below
    // must come from the disconnect clearing the stamp.
    w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
    w.foldconnected = true;
    // The count carries over between cases, so each compares with its own starting value.
    const int64_t before = attempt();

    w.onprefwindow = [&](bool) { write(c.identity, c.password); };
    w.openpref(false);
    EXPECT_FALSE(connected());
    EXPECT_EQ(attempt(), before + 1);
    EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 0);
    EXPECT_EQ(w.flastreconnexiontentative, 0);
    // The line already names the new identity: for alice changed to bob it ends in bob.
    EXPECT_EQ(w.control(VeskControl::status).text, "Déconnecté    " + c.identity);
    EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0xFF0000u);
    EXPECT_FALSE(w.control(VeskControl::BevelButton4).enabled);

    // The next tick: offline shown, then at once a new attempt.
    w.vie();
    EXPECT_EQ(w.control(VeskControl::status).text, "Reconnexion...    " + c.identity);
    EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
    EXPECT_EQ(w.flastreconnexiontentative, static_cast<int64_t>(w.clock));
    EXPECT_FALSE(w.foldconnected);
    // The stand-in connection thread does nothing: end its attempt as a failed login would.
    w.fthreadveskconnexion->join();
    w.fthreadveskconnexion->finitetape = 60;
  }
}

TEST_F(PrefsTest, WrongPasswordThenCancelStillCountsAsAChange) {
  // OK with a password that failed its test leaves it in the record; Cancel does not restore it.
  w.onprefwindow = [&](bool) { write("alice", "faux"); };
  w.openpref(false);
  EXPECT_FALSE(connected());
  EXPECT_EQ(w.control(VeskControl::status).text, "Déconnecté    alice");
  // Taken last, after connected() has released its own hold.
  semholder hold(w);
  EXPECT_EQ(w.fsemaphore->fcertpassword, "faux");
}

TEST_F(PrefsTest, DisconnectWithoutConnectionThread) {
  w.stopworkers();
  // Leaves the pointer null, so disconnect must still update the record and the controls without a
  // thread to reset.
  w.fthreadveskconnexion.reset();
  w.disconnect();
  EXPECT_FALSE(connected());
  EXPECT_EQ(attempt(), 1);
  EXPECT_EQ(w.control(VeskControl::status).text, "Déconnecté    alice");
  EXPECT_FALSE(w.control(VeskControl::BevelButton4).enabled);
}

}  // namespace
