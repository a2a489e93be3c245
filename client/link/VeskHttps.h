// HTTPS client of the link to the service: one object per operation, reused for all its requests.
//
// Each request opens its own TLS connection (port 443 unless the URL names one; the URL's scheme
// is not looked at), writes the request bytes itself (HTTP/1.0, "Accept", "Accept-Language",
// "Host", for a POST the content type and length, no user-agent) and reads the reply: the header
// block up to its first empty line, then the body up to its announced length or the close. The
// HTTP status is not looked at. Certificates and host names are always verified, against the
// system's trusted certificates plus an optional PEM file. The connection goes through the
// workstation's proxy for the server when it has one (VeskProxy.h), by a CONNECT tunnel whose
// TLS session is the client's own with the server; the proxy's state changes go to the log
// (VeskProxy.h), nothing else is logged or shown.
//
// A request returns the reply body; on a time-out, a refused connection, a failed handshake, a
// stop or any other failure, the part of the body received so far ("" when none). One object is
// used by one thread at a time; objects on different threads share nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// How the last request of a client ended.
enum class VeskHttpsEnd {
  none,       // no request yet
  complete,   // the body reached its announced length
  closed,     // the server closed the connection (the body is what came before)
  cut,        // the body reached kMaxReply and was cut there
  timeout,    // no progress for the whole time-out, no proxy resolved within its bound, or the
              // client's deadline passed
  stopped,    // the stop flag was seen
  badurl,     // the URL was refused before any connection
  failed,     // connection, handshake, verification or transfer failed
};

// Whether the servers answer: every request of the clients given it notes its outcome (any
// thread). Its reader tells the time between the counts' changes (Window1Core::vie).
class VeskReach {
 public:
  // A reply's header block came, whatever the reply says.
  void answered() {
    fanswers.fetch_add(1);
    flastanswered = true;
  }
  // A request ended without one: refused, closed or cut before it, timed out, the proxy failing.
  void failed() { flastanswered = false; }
  uint64_t answers() const { return fanswers.load(); }
  // The last request that ended got an answer (true before any).
  bool lastanswered() const { return flastanswered.load(); }

 private:
  std::atomic<uint64_t> fanswers{0};
  std::atomic<bool> flastanswered{true};
};

class VeskHttpsClient {
 public:
  // Largest reply body kept; a longer body is cut here and the rest is not read. The largest
  // reply the service can rightly send is a poll carrying photographs: a picture travels in
  // Base64 inside the message, which is enciphered and Base64-encoded again (about 1.8 times its
  // size). 128 MiB holds some 70 MiB of photographs in one poll, far beyond what the service
  // hands out at once, while a hostile or broken server cannot make the client hold more.
  static constexpr size_t kMaxReply = size_t{128} << 20;
  // Largest header block; a server that sends more without an empty line gives "".
  static constexpr size_t kMaxHeader = size_t{64} << 10;

  // stop: when *stop becomes true, a request under way returns within 200 ms (and a request
  // started while it is true sends nothing). cafile: a PEM file of further trusted certificates
  // added to the system's ("" = the VESK_CA_FILE setting).
  explicit VeskHttpsClient(const std::atomic<bool>* stop = nullptr, std::string cafile = "");
  ~VeskHttpsClient();
  VeskHttpsClient(const VeskHttpsClient&) = delete;
  VeskHttpsClient& operator=(const VeskHttpsClient&) = delete;

  // timeout: the longest period without progress (bytes sent or received, connection made),
  // counted once the proxy is chosen; the proxy's resolution gets the longer of it and
  // veskproxy::kResolveTime. Both end earlier at the stop flag and the client's deadline.
  std::string get(const std::string& url, std::chrono::milliseconds timeout);
  // One form field; value already URL-component encoded by the caller; the client form-encodes
  // key and value once more (veskrequest::formencode).
  std::string post(const std::string& url, const std::string& field, const std::string& value,
                   std::chrono::milliseconds timeout);

  VeskHttpsEnd lastend() const;

  // Every later request notes its outcome there (none: nowhere). A stop or a URL refused before
  // any connection is neither an answer nor a failure.
  void setreach(VeskReach* reach);

  // No request of this client runs past deadline, whatever progress it makes: a request under
  // way then returns what it has (end timeout), and a later one sends nothing. For the requests
  // a user waits for, whose time-out must count from their start.
  void setdeadline(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> fimpl;
};
