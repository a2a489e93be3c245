// The status line while no server answers: every server of the stand-in closes each connection
// unanswered (the service down, the network cut), then answers again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CoreFixture.h"
#include "threadcheck.h"

namespace {

class ReachTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(service.command({{"cmd", "aboveilm"}, {"on", true}}).value("ok", false));
    folders();
    polling("alice");
    w.vie();
    ASSERT_EQ(status(), "Connexion OK    alice");
  }

  std::string status() { return w.control(VeskControl::status).text; }

  // One poll to its end, taken in by a tick; then the clock moves on by step and a tick runs.
  void poll(double step) {
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
    w.vie();
    w.clock += step;
    w.vie();
  }

  std::string queue(const std::string& text) {
    return service.command({{"cmd", "queue"}, {"to", "alice"}, {"from", "bob"}, {"text", text}})["mid"];
  }
};

TEST_F(ReachTest, TheStatusLineSaysWhenNoServerAnswersAndComesBackAtTheFirstReply) {
  poll(0);
  const double answered = w.clock;  // the tick that saw the last reply before the outage
  ASSERT_TRUE(service.command({{"cmd", "outage"}, {"seconds", 600}}).value("ok", false));
  testing::internal::CaptureStderr();
  while (status() == "Connexion OK    alice" && w.clock - answered <= 60) poll(1);
  EXPECT_EQ(status(), std::string(Window1Core::kUnreachableText) + "    alice");
  EXPECT_LE(w.clock - answered, 20);
  EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0xFF0000u);

  // Told once while it lasts; the session stays, and a message queued meanwhile waits.
  const std::string mid = queue("pendant la coupure");
  const int redraws = w.control(VeskControl::status).redraws;
  for (int i = 0; i < 5; ++i) poll(6);
  EXPECT_EQ(w.control(VeskControl::status).redraws, redraws);
  {
    semholder hold(w);
    EXPECT_TRUE(w.fsemaphore->fconnected);
  }

  // The first reply: "Connexion OK" at the tick that sees it, the message stored and
  // acknowledged once.
  ASSERT_TRUE(service.command({{"cmd", "outage"}, {"seconds", 0}}).value("ok", false));
  poll(0);
  EXPECT_EQ(status(), "Connexion OK    alice");
  EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, 0x00EE00u);
  const auto record = w.conversationpath("bob") / Window1Store::getveskfilename(mid);
  EXPECT_TRUE(std::filesystem::is_regular_file(record));
  auto confirmed = [&] {
    std::map<std::string, int> count;
    const nlohmann::json acks = service.command({{"cmd", "acks"}})["acks"];
    for (const auto& ack : acks) {
      for (const auto& id : ack["confirmed"]) ++count[id.get<std::string>()];
    }
    return count;
  };
  ASSERT_TRUE(ticks(w, [&] { return !confirmed().empty(); }));
  for (int i = 0; i < 3; ++i) poll(6);
  EXPECT_EQ(confirmed(), (std::map<std::string, int>{{mid, 1}}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("service injoignable"), std::string::npos) << said;
  EXPECT_NE(said.find("le service r\xC3\xA9pond de nouveau"), std::string::npos) << said;
  {
    const nlohmann::json outages = service.command({{"cmd", "outages"}});
    EXPECT_FALSE(outages["dropped"].empty());
  }
  w.stopworkers();
}

// Servers whose replies never complete, or complete as a page that is not the service's: no
// answer for the status line, nothing stored or acknowledged from them, then the first whole
// reply brings the band and the message back.
TEST_F(ReachTest, RepliesCutOrNotTheServicesCountAsNoAnswer) {
  const struct {
    const char* what;
    nlohmann::json behaviour;
  } cases[] = {
      // The poll's own reply, carrying the message, cut inside its first element.
      {"cut after its header block and 40 bytes", {{"mode", "close"}, {"bytes", 40}}},
      {"a front end's page", {{"mode", "reply"}, {"body", "<html>Service Unavailable</html>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    poll(0);
    const double answered = w.clock;
    for (const char* server : {"m1", "m2", "m3"}) {
      nlohmann::json b = c.behaviour;
      b["cmd"] = "behave";
      b["server"] = server;
      ASSERT_TRUE(service.command(b).value("ok", false));
    }
    const std::string mid = queue(c.what);
    while (status() == "Connexion OK    alice" && w.clock - answered <= 60) poll(1);
    EXPECT_EQ(status(), std::string(Window1Core::kUnreachableText) + "    alice");
    EXPECT_LE(w.clock - answered, 20);
    const auto record = w.conversationpath("bob") / Window1Store::getveskfilename(mid);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(service.command({{"cmd", "acks"}})["acks"].empty());

    for (const char* server : {"m1", "m2", "m3"}) {
      ASSERT_TRUE(service.command({{"cmd", "behave"}, {"server", server}, {"mode", "normal"}}).value("ok", false));
    }
    poll(0);
    EXPECT_EQ(status(), "Connexion OK    alice");
    EXPECT_TRUE(std::filesystem::is_regular_file(record));
    ASSERT_TRUE(ticks(w, [&] { return !service.command({{"cmd", "acks"}})["acks"].empty(); }));
    const nlohmann::json acks = service.command({{"cmd", "acks"}})["acks"];
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["confirmed"], nlohmann::json::array({mid}));
    service.command({{"cmd", "clearlogs"}});
  }
  w.stopworkers();
}

// A server that fails while another answers: the service is within reach.
TEST_F(ReachTest, OneServerFailingWhileAnotherAnswersChangesNothing) {
  ASSERT_TRUE(service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "tls"}, {"cert", "untrusted"}})
                  .value("ok", false));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) poll(6);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("injoignable"), std::string::npos) << said;
  EXPECT_EQ(status(), "Connexion OK    alice");
  w.stopworkers();
}

}  // namespace
