// The workstation's proxy for a request, found as the desktop's own programs find it (libproxy:
// the environment's https_proxy, http_proxy and no_proxy in either case, the desktop's proxy
// settings, a PAC file), and what the link says of it in the log.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veskproxy {

// Says which proxies serve a URL, in the order to try them: "scheme://[user:password@]host:port",
// or "direct://" for none.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::vector<std::string> proxiesfor(const std::string& url) = 0;
};

// The resolver in force: libproxy's, unless setresolver gave another (nullptr: libproxy's again).
std::shared_ptr<Resolver> resolver();
void setresolver(std::shared_ptr<Resolver> r);

// The least time a request gives the resolution of its proxy, whatever its own time-out: the
// request's time-out is a period without progress on its connection, counted once the proxy is
// chosen, and the first resolution loads libproxy's modules, local work that a busy machine slows.
inline constexpr std::chrono::seconds kResolveTime{10};

// The proxies for url, asked on a thread of their own (a PAC file may have to be fetched): none
// when the stop flag is seen or the deadline passes first, or while eight earlier resolutions
// still hang.
std::optional<std::vector<std::string>> resolve(const std::string& url,
                                                const std::atomic<bool>* stop,
                                                std::chrono::steady_clock::time_point deadline);

// The proxy to use, from a resolver's list: "" for a direct connection; the first entry of a
// scheme the link knows (http, https, socks4, socks4a, socks5, socks5h; "socks" is taken for
// socks5h), else none when the list names only proxies it cannot use.
std::optional<std::string> choose(const std::vector<std::string>& proxies);

// A proxy URL fit for the log and the screen: scheme, host and port, the user information left out.
std::string shown(const std::string& proxy);

// How a proxy served one connection.
struct Outcome {
  std::string proxy;       // as shown(); "" for a direct connection
  std::string target;      // "host:port" asked for
  long answer = 0;         // the proxy's answer to CONNECT (0 when none came)
  std::string failure;     // "" when the tunnel was made, else what went wrong
};

// Notes how the proxy served a connection; the log gets a line only when the proxy in use or its
// answer changes (a proxy refusing every poll says it once).
void note(const Outcome& o);

// Where the link's lines go: standard error by default (the session's journal).
void setlogger(std::function<void(const std::string&)> logger);
// One line to that log.
void log(const std::string& line);

}  // namespace veskproxy
