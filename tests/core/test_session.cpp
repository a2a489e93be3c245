// The session's end when the service no longer knows it (a restart of the service), and the
// reconnection pause's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

class SessionTest : public CoreTest {
 protected:
  bool connected() {
    semholder hold(w);
    return w.fsemaphore->fconnected;
  }
  std::string status() { return w.control(VeskControl::status).text; }
};

// Poll replies handed to the intake as the worker leaves them, under the current login.
class RefusalTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    folders();
  }

  // A fresh session shown connected, its last attempt just made (a pause would hold).
  void session() {
    w.disconnect();
    polling("alice");
    w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
    w.foldconnected = false;
    w.vie();
    ASSERT_EQ(status(), "Connexion OK    alice");
  }

  void pollreply(const std::string& reply) {
    {
      semholder hold(w);
      w.fthreadcheck->fconnexionid = w.fsemaphore->fconnexionid;
      w.fthreadcheck->fattempt = w.fsemaphore->fattempt;
    }
    w.fthreadcheck->fcheckresult = reply;
    w.fthreadcheck->fchecketape = 10;
    w.vie();
    EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  }
};

TEST_F(RefusalTest, TwoRefusedPollsInARowEndTheSessionAndTheNextTickLogsInAgain) {
  const std::string refused = "<ERR>2</ERR><ERRH>Connexion inconnue</ERRH>";
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    bool ends;
  };
  const Case cases[] = {
      {"two refusals", {refused, refused}, true},
      {"two codes the client does not know", {"<ERR>77</ERR>", "<ERR>x</ERR>"}, true},
      {"one refusal", {refused}, false},
      {"a normal empty poll between", {refused, "<ERR>0</ERR>", refused}, false},
      {"a reply with no ERR between", {refused, "", refused}, false},
      {"empty ERRs", {"<ERR></ERR>", "<ERR></ERR>"}, false},
      {"no ERR at all", {"<ERRH>?</ERRH>", "<ERRH>?</ERRH>"}, false},
      {"a refusal that carries a message", {refused + "<M><MID>5</MID></M>", refused}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session();
    testing::internal::CaptureStderr();
    for (const std::string& reply : c.replies) pollreply(reply);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(connected(), !c.ends);
    EXPECT_EQ(said.find("nouvelle connexion") != std::string::npos, c.ends) << said;
    if (!c.ends) {
      EXPECT_EQ(status(), "Connexion OK    alice");
      continue;
    }
    EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 0);
    // The next tick leaves "Connexion OK" and logs in again, without the 30-s pause.
    w.vie();
    EXPECT_EQ(status(), "Reconnexion...    alice");
    EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0xFF0000u);
    EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
    // The stand-in connection thread cannot log alice in: the attempt ends as a failed login.
    w.fthreadveskconnexion->join();
    w.fthreadveskconnexion->finitetape = 60;
  }
}

TEST_F(RefusalTest, APauseHoldsBetweenFailedLoginsAfterASessionLoss) {
  session();
  pollreply("<ERR>2</ERR>");
  pollreply("<ERR>2</ERR>");
  w.vie();
  ASSERT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
  w.fthreadveskconnexion->join();
  w.fthreadveskconnexion->finitetape = 60;
  w.vie();
  EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 60);
  w.clock += 31;
  w.vie();
  EXPECT_EQ(w.fthreadveskconnexion->finitetape.load(), 1);
  w.fthreadveskconnexion->join();
}

// The pause is measured on the monotonic clock: a wall clock set back while offline would hold
// reconnection for as long as it went back.
TEST(ReconnectClock, ThePauseRunsOnTheMonotonicClock) {
  FakeCore w;
  const double monotonic =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(w.Window1Core::nowseconds(), monotonic, 60.0);
}

// The whole road against the stand-in service: a real start-up and login, then the service
// restarts and forgets every session.
class RestartTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w.tools = service.makecomponents(root.path());
    earlierrun("alice", "bob");
    std::filesystem::create_directories(documents / "Vesk" / "Conversations" / "bob");
    usablekey("alice", "secret");
    ASSERT_TRUE(service.command({{"cmd", "aboveilm"}, {"on", true}}).value("ok", false));
  }

  nlohmann::json log(const std::string& kind) { return service.command({{"cmd", kind}})[kind]; }
  std::vector<std::string> queued() {
    return service.command({{"cmd", "queued"}, {"to", "alice"}})["mids"].get<std::vector<std::string>>();
  }
  std::string queue(const std::string& text) {
    return service.command({{"cmd", "queue"}, {"to", "alice"}, {"from", "bob"}, {"text", text}})["mid"];
  }
  bool stored(const std::string& mid) {
    return std::filesystem::is_regular_file(documents / "Vesk" / "Conversations" / "bob" /
                                            Window1Store::getveskfilename(mid));
  }
  // Polls refused for their session, at the first server (each goes on to the others).
  size_t refusedpolls() {
    size_t n = 0;
    for (const auto& poll : log("polls")) {
      n += poll["server"] == "m1" && poll["error"] == "unknown connection id" ? 1 : 0;
    }
    return n;
  }
  bool shownconnected() { return status() == "Connexion OK    alice"; }
};

TEST_F(RestartTest, AfterTheServiceRestartsTheClientLogsInAgainAndTakesWhatWaits) {
  int status = -1;
  ASSERT_TRUE(w.Event_Open(status));
  ASSERT_TRUE(ticks(w, [&] { return shownconnected(); }));
  const std::string before = queue("avant le red\xC3\xA9marrage");
  ASSERT_TRUE(ticks(w, [&] { return stored(before) && queued().empty(); }));

  // The last attempt was just now: only the session's end may skip the pause.
  w.flastreconnexiontentative = static_cast<int64_t>(w.clock);
  ASSERT_TRUE(service.command({{"cmd", "restart"}}).value("ok", false));
  const std::string after = queue("apr\xC3\xA8s le red\xC3\xA9marrage");

  // A message sent under the lost session is refused: the composer keeps it and its picture.
  const auto picture = root.path() / "radio.jpg";
  std::ofstream(picture, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(500, 'r');
  w.setcurrentpj(picture);
  w.setcontroltext(VeskControl::messagetosend, "refus\xC3\xA9 par la session perdue");
  w.PushButtonSend_Action();
  ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  w.vie();
  EXPECT_EQ(w.controltext(VeskControl::errorfield), "Connexion inconnue");
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "refus\xC3\xA9 par la session perdue");
  EXPECT_EQ(w.fcurrentpjtosend, picture);

  // The second refused poll ends the session: the status line leaves "Connexion OK".
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ticks(w, [&] { return !shownconnected(); }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusedpolls(), 2u);
  EXPECT_FALSE(stored(after));

  // A new login, and what waited at the service comes in and is acknowledged once.
  ASSERT_TRUE(ticks(w, [&] { return stored(after) && queued().empty(); }));
  size_t logins = 0;
  for (const auto& login : log("logins")) logins += login["accepted"].get<bool>() ? 1 : 0;
  EXPECT_EQ(logins, 2u);
  std::map<std::string, int> confirmed;
  for (const auto& ack : log("acks")) {
    for (const auto& id : ack["confirmed"]) ++confirmed[id.get<std::string>()];
  }
  EXPECT_EQ(confirmed, (std::map<std::string, int>{{before, 1}, {after, 1}}));
  w.stopworkers();
}

}  // namespace
