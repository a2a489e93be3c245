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
// A request returns the reply body when the reply is complete (its announced length reached, or
// with none announced the server's TLS close after its header block); on anything else (a
// time-out, a reply too slow or over its bound, cut or past kMaxReply, a refused connection, a
// failed handshake, a stop) it returns "", so nothing is ever taken from a reply that did not
// complete. Besides the time-out, every request must keep to the floor and the bound of
// veskrequest::Pace (VeskRequest.h). One object is used by one thread at a time; objects on
// different threads share nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "VeskRequest.h"

// How the last request of a client ended; only "complete" gives a reply.
enum class VeskHttpsEnd {
  none,       // no request yet
  complete,   // the body reached its announced length, or with none announced the server closed
              // the TLS session after the header block
  closed,     // the connection ended before the reply was complete
  cut,        // the body reached kMaxReply: the rest is not read
  timeout,    // no progress for the whole time-out, no proxy resolved within its bound, or the
              // client's deadline passed
  tooslow,    // under the pace's floor for a whole window
  overbound,  // past the pace's bound
  stopped,    // the stop flag was seen
  badurl,     // the URL was refused before any connection
  framing,    // the header block names a Transfer-Encoding, a framing this client does not read
  failed,     // connection, handshake, verification or transfer failed
};

// Whether the servers answer: every request of the clients given it notes its outcome when it
// ends (any thread). Its reader tells the time between the counts' changes (Window1Core::vie).
class VeskReach {
 public:
  // A complete reply came and reads as the service's (an ERR element, whatever its value).
  void answered() {
    fanswers.fetch_add(1);
    flastanswered = true;
  }
  // A request ended without one: refused, closed, cut, stalled, too slow, over its bound, timed
  // out, the proxy failing, or a complete reply that is not the service's.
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

  // Every later request notes its outcome there when it ends (none: nowhere). A stop or a URL
  // refused before any connection is neither an answer nor a failure.
  void setreach(VeskReach* reach);

  // The floor and the bound of later requests (veskrequest::Pace's defaults unless set).
  void setpace(const veskrequest::Pace& pace);

  // No request of this client runs past deadline, whatever progress it makes: a request under
  // way then returns "" (end timeout), and a later one sends nothing. For the requests
  // a user waits for, whose time-out must count from their start.
  void setdeadline(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> fimpl;
};
