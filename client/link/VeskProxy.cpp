#include "VeskProxy.h"

#include <proxy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace veskproxy {

namespace {

// libproxy's factory, made once and never freed: a resolution left running by a stopped request
// may still use it while the program ends. Held by a plain global, so it stays reachable to the end.
std::mutex gfactorymutex;
pxProxyFactory* gfactory = nullptr;
// Making the factory loads libproxy's modules (and GLib, JavaScriptCore with them): local work,
// which the program's end waits for, since libraries that start loading while the exit handlers
// run may abort the process.
std::atomic<bool> gfactorytried{false};
std::atomic<int> glibproxyrunning{0};  // resolutions through libproxy not yet returned

pxProxyFactory* factory() {
  if (gfactory == nullptr) gfactory = px_proxy_factory_new();
  gfactorytried = true;
  return gfactory;
}

// At the program's end: while a resolution is left running and the factory is not made yet, it
// is waited for (within a bound, so that the quit stays prompt).
void waitforfactory() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (glibproxyrunning.load() > 0 && !gfactorytried.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class LibproxyResolver : public Resolver {
 public:
  LibproxyResolver() {
    // Registered after the handlers of the libraries already loaded, so it runs before them.
    static const bool registered = std::atexit(waitforfactory) == 0;
    (void)registered;
  }
  std::vector<std::string> proxiesfor(const std::string& url) override {
    std::lock_guard<std::mutex> lock(gfactorymutex);
    std::vector<std::string> out;
    if (factory() == nullptr) return out;
    char** list = px_proxy_factory_get_proxies(gfactory, url.c_str());
    for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) out.emplace_back(list[i]);
    if (list != nullptr) px_proxy_factory_free_proxies(list);
    return out;
  }
};

constexpr int kMaxInFlight = 8;
std::atomic<int> ginflight{0};

std::mutex gresolvermutex;
std::shared_ptr<Resolver> gresolver;

std::mutex glogmutex;
std::function<void(const std::string&)> glogger;
std::string glaststate;
bool ghaslast = false;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

std::shared_ptr<Resolver> resolver() {
  std::lock_guard<std::mutex> lock(gresolvermutex);
  if (!gresolver) gresolver = std::make_shared<LibproxyResolver>();
  return gresolver;
}

void setresolver(std::shared_ptr<Resolver> r) {
  std::lock_guard<std::mutex> lock(gresolvermutex);
  gresolver = std::move(r);
}

std::optional<std::vector<std::string>> resolve(const std::string& url,
                                                const std::atomic<bool>* stop,
                                                std::chrono::steady_clock::time_point deadline) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> proxies;
  };
  // Resolutions left running by stopped or overdue requests (a PAC server that never answers)
  // are not piled up without end: past a few, a request waits for none of its own.
  if (ginflight.load() >= kMaxInFlight) return std::nullopt;
  auto shared = std::make_shared<Shared>();
  std::shared_ptr<Resolver> r = resolver();
  // Counted before the thread starts, so that an exit coming at once waits for the factory.
  const bool libproxy = dynamic_cast<LibproxyResolver*>(r.get()) != nullptr;
  if (libproxy) glibproxyrunning.fetch_add(1);
  ginflight.fetch_add(1);
  std::thread([shared, url, r, libproxy] {
    std::vector<std::string> proxies = r->proxiesfor(url);
    if (libproxy) glibproxyrunning.fetch_sub(1);
    ginflight.fetch_sub(1);
    std::lock_guard<std::mutex> lock(shared->m);
    shared->proxies = std::move(proxies);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->m);
  for (;;) {
    if (shared->done) return std::move(shared->proxies);
    if (stop != nullptr && stop->load()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    shared->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

std::optional<std::string> choose(const std::vector<std::string>& proxies) {
  static constexpr std::string_view kKnown[] = {"http", "https", "socks4", "socks4a", "socks5",
                                                "socks5h"};
  if (proxies.empty()) return std::string();
  for (const std::string& p : proxies) {
    const size_t colon = p.find("://");
    if (colon == std::string::npos) continue;
    const std::string scheme = lower(std::string_view(p).substr(0, colon));
    if (scheme == "direct") return std::string();
    if (scheme == "socks") return "socks5h" + p.substr(colon);
    if (std::find(std::begin(kKnown), std::end(kKnown), scheme) != std::end(kKnown)) return p;
  }
  return std::nullopt;
}

std::string shown(const std::string& proxy) {
  const size_t colon = proxy.find("://");
  if (colon == std::string::npos) return "";
  const size_t start = colon + 3;
  const size_t end = std::min(proxy.find_first_of("/?#", start), proxy.size());
  std::string_view authority = std::string_view(proxy).substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return proxy.substr(0, start) + std::string(authority);
}

void note(const Outcome& o) {
  const std::string state =
      o.proxy + "\n" + (o.failure.empty() ? std::string("ok") : std::to_string(o.answer) + o.failure);
  std::string line;
  if (o.proxy.empty()) {
    line = "vesk: sans proxy, connexion directe vers " + o.target;
  } else if (o.failure.empty()) {
    line = "vesk: proxy " + o.proxy + " : tunnel vers " + o.target + " ouvert";
  } else if (o.answer != 0) {
    line = "vesk: proxy " + o.proxy + " : refus, réponse " + std::to_string(o.answer) +
           " au CONNECT vers " + o.target;
  } else {
    line = "vesk: proxy " + o.proxy + " : " + o.failure + " (vers " + o.target + ")";
  }
  {
    std::lock_guard<std::mutex> lock(glogmutex);
    if (ghaslast && state == glaststate) return;
    // A direct connection is worth a line only after a proxy was used.
    const bool quiet = o.proxy.empty() && !ghaslast;
    ghaslast = true;
    glaststate = state;
    if (quiet) return;
  }
  log(line);
}

void log(const std::string& line) {
  std::function<void(const std::string&)> logger;
  {
    std::lock_guard<std::mutex> lock(glogmutex);
    logger = glogger;
  }
  if (logger) {
    logger(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void setlogger(std::function<void(const std::string&)> logger) {
  std::lock_guard<std::mutex> lock(glogmutex);
  glogger = std::move(logger);
  ghaslast = false;
  glaststate.clear();
}

}  // namespace veskproxy
