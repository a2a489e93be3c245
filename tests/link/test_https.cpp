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
  // machine stretches the whole more than the gaps). The time-out alone is tried here: a floor
  // of a byte a second.
  const std::string body = "<ERR>0</ERR>" + std::string(300, 'x');
  behave({{"server", "m1"}, {"mode", "trickle"}, {"body", body}, {"delay_ms", 20}});
  client.setpace({.floorbytes = 1});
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
  EXPECT_EQ(limited.get(service.url("m1") + "veskcheck.php", 5s), "");
  EXPECT_EQ(limited.lastend(), VeskHttpsEnd::timeout);
  // Past the deadline, a request sends nothing.
  service.command({{"cmd", "clear"}});
  EXPECT_EQ(limited.post(service.url("m2") + "veskcheck.php", "payload", "x", 5s), "");
  EXPECT_EQ(limited.lastend(), VeskHttpsEnd::timeout);
  EXPECT_TRUE(service.requests("m2").empty());
}

TEST_F(Https, AServerThatClosesBeforeTheAnnouncedLengthGivesNothing) {
  for (int bytes : {0, 4, 9}) {
    behave({{"server", "m1"}, {"mode", "close"}, {"body", "0123456789"}, {"bytes", bytes}});
    EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "") << bytes;
    EXPECT_EQ(client.lastend(), VeskHttpsEnd::closed) << bytes;
  }
}

TEST_F(Https, ABodyWithoutAnnouncedLengthEndsAtTheServersTlsClose) {
  const std::string body = "<ERR>0</ERR>fin";
  behave({{"server", "m1"}, {"mode", "reply"}, {"body", body}, {"length", false}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), body);
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::complete);
  // The same bytes, then the connection closed without the TLS close: it may have been cut.
  behave({{"server", "m1"}, {"mode", "close"}, {"body", body}, {"bytes", body.size()}, {"length", false}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "");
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

TEST_F(Https, AReplyLargerThanTheLimitIsCutThereAndGivesNothing) {
  // 129 MiB: the client reads 128 MiB and keeps none of it.
  std::string chunk;
  for (int i = 0; i < 65536; ++i) chunk += "0123456789abcdef";
  behave({{"server", "m1"}, {"mode", "reply"}, {"body", chunk}, {"repeat", 129}});
  // A time-out and a floor a busy machine meets under a sanitizer, where copying so large a
  // reply may hold either side for seconds; short of the suite's guard.
  client.setpace({.floorbytes = 1, .floorwindow = 240s});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 240s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::cut);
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

// What a request gives and tells its reach, by how its reply ends: an answer only for a complete
// reply of the service's; a failure for anything else, an accepting start of a reply that never
// completes included; neither for a stop or a bad URL. The pace is scaled down to seconds.
TEST_F(Https, ARequestCountsAsAnsweredOnlyWhenItsReplyIsWholeAndTheServicesOwn) {
  const std::string accepting = "<ERR>0</ERR><SID>7</SID>";
  // The floor alone ends it: a bound far beyond a busy machine's connection and handshake.
  const veskrequest::Pace quick{.floorbytes = 1000, .floorwindow = 1s, .boundbase = 60s};
  // One header field added to the reply's block.
  auto field = [](const char* name, const char* value) {
    return nlohmann::json::array({nlohmann::json::array({name, value})});
  };
  struct Case {
    const char* what;
    nlohmann::json behaviour;
    veskrequest::Pace pace;
    VeskHttpsEnd end;
    std::string reply;  // what the request gives
    bool answered;
  };
  const Case cases[] = {
      {"a complete acceptance", {{"mode", "reply"}, {"body", accepting}}, {}, VeskHttpsEnd::complete,
       accepting, true},
      {"a complete refusal", {{"mode", "refuse"}, {"code", "4"}}, {}, VeskHttpsEnd::complete,
       "<ERR>4</ERR><ERRH></ERRH>", true},
      {"an error status with the service's body", {{"mode", "reply"}, {"body", accepting}, {"status", 503}},
       {}, VeskHttpsEnd::complete, accepting, true},
      {"no length, the TLS close after the body", {{"mode", "reply"}, {"body", accepting}, {"length", false}},
       {}, VeskHttpsEnd::complete, accepting, true},
      {"a complete page that is not the service's", {{"mode", "reply"}, {"body", "<html>proxy</html>"}},
       {}, VeskHttpsEnd::complete, "<html>proxy</html>", false},
      {"an empty body", {{"mode", "reply"}, {"body", ""}}, {}, VeskHttpsEnd::complete, "", false},
      {"cut right after its header block", {{"mode", "close"}, {"body", accepting}, {"bytes", 0}}, {},
       VeskHttpsEnd::closed, "", false},
      {"cut after an accepting start", {{"mode", "close"}, {"body", accepting}, {"bytes", 12}}, {},
       VeskHttpsEnd::closed, "", false},
      {"an accepting start, then a byte every 8 s",
       {{"mode", "drip"}, {"body", accepting + std::string(100, ' ')}, {"bytes", 12}, {"delay_ms", 8000}},
       quick, VeskHttpsEnd::tooslow, "", false},
      // Above the floor (100 bytes a second), under the bound's rate (5 kB/s): the bound (a
      // second, then the bytes at 5 kB/s) ends it within about 2 s, the floor's window not before 30 s.
      {"a reply at 1 kB/s", {{"mode", "slow"}, {"body", accepting + std::string(40000, ' ')}, {"rate", 1000}},
       {.floorbytes = 100, .floorwindow = 30s, .boundbase = 1s}, VeskHttpsEnd::overbound, "", false},
      {"its header block, then silence until the time-out",
       {{"mode", "drip"}, {"body", accepting}, {"bytes", 0}, {"delay_ms", 600000}}, {},
       VeskHttpsEnd::timeout, "", false},
      // A framing the client does not read (a proxy's or a front end's, ended by the TLS close):
      // no byte of it may pass for the body.
      {"a chunked reply", {{"mode", "chunked"}, {"body", accepting}}, {}, VeskHttpsEnd::framing, "", false},
      {"a chunked reply with a bad size", {{"mode", "chunked"}, {"body", accepting}, {"chunks", "badsize"}}, {},
       VeskHttpsEnd::framing, "", false},
      {"a chunked reply without its last chunk", {{"mode", "chunked"}, {"body", accepting}, {"chunks", "nolast"}},
       {}, VeskHttpsEnd::framing, "", false},
      {"another coding, its length announced",
       {{"mode", "reply"}, {"body", accepting}, {"headers", field("transfer-ENCODING", "gzip")}}, {},
       VeskHttpsEnd::framing, "", false},
      {"another coding, no length",
       {{"mode", "reply"}, {"body", accepting}, {"length", false}, {"headers", field("Transfer-Encoding", "identity")}},
       {}, VeskHttpsEnd::framing, "", false},
      {"the connection closed unanswered", nullptr, {}, VeskHttpsEnd::failed, "", false},
      {"an untrusted certificate", {{"mode", "tls"}, {"cert", "untrusted"}}, {}, VeskHttpsEnd::failed, "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VeskReach reach;
    VeskHttpsClient noted(nullptr, service.cafile());
    noted.setreach(&reach);
    noted.setpace(c.pace);
    // An earlier request's outcome the other way: this one's must be noted over it.
    if (c.answered) {
      reach.failed();
    } else {
      reach.answered();
    }
    const uint64_t before = reach.answers();
    if (c.behaviour.is_null()) {
      service.command({{"cmd", "outage"}, {"seconds", 600}});
    } else {
      nlohmann::json b = c.behaviour;
      b["server"] = "m1";
      behave(b);
    }
    EXPECT_EQ(noted.post(service.url("m1") + "vesksend.php", "payload", "x", 3s), c.reply);
    EXPECT_EQ(noted.lastend(), c.end);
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

// A large reply at the slow hospital link's 50 kB/s completes: the bound grows with the bytes
// carried. Scaled down: 600 kB (some 12 s) under a bound of 8 s plus the bytes at 10 kB/s; the
// base alone covers the connection and the handshake, however slow the machine.
TEST_F(Https, ALargeReplyAtASlowLinksRateArrivesWhole) {
  const std::string body = "<ERR>0</ERR>" + std::string(600000, 'x');
  behave({{"server", "m1"}, {"mode", "slow"}, {"body", body}, {"rate", 50000}});
  VeskReach reach;
  client.setreach(&reach);
  client.setpace({.floorbytes = 1000, .floorwindow = 3s, .boundbase = 8s, .boundbytes = 10000});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 10s), body);
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::complete);
  EXPECT_EQ(reach.answers(), 1u);
  // The stand-in notes the reply's end once its last byte is out, maybe after the client has it.
  auto held = [&] { return service.command({{"cmd", "held"}})["held"]; };
  ASSERT_TRUE(eventually([&] { return held().size() == 1 && held()[0].contains("end"); }));
  EXPECT_EQ(held()[0]["end"], "reply sent");
}
