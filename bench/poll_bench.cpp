// A poll intake of 1,000 messages of 200 characters from the stand-in service: the one-second
// tick that takes the reply in (one AES program run per message, records, acknowledgement files,
// unread marks, preference writes), timed beside the AES program's own run and one synced
// file write in the same folder, and held to them: the time per message at most kIntakeLimit times
// one AES run plus one synced write, all measured in the same round. Prints the median of ROUNDS
// rounds (3 by default).
// Then a reply of 10,000 messages taken in as the window takes it, in slices with the event loop
// turning between them: the longest time between two turns (the longest slice) and the whole.
// With VESK_BENCH_PROGRAMS set to a folder (ending with "/") holding other builds of the three
// programs, the 1,000 messages alone are taken in with those programs. A missed limit or target is
// marked "NOT met" and the program still ends with 0; 1 is a failure.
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
constexpr int kLongReply = 10000;
constexpr double kTurnTarget = 200;  // ms between two turns of the event loop
// A message's share of the intake against one AES program run and one synced record write. A
// message costs one run and two synced writes (its record, its acknowledgement file) and the
// intake's own work: at most twice the pair holds while that work stays under one run.
constexpr double kIntakeLimit = 2.00;
constexpr int kSenders = 10;

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Round {
  double intake = 0;   // the tick that takes the reply in, ms
  double aes = 0;      // one deciphering run of the AES program through the bridge, ms (median)
  double synced = 0;   // one synced small file written by the store, ms (median)
  bool ok = false;
};

// A core logged in to the stand-in service as identity, its workers idle.
bool prepare(FakeCore& w, VeskTestService& service, const TempDir& root, const std::string& identity) {
  w.documents = root.path() / "Documents";
  std::filesystem::create_directories(w.documents);
  w.setupfolders(w.documents);
  w.ftolvenarexefilepath = service.makecomponents(root.path());
  if (const char* other = std::getenv("VESK_BENCH_PROGRAMS")) {
    for (const char* program : {"tolvenaraes", "tolvenarsign", "tolvenaraescryptpub"}) {
      std::error_code ec;
      std::filesystem::copy_file(std::string(other) + program, w.ftolvenarexefilepath + program,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return false;
    }
  }
  w.ftempfolder = root.path() / "tmp";
  std::filesystem::create_directories(w.ftempfolder);
  w.fcafile = service.cafile();
  w.frequesttimeout = std::chrono::seconds(120);
  w.createworkers();

  const auto session = service.command({{"cmd", "session"}, {"identity", identity}});
  if (!session.value("ok", false)) return false;
  {
    semholder hold(w);
    typconnexionsdata& c = *w.fsemaphore;
    c.ftolmail = identity;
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
  return true;
}

// Queues count messages for the core's user and has the poll worker bring them.
bool pollof(FakeCore& w, VeskTestService& service, const std::string& text, int count) {
  std::string identity;
  {
    semholder hold(w);
    identity = w.fsemaphore->ftolmail;
  }
  for (int i = 0; i < count; ++i) {
    const std::string from = "correspondant" + std::to_string(i % kSenders);
    if (!service.command({{"cmd", "queue"}, {"to", identity}, {"from", from}, {"text", text}}).value("ok", false)) {
      return false;
    }
  }
  w.viecheck();
  while (w.fthreadcheck->fchecketape.load() != 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return w.fthreadcheck->fcheckresult.find("<M>") != std::string::npos;
}

size_t storedrecords(FakeCore& w) {
  size_t stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(w.fconversationfolder)) {
    stored += e.path().extension() == ".vesk";
  }
  return stored;
}

Round round(VeskTestService& service, const std::string& text, int n) {
  Round r;
  TempDir root;
  FakeCore w;
  if (!prepare(w, service, root, "alice" + std::to_string(n)) || !pollof(w, service, text, kMessages)) return r;

  const auto t0 = steady::now();
  w.vie();
  r.intake = ms(steady::now() - t0);

  r.ok = storedrecords(w) == kMessages && w.fthreadcheck->fchecketape.load() == 100;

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

struct Sliced {
  double longest = 0;  // the longest slice: the longest time between two turns of the loop, ms
  double whole = 0;    // from the first slice to the end of the last, ms
  int slices = 0;
  bool ok = false;
};

// The window's way: the one-second tick takes the first slice, then each turn of the event loop
// the next one, until the reply is in.
Sliced slicedround(VeskTestService& service, const std::string& text, int n) {
  Sliced r;
  TempDir root;
  FakeCore w;
  w.fintakeslice = Window1Core::kIntakeSlice;
  w.fintakebudget = Window1Core::kIntakeBudget;
  if (!prepare(w, service, root, "bob" + std::to_string(n)) || !pollof(w, service, text, kLongReply)) return r;
  const auto start = steady::now();
  auto t = start;
  w.vie();
  for (;;) {
    const auto now = steady::now();
    r.longest = std::max(r.longest, ms(now - t));
    ++r.slices;
    if (!w.intakeunderway()) break;
    t = steady::now();
    w.vieintake();
  }
  r.whole = ms(steady::now() - start);
  r.ok = storedrecords(w) == kLongReply && w.fthreadcheck->fchecketape.load() == 100;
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
    const Round r = round(service, text, i);
    if (!r.ok) {
      std::fprintf(stderr, "round %d: the intake did not store the %d messages\n", i + 1, kMessages);
      return 1;
    }
    intakes.push_back(r.intake);
    aes.push_back(r.aes);
    synced.push_back(r.synced);
  }
  const double total = median(intakes);
  const double message = total / kMessages, reference = median(aes) + median(synced);
  const double ratio = message / reference;
  std::printf("poll intake of %d messages of 200 characters (median of %d rounds)\n", kMessages, rounds);
  std::printf("  whole intake          %10.1f ms\n", total);
  std::printf("  per message           %10.2f ms\n", message);
  std::printf("  AES program, one run  %10.2f ms   (%.0f %% of a message)\n", median(aes), 100 * median(aes) / message);
  std::printf("  one synced file write %10.2f ms\n", median(synced));
  std::printf("  per message against one run and one synced write %5.2f   (limit %.2f: %s)\n", ratio, kIntakeLimit,
              ratio <= kIntakeLimit ? "met" : "NOT met");
  if (std::getenv("VESK_BENCH_PROGRAMS") != nullptr) return 0;

  std::vector<double> longest, whole, slices;
  for (int i = 0; i < rounds; ++i) {
    const Sliced r = slicedround(service, text, i);
    if (!r.ok) {
      std::fprintf(stderr, "round %d: the sliced intake did not store the %d messages\n", i + 1, kLongReply);
      return 1;
    }
    longest.push_back(r.longest);
    whole.push_back(r.whole);
    slices.push_back(r.slices);
  }
  const double turn = median(longest);
  std::printf("poll intake of %d messages in slices of at most %lld messages or %lld ms (median of %d rounds)\n",
              kLongReply, static_cast<long long>(Window1Core::kIntakeSlice),
              static_cast<long long>(Window1Core::kIntakeBudget.count()), rounds);
  std::printf("  longest time between two turns of the event loop %8.1f ms   (target %.0f ms: %s)\n", turn,
              kTurnTarget, turn <= kTurnTarget ? "met" : "NOT met");
  std::printf("  whole intake          %10.1f ms   (%.0f slices)\n", median(whole), median(slices));
  return 0;
}
