// The HTTPS client against the stand-in service, over real TLS.
#include <atomic>
#include <functional>
#include <thread>

#include "LinkFixture.h"
#include "VeskHttps.h"
#include "VeskRequest.h"

using namespace std::chrono_literals;

namespace {

class Https : public ServiceTest {
 protected:
  VeskHttpsClient client{nullptr, service.cafile()};
};

TEST_F(Https, GetSendsExactlyTheRequestLineAndThreeHeaders) {
  reply("m1", "<SD>2026-12-14 10:00:00</SD>");
  const std::string base = service.url("m1");
  EXPECT_EQ(client.get(base + "veskgettime.php?data=0123456789", 5s),
            "<SD>2026-12-14 10:00:00</SD>");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::complete);
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(VeskTestService::raw(log[0]),
            "GET /veskgettime.php?data=0123456789 HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Accept-Language: en\r\n"
            "Host: " + hostport(base) + "\r\n"
            "\r\n");
  EXPECT_EQ(log[0]["path"], "/veskgettime.php");
  EXPECT_EQ(log[0]["query"], "data=0123456789");
}

TEST_F(Https, PostSendsContentTypeAndLengthAfterTheThreeHeaders) {
  reply("m2", "<ERR>0</ERR>");
  const std::string base = service.url("m2");
  EXPECT_EQ(client.post(base + "veskcheck.php?version=1&os=1&sv=2.0.7&sign=vksg", "payload",
                        "<ID>42</ID>", 5s),
            "<ERR>0</ERR>");
  const auto log = service.requests("m2");
  ASSERT_EQ(log.size(), 1u);
  const std::string body = "payload=%3CID%3E42%3C%2FID%3E";
  EXPECT_EQ(VeskTestService::raw(log[0]),
            "POST /veskcheck.php?version=1&os=1&sv=2.0.7&sign=vksg HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "Accept-Language: en\r\n"
            "Host: " + hostport(base) + "\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n"
            "Content-length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
}

TEST_F(Https, APostedValueArrivesEncodedTwice) {
  reply("m1", "<ERR>0</ERR>");
  const std::string value = "a%b+c&d e\r\nf\xC3\xA9t\xC3\xA9";
  client.post(service.url("m1") + "vesksend.php", "payload", veskrequest::urlcomponent(value), 5s);
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 1u);
  const std::string body = VeskTestService::body(log[0]);
  EXPECT_EQ(body, "payload=a%2525b%252Bc%2526d%2520e%250D%250Af%25C3%25A9t%25C3%25A9");
  // The service decodes the field twice and finds the text as written.
  EXPECT_EQ(formdecode(formdecode(body.substr(body.find('=') + 1))), value);
}

TEST_F(Https, TheSchemeIsNotLookedAtAndTheStatusIsNotEither) {
  behave({{"server", "m1"}, {"mode", "reply"}, {"body", "<ERR>0</ERR>corps"}, {"status", 500}});
  const std::string where = hostport(service.url("m1"));
  for (const std::string& url : {"http://" + where + "/x.php", "ftp://" + where + "/x.php",
                                where + "/x.php", "https://" + where}) {
    EXPECT_EQ(client.get(url, 5s), "<ERR>0</ERR>corps") << url;
  }
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["target"], "/");
}

TEST_F(Https, ABaseUrlWithoutItsSlashGluesTheEndpointToTheFolder) {
  reply("m1", "<ERR>0</ERR>");
  const std::string base = service.url("m1");
  client.get(base + "dossier" + "veskcheck.php", 5s);
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/dossierveskcheck.php");
}

TEST_F(Https, ATrickledReplyLongerThanTheTimeOutArrivesWhole) {
  // About 400 bytes, one every 20 ms: some 8 s in all, never 3 s without a byte (a loaded
  // machine stretches the whole more than the gaps).
  const std::string body = "<ERR>0</ERR>" + std::string(300, 'x');
  behave({{"server", "m1"}, {"mode", "trickle"}, {"body", body}, {"delay_ms", 20}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 3000ms), body);
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::complete);
}

TEST_F(Https, TheDeadlineEndsATrickledReplyWhateverItsProgress) {
  // A byte every 100 ms never lets the 5 s of silence pass; the whole reply would take some
  // 20 s. The deadline, one second away, counts from the start.
  const std::string body = "<ERR>0</ERR>" + std::string(140, 'x');
  behave({{"server", "m1"}, {"mode", "trickle"}, {"body", body}, {"delay_ms", 100}});
  VeskHttpsClient limited(nullptr, service.cafile());
  limited.setdeadline(std::chrono::steady_clock::now() + 1s);
  const std::string got = limited.get(service.url("m1") + "veskcheck.php", 5s);
  EXPECT_EQ(limited.lastend(), VeskHttpsEnd::timeout);
  EXPECT_LT(got.size(), body.size());
  // Past the deadline, a request sends nothing.
  service.command({{"cmd", "clear"}});
  EXPECT_EQ(limited.post(service.url("m2") + "veskcheck.php", "payload", "x", 5s), "");
  EXPECT_EQ(limited.lastend(), VeskHttpsEnd::timeout);
  EXPECT_TRUE(service.requests("m2").empty());
}

TEST_F(Https, AServerThatClosesEarlyGivesTheCutBody) {
  behave({{"server", "m1"}, {"mode", "close"}, {"body", "0123456789"}, {"bytes", 4}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "0123");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::closed);
  // Closed before any body byte: nothing.
  behave({{"server", "m1"}, {"mode", "close"}, {"body", "0123456789"}, {"bytes", 0}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "");
}

TEST_F(Https, ABodyWithoutAnnouncedLengthEndsAtTheClose) {
  behave({{"server", "m1"}, {"mode", "reply"}, {"body", "<ERR>0</ERR>fin"}, {"length", false}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "<ERR>0</ERR>fin");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::closed);
}

TEST_F(Https, ASilentServerGivesNothingAfterTheTimeOut) {
  behave({{"server", "m1"}, {"mode", "silent"}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 3s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::timeout);
  EXPECT_EQ(service.requests("m1").size(), 1u);
}

TEST_F(Https, UntrustedOrMisnamedCertificatesGiveNothingAndNoRequest) {
  const struct {
    std::string cert;
    bool trustca;
  } cases[] = {{"untrusted", true}, {"wrongname", true}, {"trusted", false}};
  for (const auto& c : cases) {
    behave({{"server", "m1"}, {"mode", "tls"}, {"cert", c.cert}});
    reply("m1", "<ERR>0</ERR>");
    VeskHttpsClient other(nullptr, c.trustca ? service.cafile() : "/nonexistent/ca.pem");
    EXPECT_EQ(other.post(service.url("m1") + "veskcheck.php", "payload", "x", 5s), "") << c.cert;
    EXPECT_EQ(other.lastend(), VeskHttpsEnd::failed) << c.cert;
    EXPECT_TRUE(service.requests("m1").empty()) << c.cert;
  }
  // Back to the trusted certificate: the same request goes through.
  behave({{"server", "m1"}, {"mode", "tls"}, {"cert", "trusted"}});
  EXPECT_EQ(client.post(service.url("m1") + "veskcheck.php", "payload", "x", 5s), "<ERR>0</ERR>");
}

TEST_F(Https, TheStopFlagEndsARequestStuckOnASilentServer) {
  behave({{"server", "m1"}, {"mode", "silent"}});
  std::atomic<bool> stop{false};
  VeskHttpsClient stoppable(&stop, service.cafile());
  std::thread owner([&] {
    // Once the service holds the request, the owner asks to stop.
    while (service.requests("m1").empty()) std::this_thread::sleep_for(10ms);
    stop = true;
  });
  // The time-out is far away: only the flag can end this request.
  EXPECT_EQ(stoppable.get(service.url("m1") + "veskcheck.php", 60s), "");
  owner.join();
  EXPECT_EQ(stoppable.lastend(), VeskHttpsEnd::stopped);
  // While the flag stands, nothing is sent.
  service.command({{"cmd", "clear"}});
  EXPECT_EQ(stoppable.post(service.url("m2") + "veskcheck.php", "payload", "x", 5s), "");
  EXPECT_EQ(stoppable.lastend(), VeskHttpsEnd::stopped);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Https, BadUrlsGiveNothingAndSendNothing) {
  const std::string where = hostport(service.url("m1"));
  const std::string bad[] = {
      "",
      "https://",
      "https:///veskcheck.php",
      "https://:" + where.substr(where.find(':') + 1) + "/veskcheck.php",
      "https://127.0.0.1:0/veskcheck.php",
      "https://127.0.0.1:65536/veskcheck.php",
      "https://127.0.0.1:99999999999999999999/veskcheck.php",
      "https://127.0.0.1:-1/veskcheck.php",
      "https://127.0.0.1:/veskcheck.php",
      "https://127.0.0.1:44x/veskcheck.php",
      "https://user@" + where + "/veskcheck.php",
      "https://" + where + std::string("/vesk\0check.php", 15),
      "https://" + where + "/veskcheck.php?a=1\r\nX-Injected: 1",
      "https://" + where + "/vesk check.php",
      "https://[::1/veskcheck.php",
  };
  for (const auto& url : bad) {
    EXPECT_EQ(client.get(url, 2s), "") << url;
    EXPECT_EQ(client.lastend(), VeskHttpsEnd::badurl) << url;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Https, AReplyLargerThanTheLimitIsCutThere) {
  // 129 MiB of a known pattern: the client keeps exactly the first 128 MiB.
  std::string chunk;
  for (int i = 0; i < 65536; ++i) chunk += "0123456789abcdef";
  behave({{"server", "m1"}, {"mode", "reply"}, {"body", chunk}, {"repeat", 129}});
  const std::string body = client.get(service.url("m1") + "veskcheck.php", 30s);
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::cut);
  ASSERT_EQ(body.size(), VeskHttpsClient::kMaxReply);
  EXPECT_EQ(body.compare(0, chunk.size(), chunk), 0);
  EXPECT_EQ(body.compare(body.size() - chunk.size(), chunk.size(), chunk), 0);
}

TEST(HttpsNoService, ARefusedConnectionGivesNothing) {
  int port = 0;
  {
    MuteListener gone;  // a port just freed: nothing listens there any more
    port = gone.port;
  }
  VeskHttpsClient client;
  EXPECT_EQ(client.get("https://127.0.0.1:" + std::to_string(port) + "/x", 5s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::failed);
}

TEST(HttpsNoService, AHandshakeThatNeverComesTimesOutOrStops) {
  MuteListener mute;
  ASSERT_GT(mute.port, 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(mute.port) + "/x";
  VeskHttpsClient client;
  EXPECT_EQ(client.get(url, 300ms), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::timeout);

  std::atomic<bool> stop{false};
  VeskHttpsClient stoppable(&stop);
  mute.drop();
  std::thread owner([&] {
    // Once the request waits on the listener, its owner asks to stop.
    EXPECT_TRUE(mute.pending());
    stop = true;
  });
  EXPECT_EQ(stoppable.get(url, 60s), "");
  owner.join();
  EXPECT_EQ(stoppable.lastend(), VeskHttpsEnd::stopped);
}

}  // namespace

// What the clients given a VeskReach note of each request: an answer once a reply's header
// block comes, whatever it says; a failure when none came; neither for a stop or a bad URL.
TEST_F(Https, EachRequestTellsTheReachWhetherTheServerAnswered) {
  struct Case {
    const char* what;
    std::function<void()> set;
    bool answered;
  };
  const Case cases[] = {
      {"a normal reply", [] {}, true},
      {"a refusal", [this] { behave({{"server", "m1"}, {"mode", "refuse"}}); }, true},
      {"a header and no body",
       [this] { behave({{"server", "m1"}, {"mode", "close"}, {"body", "<ERR>0</ERR>"}, {"bytes", 0}}); }, true},
      {"an error status", [this] { behave({{"server", "m1"}, {"mode", "reply"}, {"status", 503}}); }, true},
      {"the connection closed unanswered", [this] { service.command({{"cmd", "outage"}, {"seconds", 600}}); },
       false},
      {"an untrusted certificate", [this] { behave({{"server", "m1"}, {"mode", "tls"}, {"cert", "untrusted"}}); },
       false},
      {"silence until the time-out", [this] { behave({{"server", "m1"}, {"mode", "silent"}}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VeskReach reach;
    VeskHttpsClient noted(nullptr, service.cafile());
    noted.setreach(&reach);
    // An earlier request's outcome the other way: this one's must be noted over it.
    if (c.answered) {
      reach.failed();
    } else {
      reach.answered();
    }
    const uint64_t before = reach.answers();
    c.set();
    noted.post(service.url("m1") + "veskcheck.php", "payload", "x", 2s);
    EXPECT_EQ(reach.lastanswered(), c.answered);
    EXPECT_EQ(reach.answers(), before + (c.answered ? 1 : 0));
    service.command({{"cmd", "outage"}, {"seconds", 0}});
    behave({{"server", "m1"}, {"mode", "tls"}, {"cert", "trusted"}});
    behave({{"server", "m1"}, {"mode", "normal"}});
  }
  // A stop or a refused URL says nothing of the servers.
  VeskReach reach;
  std::atomic<bool> stop{true};
  VeskHttpsClient stopped(&stop, service.cafile());
  stopped.setreach(&reach);
  stopped.get(service.url("m1") + "veskcheck.php", 2s);
  client.setreach(&reach);
  client.get("https://[::1/veskcheck.php", 2s);
  EXPECT_TRUE(reach.lastanswered());
  EXPECT_EQ(reach.answers(), 0u);
}
