// The HTTPS client through the workstation's proxy: a real squid on loopback, which alone knows
// the service's name "vesk-service.test".
#include <glob.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "EnvVar.h"
#include "LinkFixture.h"
#include "VeskHttpParse.h"
#include "VeskHttps.h"
#include "VeskProxy.h"
#include "VeskTestProxy.h"

using namespace std::chrono_literals;

namespace {

constexpr char kName[] = "vesk-service.test";
constexpr char kUser[] = "infirmerie";
constexpr char kPassword[] = "Pr0xy-s3cret";

// The proxy settings of the environment, all unset for a test; each test sets its own.
class ProxyEnvironment {
 protected:
  EnvVar f1{"http_proxy", std::nullopt}, f2{"https_proxy", std::nullopt},
      f3{"HTTP_PROXY", std::nullopt}, f4{"HTTPS_PROXY", std::nullopt},
      f5{"no_proxy", std::nullopt}, f6{"NO_PROXY", std::nullopt}, f7{"all_proxy", std::nullopt},
      f8{"DESKTOP_SESSION", std::nullopt}, f9{"GNOME_DESKTOP_SESSION_ID", std::nullopt},
      f10{"XDG_CURRENT_DESKTOP", std::nullopt};
};

class Proxied : public ::testing::Test, protected ProxyEnvironment {
 protected:
  void SetUp() override {
    VESK_REQUIRE_SQUID();
    ASSERT_TRUE(service.ok()) << "the stand-in service did not start";
    veskproxy::setlogger([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(flogmutex);
      flog.push_back(line);
    });
  }
  void TearDown() override {
    veskproxy::setresolver(nullptr);
    veskproxy::setlogger(nullptr);
  }

  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> hold(flogmutex);
    return flog;
  }
  std::string target(const std::string& server) { return hostport(service.url(server)); }
  void reply(const std::string& server, const std::string& body) {
    const nlohmann::json answer = service.command(
        {{"cmd", "behave"}, {"server", server}, {"mode", "reply"}, {"body", body}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  }

  VeskTestService service{3, kName};
  VeskHttpsClient client{nullptr, service.cafile()};

 private:
  std::mutex flogmutex;
  std::vector<std::string> flog;
};

TEST_F(Proxied, TheServiceNameResolvesOnlyAtTheProxy) {
  ASSERT_EQ(service.url("m1").rfind(std::string("https://") + kName + ":", 0), 0u);
  // Without a proxy the client cannot even find the server.
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php", 5s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::failed);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(logged().empty()) << logged()[0];
}

TEST_F(Proxied, AnOpenProxyTunnelsTheRequestUnchanged) {
  VeskTestProxy proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  EnvVar set("https_proxy", proxy.url());
  reply("m1", "<SD>2026-12-14 10:00:00</SD>");
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php?data=1", 5s),
            "<SD>2026-12-14 10:00:00</SD>");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::complete);
  const auto log = service.requests("m1");
  ASSERT_EQ(log.size(), 1u);
  // The very bytes of a direct request: the proxy saw only a tunnel.
  const auto t = veskhttp::parseurl(service.url("m1") + "veskgettime.php?data=1");
  ASSERT_TRUE(t);
  EXPECT_EQ(VeskTestService::raw(log[0]), veskhttp::requestbytes("GET", *t, nullptr));
  EXPECT_EQ(proxy.connects(1), std::vector<std::string>{"CONNECT " + target("m1") + " 200 -"});
  EXPECT_EQ(logged(), std::vector<std::string>{"vesk: proxy " + proxy.url() + " : tunnel vers " +
                                               target("m1") + " ouvert"});
}

TEST_F(Proxied, TheUppercaseVariablesAndHttpProxyServeToo) {
  VeskTestProxy proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  for (const char* variable : {"HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(variable);
    EnvVar set(variable, proxy.url());
    reply("m2", "<ERR>0</ERR>");
    EXPECT_EQ(client.post(service.url("m2") + "veskcheck.php", "payload", "x", 5s), "<ERR>0</ERR>");
  }
  EXPECT_EQ(proxy.connects(3).size(), 3u);
}

TEST_F(Proxied, NoProxyNamesTheServersThatGoDirect) {
  VeskTestProxy proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  EnvVar set("https_proxy", proxy.url());
  EnvVar around("no_proxy", ".test");
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php", 5s), "");
  EXPECT_TRUE(proxy.connects().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Proxied, BasicAuthenticationWithTheCredentialsOfTheProxyUrl) {
  VeskTestProxy proxy(VeskTestProxy::Mode::auth, kUser, kPassword);
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  EnvVar set("https_proxy", proxy.url(kUser, kPassword));
  reply("m1", "<ERR>0</ERR>");
  EXPECT_EQ(client.post(service.url("m1") + "vesksend.php", "payload", "x", 5s), "<ERR>0</ERR>");
  EXPECT_EQ(proxy.connects(1),
            std::vector<std::string>{"CONNECT " + target("m1") + " 200 " + kUser});
  // The log names the proxy without its credentials.
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0], "vesk: proxy " + proxy.url() + " : tunnel vers " + target("m1") + " ouvert");
}

// A proxy that refuses: one CONNECT per request, the request fails as a server that refuses
// does, and the log says which proxy answered what, without the password.
struct Refusal {
  const char* name;
  VeskTestProxy::Mode mode;
  const char* user;      // in the proxy's URL ("" none)
  const char* password;  // in the proxy's URL
  const char* answer;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class ProxyRefuses : public Proxied, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProxyRefuses, TheRequestFailsAndTheLogSaysWhatTheProxyAnswered) {
  const Refusal& c = GetParam();
  VeskTestProxy proxy(c.mode, kUser, kPassword);
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  EnvVar set("https_proxy", proxy.url(c.user, c.password));
  // A refusing proxy is no server's answer: the status line counts it as none.
  VeskReach reach;
  client.setreach(&reach);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.post(service.url("m1") + "veskcheck.php", "payload", "x", 5s), "");
    EXPECT_EQ(client.lastend(), VeskHttpsEnd::failed);
  }
  EXPECT_FALSE(reach.lastanswered());
  EXPECT_EQ(reach.answers(), 0u);
  EXPECT_TRUE(service.requests().empty());
  const std::string seen = std::string(" ") + c.answer + " " + (*c.user ? c.user : "-");
  EXPECT_EQ(proxy.connects(3), std::vector<std::string>(3, "CONNECT " + target("m1") + seen));
  // Said once for the three requests.
  EXPECT_EQ(logged(), std::vector<std::string>{"vesk: proxy " + proxy.url() + " : refus, réponse " +
                                               c.answer + " au CONNECT vers " + target("m1")});
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, ProxyRefuses,
    ::testing::Values(Refusal{"NoCredentials", VeskTestProxy::Mode::auth, "", "", "407"},
                      Refusal{"WrongPassword", VeskTestProxy::Mode::auth, kUser, "faux-mot", "407"},
                      Refusal{"UnknownUser", VeskTestProxy::Mode::auth, "inconnu", kPassword, "407"},
                      Refusal{"Forbidden", VeskTestProxy::Mode::deny, "", "", "403"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Proxied, AProxyThatCannotBeReachedIsAServerThatCannotBeReached) {
  // A port where nothing listens: bound, then closed.
  int port = 0;
  {
    MuteListener gone;
    port = gone.port;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  EnvVar set("https_proxy", url);
  VeskReach reach;
  client.setreach(&reach);
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php", 5s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::failed);
  EXPECT_FALSE(reach.lastanswered());
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].rfind("vesk: proxy " + url + " : ", 0), 0u) << logged()[0];
  EXPECT_NE(logged()[0].find("(vers " + target("m1") + ")"), std::string::npos) << logged()[0];
}

// A resolver that answers only once released, as a PAC file on a server that does not answer.
class StuckResolver : public veskproxy::Resolver {
 public:
  explicit StuckResolver(std::vector<std::string> answer = {"direct://"})
      : fanswer(std::move(answer)) {}
  std::vector<std::string> proxiesfor(const std::string&) override {
    std::unique_lock<std::mutex> lock(fmutex);
    ++fasked;
    fcv.notify_all();
    fcv.wait(lock, [this] { return freleased; });
    return fanswer;
  }
  void release() {
    std::lock_guard<std::mutex> lock(fmutex);
    freleased = true;
    fcv.notify_all();
  }
  bool asked() {
    std::unique_lock<std::mutex> lock(fmutex);
    return fcv.wait_for(lock, 30s, [this] { return fasked > 0; });
  }

 private:
  const std::vector<std::string> fanswer;
  std::mutex fmutex;
  std::condition_variable fcv;
  int fasked = 0;
  bool freleased = false;
};

TEST_F(Proxied, AProxyThatNeverAnswersTimesOutAndTheStopEndsTheWait) {
  MuteListener mute;
  // The resolution names the mute proxy only well after the request's time-out, had it counted
  // from the request's start: it counts from the proxy's choice.
  const std::string proxy =
      "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(mute.port);
  auto held = std::make_shared<StuckResolver>(std::vector<std::string>{proxy});
  veskproxy::setresolver(held);
  std::thread resolution([&] {
    held->asked();
    std::this_thread::sleep_for(1s);
    held->release();
  });
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php", 300ms), "");
  resolution.join();
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::timeout);
  EXPECT_EQ(logged(), std::vector<std::string>{"vesk: proxy http://127.0.0.1:" +
                                               std::to_string(mute.port) + " : pas de réponse (vers " +
                                               target("m1") + ")"});

  std::atomic<bool> stop{false};
  VeskHttpsClient stoppable(&stop, service.cafile());
  mute.drop();
  std::thread stopper([&] {
    // Once the request waits on the proxy, its owner asks to stop.
    EXPECT_TRUE(mute.pending());
    stop = true;
  });
  EXPECT_EQ(stoppable.get(service.url("m1") + "veskgettime.php", 3600s), "");
  stopper.join();
  EXPECT_EQ(stoppable.lastend(), VeskHttpsEnd::stopped);
}

TEST_F(Proxied, AResolutionThatHangsEndsWithTheStopOrTheTimeOut) {
  auto stuck = std::make_shared<StuckResolver>();
  veskproxy::setresolver(stuck);
  // The resolution's own bound (kResolveTime), not the request's shorter time-out, ends the wait.
  EXPECT_EQ(client.get(service.url("m1") + "veskgettime.php", 200ms), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::timeout);

  std::atomic<bool> stop{false};
  VeskHttpsClient stoppable(&stop, service.cafile());
  std::thread stopper([&] {
    stuck->asked();
    stop = true;
  });
  EXPECT_EQ(stoppable.get(service.url("m1") + "veskgettime.php", 3600s), "");
  stopper.join();
  EXPECT_EQ(stoppable.lastend(), VeskHttpsEnd::stopped);
  stuck->release();
  EXPECT_TRUE(service.requests().empty());
}

// What the link takes from a resolver's list.
TEST(ProxyChoice, TheFirstUsableEntryCounts) {
  struct Case {
    std::vector<std::string> list;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{}, ""},
      {{"direct://"}, ""},
      {{"http://p:3128", "direct://"}, "http://p:3128"},
      {{"HTTP://u:p@p:3128"}, "HTTP://u:p@p:3128"},
      {{"direct://", "http://p:3128"}, ""},
      {{"ftp://p:21", "socks://s:1080"}, "socks5h://s:1080"},
      {{"socks5://s:1080"}, "socks5://s:1080"},
      {{"https://p:443"}, "https://p:443"},
      {{"wpad://", "pac+http://x/p.pac"}, std::nullopt},
      {{"nonsense"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.empty() ? "(empty)" : c.list.front());
    EXPECT_EQ(veskproxy::choose(c.list), c.chosen);
  }
}

TEST(ProxyChoice, TheShownUrlKeepsNoCredentials) {
  EXPECT_EQ(veskproxy::shown("http://u:p%40ss@proxy.example:3128"), "http://proxy.example:3128");
  EXPECT_EQ(veskproxy::shown("http://a@b:c@proxy.example:3128/"), "http://proxy.example:3128");
  EXPECT_EQ(veskproxy::shown("http://proxy.example:3128/x?y"), "http://proxy.example:3128");
  EXPECT_EQ(veskproxy::shown("http://[::1]:3128"), "http://[::1]:3128");
  EXPECT_EQ(veskproxy::shown(""), "");
}


// Whether one of libproxy's modules is loaded in this process.
bool libproxymoduleloaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               const char* name = info->dlpi_name;
               return name != nullptr && std::strstr(name, "/libproxy/") != nullptr &&
                              std::strstr(name, "/modules/") != nullptr
                          ? 1
                          : 0;
             },
             nullptr) != 0;
}

// Registered before the first resolution, so it runs after the link's own exit handler.
void exitunlessmodulesloaded() {
  if (!libproxymoduleloaded()) _exit(3);
}

// A program that ends while its first resolution is still loading libproxy's modules waits for
// them before the other exit handlers run: a library loading while they run may abort the
// process.
TEST(ProxyEnd, AnExitDuringTheFirstResolutionWaitsForLibproxysModules) {
  glob_t found{};
  const bool modules = glob("/usr/lib/*/libproxy/*/modules/*.so", 0, nullptr, &found) == 0;
  globfree(&found);
  if (!modules) GTEST_SKIP() << "this libproxy loads no modules of its own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exitunlessmodulesloaded);
        std::atomic<bool> stop{true};
        veskproxy::resolve("https://vesk-service.test/", &stop,
                           std::chrono::steady_clock::now() + 10s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
