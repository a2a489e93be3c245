// The connection thread: one attempt per start — discovery, then login.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "VeskWorker.h"
#include "Window1Store.h"

class VeskHttpsClient;
class VeskReach;

// The text pieces of discovery and login.
namespace veskconnexion {

// Entries of each kind that a discovery reply can give.
inline constexpr int64_t kMaxEntries = 10;
// Characters of one line of the host name's Base64.
inline constexpr size_t kBase64Line = 76;

// Base64 in lines of 76 characters, CR LF between lines (none after the last).
std::string base64lines(const std::string& bytes);
// MD5 digest as 32 upper-case hexadecimal digits ("" if the digest fails).
std::string md5hex(const std::string& text);
// A server time in SQL form: digits, "-" and ":" with exactly one blank.
bool isservertime(const std::string& value);
// A connection id fit to travel in clear: printable ASCII without "<", ">" or "&", not empty.
bool isconnectionid(const std::string& value);
// A base URL fit for a request line and a web view: not empty, no blank, control character,
// "<", ">" or double quote.
bool isbaseurl(const std::string& value);
// Local date and time as "yyyy-mm-dd hh:mm:ss".
std::string sqltime(const std::tm& t);

}  // namespace veskconnexion

class threadveskconnexion : public VeskWorker {
 public:
  // window: the record, its lock and the program bridge. testsite: raised when a discovery
  // reply names the test platform. stop: ends a request under way when it becomes true.
  threadveskconnexion(Window1Store& window, std::atomic<bool>& testsite,
                      const std::atomic<bool>* stop);
  ~threadveskconnexion() override;

  // 0 idle, 1 requested, 50 no message server, 60 login failed, 100 connected, 101 seen.
  std::atomic<int64_t> finitetape{0};

  // Stage 0 and the record's connection fields reset; called before every start.
  void initcreate();
  void initproperties();
  void Event_Run() override;
  void rechercheservdispo();
  bool setserveursdispos(const std::string& reply);
  void connexion();
  bool isbusy() const { return finitetape.load() == 1; }
  int64_t getnbserv();
  bool isconnected();
  void AppendLogFile(const std::string& text1, const std::string& text2);

  // Where discovery asks, which further certificates are trusted, and how long a request may
  // stay silent; set by the main window from the settings (tests shorten the time-out).
  std::string fdiscovery1;
  std::string fdiscovery2;
  std::string fcafile;
  std::chrono::milliseconds ftimeout{10000};
  // Where its requests note whether the servers answer (none: nowhere).
  VeskReach* freach = nullptr;
  // Makes one connection password ("" when the secure generator fails).
  std::function<std::string()> fgeneratepass = &Window1Store::generateaespass;

  // Time the last run spent waiting on its requests, their number, and the time it spent in the
  // program bridge (read after it returned; the benchmark splits an attempt with them).
  std::chrono::nanoseconds frequesttime{0};
  int64_t frequests = 0;
  std::chrono::nanoseconds fbridgetime{0};

 private:
  Window1Store& fwindow;
  std::atomic<bool>& ftestsite;
  const std::atomic<bool>* fstop;
  // The attempt this run belongs to (the record's fattempt when it started).
  int64_t fattempt = 0;
  // Set once a write-back found the attempt overtaken by a disconnect: the run then writes
  // nothing more and ends.
  bool fovertaken = false;

  // True while the record still holds this run's attempt number; the caller holds the lock.
  bool current();
  // The same, taking the lock: an overtaken run sends no further request.
  bool stillcurrent();
  // Sets the stage under the lock unless the attempt was overtaken.
  void finish(int64_t stage);
  std::string get(VeskHttpsClient& client, const std::string& url);
  std::string post(VeskHttpsClient& client, const std::string& url, const std::string& value);
  // Runs one call of the program bridge, its time added to fbridgetime.
  template <typename Call>
  std::string bridge(Call call) {
    const auto start = std::chrono::steady_clock::now();
    std::string result = call();
    fbridgetime += std::chrono::steady_clock::now() - start;
    return result;
  }
};
