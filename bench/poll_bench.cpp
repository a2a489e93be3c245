// A poll intake of 1,000 messages of 200 characters from the stand-in service: the one-second
// tick that takes the reply in (one AES program run per message, records, acknowledgement files,
// unread marks, preference writes), timed beside the AES program's own run and one synced
// file write in the same folder. Prints the median of ROUNDS rounds (3 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FakeCore.h"
#include "FakeWindow.h"
#include "VeskTestService.h"
#include "threadcheck.h"
#include "threadveskconnexion.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kSenders = 10;

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Round {
  double intake = 0;   // the tick that takes the reply in, ms
  double aes = 0;      // one deciphering run of the AES program through the bridge, ms (median)
  double synced = 0;   // one synced small file written by the store, ms (median)
  bool ok = false;
};

Round round(VeskTestService& service, const std::string& text) {
  Round r;
  TempDir root;
  FakeCore w;
  w.documents = root.path() / "Documents";
  std::filesystem::create_directories(w.documents);
  w.setupfolders(w.documents);
  w.ftolvenarexefilepath = service.makecomponents(root.path());
  w.ftempfolder = root.path() / "tmp";
  std::filesystem::create_directories(w.ftempfolder);
  w.fcafile = service.cafile();
  w.frequesttimeout = std::chrono::seconds(120);
  w.createworkers();

  const auto session = service.command({{"cmd", "session"}, {"identity", "alice"}});
  if (!session.value("ok", false)) return r;
  {
    semholder hold(w);
    typconnexionsdata& c = *w.fsemaphore;
    c.ftolmail = "alice";
    c.fconnected = true;
    c.fconnexionid = session["id"];
    c.fpassword = session["pw"];
    c.fserveurs = {service.url("m1")};
    c.fnbser = 1;
    c.fdefaultargs = "?version=1&os=1&sv=2.0.7&sign=vksg";
  }
  w.fthreadveskconnexion->finitetape = 101;
  w.foldconnected = true;
  w.flastreconnexiontentative = static_cast<int64_t>(w.clock);

  for (int i = 0; i < kMessages; ++i) {
    const std::string from = "correspondant" + std::to_string(i % kSenders);
    if (!service.command({{"cmd", "queue"}, {"to", "alice"}, {"from", from}, {"text", text}}).value("ok", false)) {
      return r;
    }
  }
  w.viecheck();
  while (w.fthreadcheck->fchecketape.load() != 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (w.fthreadcheck->fcheckresult.find("<M>") == std::string::npos) return r;

  const auto t0 = steady::now();
  w.vie();
  r.intake = ms(steady::now() - t0);

  size_t stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(w.fconversationfolder)) {
    stored += e.path().extension() == ".vesk";
  }
  r.ok = stored == kMessages && w.fthreadcheck->fchecketape.load() == 100;

  // The AES program alone, as the intake runs it, on one of the messages.
  std::string password;
  {
    semholder hold(w);
    password = w.fsemaphore->fpassword;
  }
  const std::string cipher = w.aesutil("<DA>" + text + "</DA>", password, 0);
  std::vector<double> runs, syncs;
  for (int i = 0; i < 100; ++i) {
    const auto a = steady::now();
    w.aesutil(cipher, password, 1);
    runs.push_back(ms(steady::now() - a));
    const auto b = steady::now();
    Window1Store::writeFileContent(w.fconversationfolder, "bench.xml", std::string(200, 'x'), false);
    syncs.push_back(ms(steady::now() - b));
  }
  r.aes = median(runs);
  r.synced = median(syncs);
  w.stopworkers();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  VeskTestService service(1);
  if (!service.ok()) {
    std::fprintf(stderr, "the stand-in service did not start\n");
    return 1;
  }
  std::string text;
  for (int i = 0; text.size() < 200; ++i) text += "Bonjour, le patient de la chambre 12 va mieux. "[i % 48];

  std::vector<double> intakes, aes, synced;
  for (int i = 0; i < rounds; ++i) {
    const Round r = round(service, text);
    if (!r.ok) {
      std::fprintf(stderr, "round %d: the intake did not store the %d messages\n", i + 1, kMessages);
      return 1;
    }
    intakes.push_back(r.intake);
    aes.push_back(r.aes);
    synced.push_back(r.synced);
  }
  const double total = median(intakes);
  std::printf("poll intake of %d messages of 200 characters (median of %d rounds)\n", kMessages, rounds);
  std::printf("  whole intake          %10.1f ms   (limit 5000 ms: %s)\n", total, total <= 5000 ? "met" : "NOT met");
  std::printf("  per message           %10.2f ms\n", total / kMessages);
  std::printf("  AES program, one run  %10.2f ms   (%.0f %% of a message)\n", median(aes),
              100 * median(aes) / (total / kMessages));
  std::printf("  one synced file write %10.2f ms\n", median(synced));
  return total <= 5000 ? 0 : 2;
}
