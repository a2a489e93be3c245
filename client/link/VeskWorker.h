// A worker thread: one run per request, on a thread of its own that is joined before the next.
#pragma once

#include <atomic>
#include <thread>

class VeskWorker {
 public:
  VeskWorker() = default;
  virtual ~VeskWorker();
  VeskWorker(const VeskWorker&) = delete;
  VeskWorker& operator=(const VeskWorker&) = delete;

  // Waits for the previous run to return, then runs Event_Run on a new thread.
  void Run();
  // Waits for the run under way, if any, to return.
  void join();
  // True from Run until the run's body has returned (Run would then wait for it).
  bool running() const { return frunning.load(); }

  // The thread's body; every worker's body does nothing unless its stage asks for a run.
  virtual void Event_Run() = 0;

 private:
  std::thread fthread;
  std::atomic<bool> frunning{false};
};
