#include "threadaside.h"

#include <utility>

threadaside::threadaside(Window1Store& store, const std::atomic<bool>& stop) : fstore(store), fstop(stop) {}
threadaside::~threadaside() {
  join();
  // What the quit left untaken holds passwords and clear texts.
  for (VeskAsideKept& kept : fread) {
    VeskWipe(kept.password);
    VeskWipe(kept.deciphered.content);
  }
}

void threadaside::Event_Run() {
  for (const std::string& name : fstore.asidenames()) {
    if (fstop.load()) break;
    VeskAsideKept kept = fstore.readaside(name);
    // A run the quit ended says nothing of the message: it stays for the next start.
    if (kept.deciphered.run.stopped) break;
    std::lock_guard<std::mutex> lock(fmutex);
    fread.push_back(std::move(kept));
  }
  std::lock_guard<std::mutex> lock(fmutex);
  fended = true;
}

std::vector<VeskAsideKept> threadaside::take() {
  std::lock_guard<std::mutex> lock(fmutex);
  return std::exchange(fread, {});
}

bool threadaside::done() {
  std::lock_guard<std::mutex> lock(fmutex);
  return fended && fread.empty();
}
