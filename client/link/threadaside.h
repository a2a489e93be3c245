// The kept messages' worker: at start, reads every kept message and runs the AES program on
// those kept as they came, off the main thread; the main thread stores them (Window1Core::vie).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "VeskWorker.h"
#include "Window1Store.h"

class threadaside : public VeskWorker {
 public:
  // stop: raised at quit; the run then reads no further message.
  threadaside(Window1Store& store, const std::atomic<bool>& stop);
  ~threadaside() override;

  void Event_Run() override;
  // Main thread: the kept messages read since the last call, in name order.
  std::vector<VeskAsideKept> take();
  // The run has read every kept message and take has given them all.
  bool done();

 private:
  Window1Store& fstore;
  const std::atomic<bool>& fstop;
  std::mutex fmutex;
  std::vector<VeskAsideKept> fread;
  bool fended = false;
};
