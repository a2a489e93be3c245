// The poll worker: the poll block, when a poll starts, failover, stop.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "threadcheck.h"
#include "threadveskconnexion.h"

namespace {

// Drives the poll worker against the test service, which logs what each server receives. A poll
// starts in viecheck(), runs in the worker, and waits at stage 10 until vie() takes its reply in.
class PollTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    polling("alice");
  }

  void setconnected(bool value) {
    semholder hold(w);
    w.fsemaphore->fconnected = value;
  }

  int64_t sequence() {
    semholder hold(w);
    return w.fsemaphore->fchecksequencenum;
  }

  // One poll through the 6-second tick, waited for.
  void poll() {
    // vie() must have run since the last poll. Otherwise the stage is still 10, no new poll
    // starts, and the wait succeeds at once on the old reply.
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
  }

  std::vector<nlohmann::json> polls() {
    const auto answer = service.command({{"cmd", "polls"}});
    return answer["polls"].get<std::vector<nlohmann::json>>();
  }

  size_t requestcount(const std::string& server) { return service.requests(server).size(); }
};

TEST_F(PollTest, PollBlockOfAFreshInstallationThenTheStoredIds) {
  poll();
  EXPECT_EQ(w.fthreadcheck->fmessagetsend, "<SE>0</SE><ILM>-1</ILM><ILA>-1</ILA><ILS>-1</ILS><LAV>-1</LAV>");
  // Takes in the first reply, which frees the worker for the second poll.
  w.vie();
  {
    semholder hold(w);
    w.fsemaphore->flastidreceivedok = 1234;
    w.fsemaphore->flastackid = 7;
    w.fsemaphore->flastidsentok = 99;
  }
  poll();
  const auto log = polls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0]["accepted"].get<bool>());
  EXPECT_TRUE(log[0]["layout_ok"].get<bool>());
  EXPECT_EQ(log[0]["se"], "0");
  EXPECT_EQ(log[0]["ilm"], "-1");
  EXPECT_EQ(log[0]["ila"], "-1");
  EXPECT_EQ(log[0]["ils"], "-1");
  EXPECT_EQ(log[0]["lav"], "-1");
  EXPECT_TRUE(log[1]["layout_ok"].get<bool>());
  EXPECT_EQ(log[1]["se"], "1");
  EXPECT_EQ(log[1]["ilm"], "1234");
  EXPECT_EQ(log[1]["ila"], "7");
  EXPECT_EQ(log[1]["ils"], "99");
  EXPECT_EQ(log[1]["lav"], "-1");
  // Each poll sends the current number and leaves it one higher: 0, then 1, so 2 is next.
  EXPECT_EQ(sequence(), 2);
  EXPECT_EQ(w.fthreadcheck->fcheckresult, "<ERR>0</ERR>");
}

TEST_F(PollTest, NoPollWhileDisconnectedOrWhileOneRuns) {
  setconnected(false);
  w.viecheck();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 0);
  setconnected(true);
  // Stage 1 is a poll under way. It is only pretended here, so no worker will move it on and the
  // test puts it back to 0 itself.
  w.fthreadcheck->fchecketape = 1;
  w.viecheck();
  EXPECT_EQ(sequence(), 0);
  EXPECT_TRUE(polls().empty());
  w.fthreadcheck->fchecketape = 0;
}

TEST_F(PollTest, NoNewPollOverAReplyNotTakenIn) {
  ASSERT_TRUE(service.command({{"cmd", "queue"}, {"to", "alice"}, {"from", "bob"}, {"text", "x"}}).value("ok", false));
  poll();
  const std::string reply = w.fthreadcheck->fcheckresult;
  ASSERT_NE(reply.find("<M>"), std::string::npos);
  // Counted once the first poll is over, so any later difference comes from the second tick.
  const size_t requests = requestcount("m1");
  const int64_t prepared = sequence();
  w.viecheck();
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  EXPECT_EQ(w.fthreadcheck->fcheckresult, reply);
  EXPECT_EQ(requestcount("m1"), requests);
  EXPECT_EQ(sequence(), prepared);
}

TEST_F(PollTest, FailoverOverTheMessageServers) {
  struct Case {
    std::string what;
    std::vector<std::string> refusing;  // servers answering with an error
    std::vector<size_t> requests;       // requests made to m1, m2, m3
    std::string reply;                  // "" : the normal accepted reply
  };
  // Servers are tried in order until one accepts: with m1 refusing, m2 gets a request and m3 none.
  // When all refuse, the error kept is the last one, from m3.
  const std::vector<Case> cases = {
      {"first accepts", {}, {1, 0, 0}, ""},
      {"first refuses", {"m1"}, {1, 1, 0}, ""},
      {"two refuse", {"m1", "m2"}, {1, 1, 1}, ""},
      {"all refuse", {"m1", "m2", "m3"}, {1, 1, 1}, "<ERR>4</ERR><ERRH>m3</ERRH>"},
  };
  for (const Case& c : cases) {
    service.command({{"cmd", "clear"}});
    service.command({{"cmd", "clearlogs"}});
    for (const char* server : {"m1", "m2", "m3"}) {
      service.command({{"cmd", "behave"}, {"server", server}, {"mode", "normal"}});
    }
    for (const std::string& s : c.refusing) {
      service.command({{"cmd", "behave"}, {"server", s}, {"mode", "refuse"}, {"code", "4"}, {"errh", s}});
    }
    poll();
    EXPECT_EQ(requestcount("m1"), c.requests[0]) << c.what;
    EXPECT_EQ(requestcount("m2"), c.requests[1]) << c.what;
    EXPECT_EQ(requestcount("m3"), c.requests[2]) << c.what;
    EXPECT_EQ(w.fthreadcheck->fcheckresult, c.reply.empty() ? "<ERR>0</ERR>" : c.reply) << c.what;
    w.vie();
  }
  // The number counts polls, not requests: the four cases make 1, 2, 3 and 3 requests, nine in
  // all, yet it ends at 4.
  EXPECT_EQ(sequence(), static_cast<int64_t>(cases.size()));
}

TEST_F(PollTest, NoServerSendsNothingAndStillEnds) {
  {
    semholder hold(w);
    w.fsemaphore->fnbser = 0;
  }
  poll();
  // The worker still reaches stage 10 with an empty result, so the poll does not stay under way
  // for ever, and its number is used up.
  EXPECT_EQ(w.fthreadcheck->fcheckresult, "");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(sequence(), 1);
}

TEST_F(PollTest, StoppingEndsAPollWaitingOnSilentServers) {
  w.fthreadcheck->ftimeout = std::chrono::seconds(120);
  for (const char* server : {"m1", "m2", "m3"}) {
    service.command({{"cmd", "behave"}, {"server", server}, {"mode", "silent"}});
  }
  w.viecheck();
  // Wait for the request to reach m1, so that the stop falls while the worker is waiting for an
  // answer and not before it has begun.
  ASSERT_TRUE(eventually([&] { return !service.requests("m1").empty(); }));
  // Unstopped, the three servers' silence would last six minutes.
  auto stopped = std::async(std::launch::async, [&] { w.stopworkers(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  stopped.get();
  // A stopped poll ends at the same stage as a finished one.
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 10);
  EXPECT_FALSE(w.fthreadcheck->running());
}

}  // namespace
