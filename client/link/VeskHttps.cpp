#include "VeskHttps.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "VeskHttpParse.h"
#include "VeskProxy.h"
#include "VeskRequest.h"
#include "VeskSettings.h"

namespace {

using namespace veskhttp;
using steady = std::chrono::steady_clock;

// The longest wait between two looks at the stop flag.
constexpr std::chrono::milliseconds kSlice{100};

void curlonce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Puts the client's own certificate store into each TLS context curl makes.
CURLcode setstore(CURL*, void* sslctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Whether the server ended its TLS session (its close_notify came), not only the connection: a
// reply without a length is whole only then.
bool tlsclosed(CURL* e) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return false;
  }
  return (SSL_get_shutdown(static_cast<SSL*>(info->internals)) & SSL_RECEIVED_SHUTDOWN) != 0;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

// One connection: the easy handle stays in its multi handle while curl_easy_send and
// curl_easy_recv use it, and both go when the request ends, closing the connection.
class Connection {
 public:
  Connection() : fmulti(curl_multi_init()), feasy(curl_easy_init()) {}
  ~Connection() {
    if (fadded) curl_multi_remove_handle(fmulti.get(), feasy.get());
    feasy.reset();
    fmulti.reset();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return fmulti && feasy; }
  CURL* easy() const { return feasy.get(); }
  CURLM* multi() const { return fmulti.get(); }
  bool add() {
    fadded = curl_multi_add_handle(fmulti.get(), feasy.get()) == CURLM_OK;
    return fadded;
  }

 private:
  std::unique_ptr<CURLM, MultiDeleter> fmulti;
  std::unique_ptr<CURL, EasyDeleter> feasy;
  bool fadded = false;
};

}  // namespace

struct VeskHttpsClient::Impl {
  const std::atomic<bool>* stop = nullptr;
  std::string cafile;
  std::unique_ptr<X509_STORE, StoreDeleter> store;
  bool storetried = false;
  // TLS sessions of this object's earlier connections, resumed by the next ones.
  std::unique_ptr<CURLSH, ShareDeleter> sessions;
  VeskHttpsEnd end = VeskHttpsEnd::none;
  VeskReach* reach = nullptr;
  // The latest moment any request may run to (setdeadline).
  std::optional<steady::time_point> overall;
  veskrequest::Pace pace;
  // The request under way: its start, the bytes it moved both ways, and the floor's window (none
  // while the request waits for its reply's first byte).
  steady::time_point started;
  uint64_t moved = 0;
  bool floorrunning = false;
  steady::time_point floorstart;
  uint64_t floorbytes = 0;

  bool stopped() const { return stop != nullptr && stop->load(); }

  // The end of an idle period starting now, brought forward to the client's deadline.
  steady::time_point idleend(std::chrono::milliseconds timeout) const {
    const steady::time_point t = steady::now() + timeout;
    return overall && *overall < t ? *overall : t;
  }
  bool overdue() const { return overall && steady::now() >= *overall; }

  void startfloor() {
    floorrunning = true;
    floorstart = steady::now();
    floorbytes = 0;
  }
  // Notes n bytes sent or received; a window that reached the floor gives way to the next one.
  void progress(size_t n) {
    moved += n;
    if (!floorrunning) return;
    floorbytes += n;
    if (floorbytes * 1000 >= uint64_t{pace.floorbytes} * static_cast<uint64_t>(pace.floorwindow.count())) {
      startfloor();
    }
  }
  // False (end set) once the request spent a whole window under the floor or passed its bound.
  bool paced() {
    const auto now = steady::now();
    if (floorrunning && now - floorstart >= pace.floorwindow) return finish(VeskHttpsEnd::tooslow);
    const auto carried = std::chrono::milliseconds(moved * 1000 / std::max<uint64_t>(pace.boundbytes, 1));
    if (now - started >= pace.boundbase + carried) return finish(VeskHttpsEnd::overbound);
    return true;
  }

  // The system's trusted certificates and the further file, made at the first request.
  X509_STORE* trust() {
    if (!storetried) {
      storetried = true;
      std::unique_ptr<X509_STORE, StoreDeleter> s(X509_STORE_new());
      if (s && X509_STORE_set_default_paths(s.get()) == 1) {
        // An unreadable file adds nothing: its servers then fail verification.
        if (!cafile.empty()) X509_STORE_load_file(s.get(), cafile.c_str());
        store = std::move(s);
      }
      // Leave no error of ours in the thread's queue for another OpenSSL user to find.
      ERR_clear_error();
    }
    return store.get();
  }

  // Waits up to one slice for events on the socket. False when the request must end: the stop
  // flag, the time-out, the pace or a failed wait (end set).
  bool wait(curl_socket_t sock, short events, steady::time_point deadline) {
    if (stopped()) return finish(VeskHttpsEnd::stopped);
    const auto now = steady::now();
    if (now >= deadline) return finish(VeskHttpsEnd::timeout);
    if (!paced()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd p{sock, events, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()) + 1);
    if (r < 0 && errno != EINTR) return finish(VeskHttpsEnd::failed);
    return true;
  }

  bool finish(VeskHttpsEnd e) {
    end = e;
    return false;
  }

  // Tells the proxy's log how the connection went through it (or around it).
  static void noteproxy(CURL* e, const std::string& proxy, const std::string& target,
                        std::string failure) {
    long answer = 0;
    if (!proxy.empty() && curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &answer) != CURLE_OK) {
      answer = 0;
    }
    // A tunnel that was made and a connection that failed after it are the server's affair.
    if (answer >= 200 && answer < 300) failure.clear();
    if (answer != 0 && !failure.empty()) failure = "refus";
    veskproxy::note({veskproxy::shown(proxy), target, answer, std::move(failure)});
  }

  // Connects, through the workstation's proxy when it has one for the server, and completes the
  // TLS handshake with verification.
  bool connect(Connection& c, const Target& t, std::chrono::milliseconds timeout) {
    X509_STORE* s = trust();
    if (!c.ready() || s == nullptr) return finish(VeskHttpsEnd::failed);
    CURL* e = c.easy();
    const std::string target = t.host + ":" + (t.port.empty() ? "443" : t.port);
    const std::string where = "https://" + target + "/";
    // The resolution has its own bound: the time-out counts from the proxy's choice.
    const std::optional<std::vector<std::string>> proxies = veskproxy::resolve(
        where, stop,
        idleend(std::max<std::chrono::milliseconds>(timeout, veskproxy::kResolveTime)));
    if (!proxies) return finish(stopped() ? VeskHttpsEnd::stopped : VeskHttpsEnd::timeout);
    const std::optional<std::string> proxy = veskproxy::choose(*proxies);
    if (!proxy) {
      // Only proxies the link cannot use: going around them would go around the site's rules.
      veskproxy::note({veskproxy::shown(proxies->front()), target, 0, "type de proxy non pris en charge"});
      return finish(VeskHttpsEnd::failed);
    }
    bool ok = curl_easy_setopt(e, CURLOPT_URL, where.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
              // The proxy found above, or none; curl reads no proxy setting of its own.
              curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOPROXY, "") == CURLE_OK &&
              // Through a proxy, a CONNECT tunnel: the TLS session is the client's with the server.
              curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, proxy->empty() ? 0L : 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              // curl loads no file of its own: the store below holds every trusted certificate.
              curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, setstore) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, s) == CURLE_OK &&
              (!sessions || curl_easy_setopt(e, CURLOPT_SHARE, sessions.get()) == CURLE_OK);
    // Without the store hook (another TLS library) nothing is sent: verification stays ours.
    if (!ok || !c.add()) return finish(VeskHttpsEnd::failed);

    auto deadline = idleend(timeout);
    bool tcp = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(c.multi(), &running) != CURLM_OK) return finish(VeskHttpsEnd::failed);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(c.multi(), &queued)) {
        if (m->msg == CURLMSG_DONE) {
          const CURLcode result = m->data.result;
          noteproxy(e, *proxy, target, result == CURLE_OK ? "" : curl_easy_strerror(result));
          if (result != CURLE_OK) return finish(VeskHttpsEnd::failed);
          return true;
        }
      }
      if (!tcp) {
        // The TCP connection is up: a change of state, so the idle time starts again.
        curl_off_t connected = 0;
        if (curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
            connected > 0) {
          tcp = true;
          deadline = idleend(timeout);
        }
      }
      if (stopped()) return finish(VeskHttpsEnd::stopped);
      const auto now = steady::now();
      if (now >= deadline) {
        if (!proxy->empty()) noteproxy(e, *proxy, target, "pas de réponse");
        return finish(VeskHttpsEnd::timeout);
      }
      if (!paced()) {
        if (!proxy->empty()) noteproxy(e, *proxy, target, "pas de réponse");
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (curl_multi_poll(c.multi(), nullptr, 0, static_cast<int>(std::min(left, kSlice).count()) + 1,
                          nullptr) != CURLM_OK) {
        return finish(VeskHttpsEnd::failed);
      }
    }
  }

  bool send(CURL* e, curl_socket_t sock, const std::string& bytes,
            std::chrono::milliseconds timeout) {
    auto deadline = idleend(timeout);
    startfloor();
    size_t done = 0;
    while (done < bytes.size()) {
      size_t n = 0;
      const CURLcode rc = curl_easy_send(e, bytes.data() + done, bytes.size() - done, &n);
      if (rc == CURLE_OK) {
        done += n;
        progress(n);
        if (n > 0) deadline = idleend(timeout);
        if (stopped()) return finish(VeskHttpsEnd::stopped);
        if (overdue()) return finish(VeskHttpsEnd::timeout);
        if (!paced()) return false;
      } else if (rc == CURLE_AGAIN) {
        if (!wait(sock, POLLOUT, deadline)) return false;
      } else {
        return finish(VeskHttpsEnd::failed);
      }
    }
    // The server's thinking until its first byte is the time-out's.
    floorrunning = false;
    return true;
  }

  // Reads the reply; returns its body so far (request keeps it only when complete).
  std::string receive(CURL* e, curl_socket_t sock, std::chrono::milliseconds timeout) {
    auto deadline = idleend(timeout);
    std::string head;  // the header block while it is incomplete
    std::string body;
    bool inbody = false;
    std::optional<size_t> length;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      size_t n = 0;
      const CURLcode rc = curl_easy_recv(e, buffer.data(), buffer.size(), &n);
      if (rc == CURLE_AGAIN) {
        if (!wait(sock, POLLIN, deadline)) break;
        continue;
      }
      if (rc != CURLE_OK || n == 0) {
        // With no length announced, the server's TLS close after the header block ends the
        // reply; a connection that breaks, or closes before the reply is whole or without its
        // TLS close, cuts it.
        end = rc == CURLE_OK && inbody && !length && tlsclosed(e) ? VeskHttpsEnd::complete
                                                                  : VeskHttpsEnd::closed;
        break;
      }
      // The floor counts again from the reply's first byte.
      if (!inbody && head.empty()) startfloor();
      progress(n);
      deadline = idleend(timeout);
      if (!inbody) {
        head.append(buffer.data(), n);
        const size_t h = headerend(head);
        if (h == std::string::npos) {
          if (head.size() > kMaxHeader) {
            end = VeskHttpsEnd::failed;
            break;
          }
          continue;
        }
        // A coded body (chunked or other) would be read as the body itself, its framing with it:
        // the reply is refused rather than decoded.
        if (hasfield(std::string_view(head).substr(0, h), "transfer-encoding")) {
          end = VeskHttpsEnd::framing;
          break;
        }
        inbody = true;
        length = contentlength(std::string_view(head).substr(0, h));
        body.assign(head, h);
        head.clear();
        head.shrink_to_fit();
      } else {
        body.append(buffer.data(), n);
      }
      if (length && body.size() >= *length) {
        body.resize(*length);
        end = VeskHttpsEnd::complete;
        break;
      }
      if (body.size() >= kMaxReply) {
        end = VeskHttpsEnd::cut;
        break;
      }
      if (stopped()) {
        end = VeskHttpsEnd::stopped;
        break;
      }
      if (overdue()) {
        end = VeskHttpsEnd::timeout;
        break;
      }
      if (!paced()) break;
    }
    return body;
  }

  // One request, and what it tells the reach once it has ended: an answer only for a complete
  // reply of the service's, a failure for anything else but a stop or a refused URL.
  std::string request(const char* method, const std::string& url, const std::string* body,
                      std::chrono::milliseconds timeout) {
    std::string reply = attempt(method, url, body, timeout);
    if (end != VeskHttpsEnd::complete) reply.clear();
    if (reach && end != VeskHttpsEnd::stopped && end != VeskHttpsEnd::badurl) {
      if (end == VeskHttpsEnd::complete && veskrequest::fromservice(reply)) {
        reach->answered();
      } else {
        reach->failed();
      }
    }
    return reply;
  }

  std::string attempt(const char* method, const std::string& url, const std::string* body,
                      std::chrono::milliseconds timeout) {
    end = VeskHttpsEnd::none;
    started = steady::now();
    moved = 0;
    floorrunning = false;
    if (stopped()) {
      end = VeskHttpsEnd::stopped;
      return "";
    }
    if (overdue()) {
      end = VeskHttpsEnd::timeout;
      return "";
    }
    const std::optional<Target> t = parseurl(url);
    if (!t) {
      end = VeskHttpsEnd::badurl;
      return "";
    }
    if (timeout.count() < 1) timeout = std::chrono::milliseconds(1);
    curlonce();
    if (!sessions) {
      sessions.reset(curl_share_init());
      if (sessions &&
          curl_share_setopt(sessions.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        sessions.reset();
      }
    }
    Connection c;
    if (!connect(c, *t, timeout)) return "";
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c.easy(), CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK ||
        sock == CURL_SOCKET_BAD) {
      end = VeskHttpsEnd::failed;
      return "";
    }
    if (!send(c.easy(), sock, requestbytes(method, *t, body), timeout)) return "";
    return receive(c.easy(), sock, timeout);
  }
};

VeskHttpsClient::VeskHttpsClient(const std::atomic<bool>* stop, std::string cafile)
    : fimpl(std::make_unique<Impl>()) {
  fimpl->stop = stop;
  fimpl->cafile = cafile.empty() ? vesksettings::settings().cafile : std::move(cafile);
}

VeskHttpsClient::~VeskHttpsClient() = default;

std::string VeskHttpsClient::get(const std::string& url, std::chrono::milliseconds timeout) {
  return fimpl->request("GET", url, nullptr, timeout);
}

std::string VeskHttpsClient::post(const std::string& url, const std::string& field,
                                  const std::string& value, std::chrono::milliseconds timeout) {
  const std::string body = veskrequest::formencode(field) + "=" + veskrequest::formencode(value);
  return fimpl->request("POST", url, &body, timeout);
}

VeskHttpsEnd VeskHttpsClient::lastend() const { return fimpl->end; }

void VeskHttpsClient::setreach(VeskReach* reach) { fimpl->reach = reach; }

void VeskHttpsClient::setpace(const veskrequest::Pace& pace) { fimpl->pace = pace; }

void VeskHttpsClient::setdeadline(std::chrono::steady_clock::time_point deadline) {
  fimpl->overall = deadline;
}
