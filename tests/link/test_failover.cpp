// The failover loop over the message servers, and the per-request behaviours of the service.
#include "LinkFixture.h"
#include "VeskHttps.h"
#include "VeskRequest.h"

using namespace std::chrono_literals;
using veskrequest::failover;

namespace {

const std::string kSuffix = "?version=1&os=1&sv=2.0.7&sign=vksg";

class Failover : public ServiceTest {
 protected:
  std::vector<std::string> servers() {
    return {service.url("m1"), service.url("m2"), service.url("m3")};
  }
  size_t asked(const std::string& server) { return service.requests(server).size(); }

  VeskHttpsClient client{nullptr, service.cafile()};
};

TEST_F(Failover, ASilentFirstServerGivesTheSecondOnesReplyAfterTheTimeOut) {
  behave({{"server", "m1"}, {"mode", "silent"}});
  reply("m2", "<ERR>0</ERR><SID>7</SID>");
  reply("m3", "<ERR>0</ERR><SID>8</SID>");
  EXPECT_EQ(failover(client, servers(), 3, "vesksend.php", kSuffix, "payload", "x", 3s),
            "<ERR>0</ERR><SID>7</SID>");
  EXPECT_EQ(asked("m1"), 1u);
  EXPECT_EQ(asked("m2"), 1u);
  EXPECT_EQ(asked("m3"), 0u);
  const auto log = service.requests("m2");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "/vesksend.php" + kSuffix);
}

TEST_F(Failover, AnErrThatOnlyResemblesZeroCountsAsRefused) {
  const std::string refused[] = {
      "<ERR>00</ERR>", "<ERR> 0</ERR>", "<ERR>1</ERR><ERR>0</ERR>", "<ERRH>0</ERRH>", "",
  };
  reply("m2", "<ERR>0</ERR>deux");
  for (const auto& first : refused) {
    service.command({{"cmd", "clear"}});
    reply("m1", first);
    EXPECT_EQ(failover(client, servers(), 3, "veskcheck.php", kSuffix, "payload", "x", 5s),
              "<ERR>0</ERR>deux")
        << first;
    EXPECT_EQ(asked("m1"), 1u) << first;
    EXPECT_EQ(asked("m2"), 1u) << first;
    EXPECT_EQ(asked("m3"), 0u) << first;
  }
}

TEST_F(Failover, AnAcceptingFirstServerIsTheOnlyOneAsked) {
  reply("m1", "<ERR>0</ERR>un");
  reply("m2", "<ERR>0</ERR>deux");
  EXPECT_EQ(failover(client, servers(), 3, "veskacks.php", kSuffix, "payload", "x",
                     veskrequest::kAckTimeout),
            "<ERR>0</ERR>un");
  EXPECT_EQ(asked("m2"), 0u);
}

TEST_F(Failover, WhenEveryServerRefusesTheLastReplyStays) {
  behave({{"server", "m1"}, {"mode", "refuse"}, {"code", "3"}, {"errh", "un"}});
  behave({{"server", "m2"}, {"mode", "refuse"}, {"code", "4"}, {"errh", "deux"}});
  behave({{"server", "m3"}, {"mode", "refuse"}, {"code", "5"}, {"errh", "trois"}});
  EXPECT_EQ(failover(client, servers(), 3, "veskcheck.php", kSuffix, "payload", "x", 5s),
            "<ERR>5</ERR><ERRH>trois</ERRH>");
  // A silent last server: its empty reply is the last one (the refusals before it still answer
  // within the time-out on a busy machine).
  behave({{"server", "m3"}, {"mode", "silent"}});
  EXPECT_EQ(failover(client, servers(), 3, "veskcheck.php", kSuffix, "payload", "x", 3s), "");
  EXPECT_EQ(asked("m3"), 2u);
}

TEST_F(Failover, TheCountBoundsTheLoopButNeverPastTheList) {
  const struct {
    int64_t count;
    size_t m1, m2, m3;
    std::string result;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {-1, 0, 0, 0, ""},
      {1, 1, 0, 0, "<ERR>1</ERR><ERRH></ERRH>"},
      {2, 1, 1, 0, "<ERR>2</ERR><ERRH></ERRH>"},
      // The list holds three servers: a count of 10 asks each once.
      {10, 1, 1, 1, "<ERR>3</ERR><ERRH></ERRH>"},
  };
  behave({{"server", "m1"}, {"mode", "refuse"}, {"code", "1"}});
  behave({{"server", "m2"}, {"mode", "refuse"}, {"code", "2"}});
  behave({{"server", "m3"}, {"mode", "refuse"}, {"code", "3"}});
  for (const auto& c : cases) {
    service.command({{"cmd", "clear"}});
    EXPECT_EQ(failover(client, servers(), c.count, "veskcheck.php", kSuffix, "payload", "x", 5s),
              c.result)
        << c.count;
    EXPECT_EQ(asked("m1"), c.m1) << c.count;
    EXPECT_EQ(asked("m2"), c.m2) << c.count;
    EXPECT_EQ(asked("m3"), c.m3) << c.count;
  }
  EXPECT_EQ(failover(client, {}, 3, "veskcheck.php", kSuffix, "payload", "x", 5s), "");
}

TEST_F(Failover, TheSendsPlusReplacementReachesTheServerEscapedOnce) {
  reply("m1", "<ERR>0</ERR>");
  const std::string value = veskrequest::plusto20(veskrequest::urlcomponent("a b") + "+c");
  failover(client, servers(), 3, "vesksend.php", kSuffix, "payload", value, 5s);
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(VeskTestService::body(log[0]), "payload=a%2520b%2520c");
}

// A first server that answers with its header block and an accepting start, then a byte every
// 8 s: the request fails at the floor (scaled to a second here), its start is not taken, and the
// second server gives the reply. Every server so: nothing, and the reach told so.
TEST_F(Failover, AFirstServerThatTricklesGivesWayToTheSecond) {
  const nlohmann::json drip = {{"mode", "drip"}, {"bytes", 12}, {"delay_ms", 8000}};
  auto dripping = [&](const char* server) {
    nlohmann::json b = drip;
    b["server"] = server;
    behave(b);
  };
  dripping("m1");
  reply("m2", "<ERR>0</ERR><SID>7</SID>");
  VeskReach reach;
  client.setreach(&reach);
  client.setpace({.floorbytes = 1000, .floorwindow = 1s});
  EXPECT_EQ(failover(client, servers(), 3, "vesksend.php", kSuffix, "payload", "x", 5s),
            "<ERR>0</ERR><SID>7</SID>");
  EXPECT_EQ(asked("m1"), 1u);
  EXPECT_EQ(asked("m2"), 1u);
  EXPECT_EQ(asked("m3"), 0u);
  EXPECT_EQ(reach.answers(), 1u);
  EXPECT_TRUE(reach.lastanswered());
  // The trickling server saw the client leave.
  auto held = [&] { return service.command({{"cmd", "held"}})["held"]; };
  ASSERT_TRUE(eventually([&] { return held().size() == 1 && held()[0].contains("end"); }));
  EXPECT_EQ(held()[0]["server"], "m1");
  EXPECT_EQ(held()[0]["end"], "client gone");

  dripping("m2");
  dripping("m3");
  EXPECT_EQ(failover(client, servers(), 3, "vesksend.php", kSuffix, "payload", "x", 5s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::tooslow);
  EXPECT_EQ(asked("m1"), 2u);
  EXPECT_EQ(asked("m2"), 2u);
  EXPECT_EQ(asked("m3"), 1u);
  EXPECT_EQ(reach.answers(), 1u);
  EXPECT_FALSE(reach.lastanswered());
}

// The service's own rules: one endpoint, a number of requests, then what was there before.
TEST_F(Failover, AnEndpointRuleWithACountComesBeforeTheServersRule) {
  reply("m1", "general");
  behave({{"server", "m1"}, {"mode", "refuse"}, {"endpoint", "veskcheck.php"}, {"count", 1}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php" + kSuffix, 5s),
            "<ERR>1</ERR><ERRH></ERRH>");
  EXPECT_EQ(client.get(service.url("m1") + "vesksend.php" + kSuffix, 5s), "general");
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php" + kSuffix, 5s), "general");
}

}  // namespace
