// The poll worker: the request is prepared on the main thread, posted on the worker's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "VeskWorker.h"

class Window1Core;

class threadcheck : public VeskWorker {
 public:
  explicit threadcheck(Window1Core& window);
  ~threadcheck() override;

  // 0 idle, 1 prepared (run pending or under way), 10 reply ready, 100 reply taken in.
  std::atomic<int64_t> fchecketape{0};
  // Copied for the current request; the main loop tells a reply of an older login by the id.
  std::string fconnexionid;
  // The connection attempt (the record's fattempt) the request was made under: a reply of a
  // session that ended since is dropped.
  int64_t fattempt = -1;
  int64_t fchecksequencenum = 0;
  std::string fpassword;
  std::string fpayload;
  // Last reply; read by the main thread only at stage 10.
  std::string fcheckresult;
  std::string fmessagetsend;
  std::chrono::milliseconds ftimeout{10000};

  void Event_Run() override;
  void initcreate() { fchecketape = 0; }
  // Main thread: copies from the record, builds and enciphers the poll block, stage 1.
  void checkifmessage();
  // Worker thread: posts to the message servers in turn.
  void checking();
  bool isbusy() const { return fchecketape.load() == 1; }

 private:
  Window1Core& fwindow;
};
