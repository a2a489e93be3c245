// The acknowledgement worker: one batch of queued acknowledgements per run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "VeskWorker.h"

class Window1Core;

class threadack : public VeskWorker {
 public:
  explicit threadack(Window1Core& window);
  ~threadack() override;

  // Last reply; read by the main thread only at stage 10.
  std::string fresult;
  std::string fpayload;
  std::string fpassword;
  // 0 idle, 1 prepared (run pending or under way), 10 reply ready, 100 reply taken in.
  std::atomic<int64_t> fetape{0};
  std::string fconnexionid;
  // The connection attempt the batch was sent under: a reply of a session that ended since is
  // dropped.
  int64_t fattempt = -1;
  std::chrono::milliseconds ftimeout{5000};

  void Event_Run() override;
  // Main thread: enciphers the batch, stage 1.
  void preparepayload(const std::string& acks);
  bool isbusy() const { return fetape.load() == 1; }
  void initcreate() { fetape = 0; }
  void doack();

 private:
  Window1Core& fwindow;
};
