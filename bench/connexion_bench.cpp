// Whole connection attempts against the stand-in service on loopback: discovery, server time and
// login (one signature, one sealing, one decryption of the reply). Each attempt is split into the
// time spent waiting on requests, the runs of the three programs, the program bridge's own work
// around them (temporary files, environment) and the rest: the thread's own work (texts, digest,
// passwords, lock, HTTPS client objects, thread start and join). Prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakeWindow.h"
#include "VeskTestService.h"
#include "threadveskconnexion.h"

namespace {

using steady = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

// The real runner, timed per program.
class TimedRunner : public VeskProcessRunner {
 public:
  // Time spent in each program during the current attempt, keyed by bare file name; main empties
  // it before each round.
  std::map<std::string, ms> spent;
  VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                        const VeskEnvironment& env, std::chrono::milliseconds timeout) override {
    // The clock runs around the real runner's call alone, so the map's bookkeeping stays out of
    // the program's time.
    const auto t0 = steady::now();
    VeskProcessResult r = real.run(program, args, env, timeout);
    // The folder is dropped from the key so that main can look up "tolvenarsign" whatever the
    // path. Adding instead of assigning sums the runs if a program is started more than once in an
    // attempt.
    spent[std::filesystem::path(program).filename().string()] += steady::now() - t0;
    return r;
  }

 private:
  VeskPosixProcessRunner real;
};

}  // namespace

int main(int argc, char** argv) {
  // At least one round is counted: an argument of 0, or one that is not a number, gives 1. The
  // medians and the maximum at the end need a value to read.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  VeskTestService service(1);
  if (!service.ok()) {
    std::fprintf(stderr, "the stand-in service did not start\n");
    return 1;
  }
  TempDir root;
  FakeWindow w;
  const std::filesystem::path documents = root.path() / "Documents";
  std::filesystem::create_directories(documents);
  w.setupfolders(documents);
  w.ftolvenarexefilepath = service.makecomponents(root.path());
  w.ftempfolder = root.path() / "tmp";
  std::filesystem::create_directories(w.ftempfolder);
  w.fkeychain = std::make_unique<FakeKeyChain>();
  auto runner = std::make_unique<TimedRunner>();
  // Kept before the move below hands ownership to the window: the pointer stays valid only as long
  // as the window holds this runner.
  TimedRunner* timed = runner.get();
  w.frunner = std::move(runner);
  const nlohmann::json user = service.command({{"cmd", "makeuser"},
                                               {"identity", "dr.martin"},
                                               {"password", "MotDePasse2030"},
                                               {"keyfolder", w.fkeyfolder.string()}});
  if (!user.value("ok", false)) {
    std::fprintf(stderr, "makeuser: %s\n", user.dump().c_str());
    return 1;
  }
  {
    // The inner block ends the hold before the connection thread is started.
    semholder hold(w);
    w.fsemaphore->ftolmail = "dr.martin";
    w.fsemaphore->fcertpassword = "MotDePasse2030";
    w.fsemaphore->fuid = "02:00:00:00:00:01";
    w.fsemaphore->fcomputername = "poste-de-consultation.cabinet.example";
  }

  std::atomic<bool> testsite{false};
  threadveskconnexion thread(w, testsite, nullptr);
  thread.fdiscovery1 = service.url("d1") + "getvesk2.php";
  thread.fdiscovery2 = service.url("d2") + "getvesk2.php";
  thread.fcafile = service.cafile();

  std::vector<double> total, requests, sign, seal, decrypt, bridgework, rest;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms the caches and is not counted
    // Emptied only between attempts, when the previous thread has been joined and no run is adding
    // to it.
    timed->spent.clear();
    const auto t0 = steady::now();
    thread.initcreate();
    // Set back for every round, since a successful attempt leaves it at 100.
    thread.finitetape = 1;
    thread.Run();
    // The join falls inside the timed span, so the whole covers the thread from its start to its
    // end.
    thread.join();
    const ms whole = steady::now() - t0;
    // Only an attempt that reached 100 with exactly three requests is comparable; any other
    // outcome stops the bench instead of skewing the medians.
    if (thread.finitetape != 100 || thread.frequests != 3) {
      std::fprintf(stderr, "attempt ended in %lld after %lld requests\n",
                   static_cast<long long>(thread.finitetape.load()),
                   static_cast<long long>(thread.frequests));
      return 1;
    }
    if (r < 0) continue;
    const ms req = thread.frequesttime;
    // A program that did not run in this round gets a new entry of zero here.
    const ms s = timed->spent["tolvenarsign"], p = timed->spent["tolvenaraescryptpub"],
             d = timed->spent["tolvenaraes"];
    total.push_back(whole.count());
    requests.push_back(req.count());
    sign.push_back(s.count());
    seal.push_back(p.count());
    decrypt.push_back(d.count());
    const ms bridge = thread.fbridgetime;
    // The bridge's time includes the three runs, so they are taken off once here and not again
    // from the rest. With a whole of 50 ms, requests 20, bridge 25 and runs of 6, 7 and 8, the
    // bridge work is 4 and the rest 5.
    bridgework.push_back((bridge - s - p - d).count());
    rest.push_back((whole - req - bridge).count());
  }
  service.command({{"cmd", "clear"}});

  std::printf("%-44s %10s\n", "connection attempt (median of rounds)", "time");
  // Each line is the median of its own column, so the parts need not add up exactly to the whole.
  std::printf("%-44s %8.2fms\n", "whole attempt", median(total));
  std::printf("%-44s %8.2fms\n", "  3 requests (discovery, time, login)", median(requests));
  std::printf("%-44s %8.2fms\n", "  tolvenarsign (signature)", median(sign));
  std::printf("%-44s %8.2fms\n", "  tolvenaraescryptpub (sealing)", median(seal));
  std::printf("%-44s %8.2fms\n", "  tolvenaraes (reply decryption)", median(decrypt));
  std::printf("%-44s %8.2fms\n", "  bridge work around the three runs", median(bridgework));
  std::printf("%-44s %8.2fms\n", "  the rest", median(rest));
  std::printf("%-44s %8.2fms\n", "  the rest, slowest round",
              *std::max_element(rest.begin(), rest.end()));
  return 0;
}
