#include "VeskWorker.h"

// A derived worker joins in its own destructor, before its members go; this is the last guard.
VeskWorker::~VeskWorker() { join(); }

void VeskWorker::Run() {
  join();
  frunning = true;
  fthread = std::thread([this] {
    Event_Run();
    frunning = false;
  });
}

void VeskWorker::join() {
  if (fthread.joinable() && fthread.get_id() != std::this_thread::get_id()) fthread.join();
}
