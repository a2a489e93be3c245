#include "typconnexionsdata.h"

#include <thread>

void Window1Record::semlock() {
  // A few quick tries let a short holder finish; then wait without spinning.
  for (int i = 0; i < 64; ++i) {
    if (fsemaphore->TrySignal()) return;
    std::this_thread::yield();
  }
  fsemaphore->Signal();
}

void Window1Record::semunlock() { fsemaphore->Release(); }

Window1Record::messageservers Window1Record::copymessageservers() {
  semholder hold(*this);
  return {fsemaphore->fnbser, fsemaphore->fserveurs, fsemaphore->fdefaultargs};
}
