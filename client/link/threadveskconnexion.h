// The connection thread: one attempt per start — discovery, then login.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "VeskWorker.h"

class Window1Store;

class threadveskconnexion : public VeskWorker {
 public:
  // window: the record, its lock and the program bridge. testsite: raised when a discovery
  // reply names the test platform. stop: ends a request under way when it becomes true.
  threadveskconnexion(Window1Store& window, std::atomic<bool>& testsite, const std::atomic<bool>* stop);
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

 private:
  Window1Store& fwindow;
  std::atomic<bool>& ftestsite;
  const std::atomic<bool>* fstop;
  // The attempt this run belongs to (the record's fattempt when it started).
  int64_t fattempt = 0;
};
