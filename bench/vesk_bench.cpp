// Small runs of the three programs, side by side with an empty C program
// (default link), the same empty program loading the programs' shared
// libraries (the C library and mbed TLS: the least a program on them costs to
// start), the same programs linked static-pie as they were before they took
// Debian's shared libraries, `openssl enc` on the same input and the client's
// bridge (Window1Store::aesutil). Every case is timed from its start to its end
// (for a program: posix_spawn to waitpid), the cases take turns, and the
// median of each is printed with its ratio to its reference: wall time, and
// the processor time of this process and its children (which a busy machine
// disturbs less).
//
//   vesk_bench RUNS TOOLS STATIC EMPTY EMPTYLIBS OPENSSL KEYFOLDER IDENTITY KEYPASSWORD CERTNAME
//
// TOOLS and STATIC are folders ending with "/" that hold tolvenaraes,
// tolvenarsign and tolvenaraescryptpub, as built and static-pie; KEYFOLDER
// (ending with "/") holds IDENTITY's key file and the certificate CERTNAME.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Window1Store.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A program's start against the empty program loading the same shared libraries.
constexpr double kStartLimit = 1.25;

// The store without windows: only its bridge is used.
class BenchStore : public Window1Store {
 public:
  int64_t myalert(const std::string&, const std::string&, int64_t, const std::string&) override { return 1; }
  int64_t listrowcount() override { return 0; }
  std::string listcell(int64_t, int64_t) override { return ""; }
  void setlistcell(int64_t, int64_t, const std::string&) override {}
  bool listrowselected(int64_t) override { return false; }
  void loadhistoryhtml(const std::string&, const std::filesystem::path&) override {}
  void clickconversation(const std::string&) override {}
  void LoadConversationListFromMem() override {}
};

// A program run with its arguments and extra variables; standard output to
// /dev/null. Returns whether it exited with 0.
bool Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::string(*e).rfind("TOLVENAR_", 0) != 0) env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
  }
  return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

struct Case {
  Case(std::string n, std::function<bool()> c, bool must = true, std::function<void()> p = {})
      : name(std::move(n)), call(std::move(c)), mustSucceed(must), prepare(std::move(p)) {}
  std::string name;
  std::function<bool()> call;
  bool mustSucceed;
  std::function<void()> prepare;  // run before each timed call, not timed
  std::vector<double> ms;   // wall time
  std::vector<double> cpu;  // processor time, user and system, this process and its children
};

// Processor time used so far by this process and its waited-for children, in ms.
double ProcessorMs() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage u {};
    getrusage(who, &u);
    total += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s RUNS TOOLS STATIC EMPTY EMPTYLIBS OPENSSL KEYFOLDER IDENTITY KEYPASSWORD CERTNAME\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string tools = argv[2], statics = argv[3], empty = argv[4], emptyLibs = argv[5], openssl = argv[6],
                    keys = argv[7];
  const std::string identity = argv[8], keyPassword = argv[9], cert = argv[10];
  const std::string aes = tools + "tolvenaraes", sign = tools + "tolvenarsign",
                    seal = tools + "tolvenaraescryptpub";
  const std::string staticAes = statics + "tolvenaraes", staticSign = statics + "tolvenarsign",
                    staticSeal = statics + "tolvenaraescryptpub";
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  const std::string iv(32, '0');
  const std::string text = "hello";  // 5 bytes

  char tmpl[] = "/tmp/vesk-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::string dir = std::string(tmpl) + "/";
  std::ofstream(dir + "in", std::ios::binary) << text;
  if (!Run({aes, "-f", dir + "in", "-o", dir + "form", "-p", key}, {})) {
    std::fprintf(stderr, "tolvenaraes does not run\n");
    return 1;
  }
  const std::string form = ReadAll(dir + "form");

  BenchStore store;
  store.ftolvenarexefilepath = tools;
  store.ftempfolder = dir + "bridge";
  std::filesystem::create_directory(store.ftempfolder);

  std::vector<Case> cases = {
      {"empty C program", [&] { return Run({empty}, {}); }},
      {"empty C program, same libraries", [&] { return Run({emptyLibs}, {}); }},
      {"tolvenaraes -i (5 bytes) -x", [&] { return Run({aes, "-i", text, "-p", key, "-x"}, {}); }},
      {"static-pie tolvenaraes -i (5 bytes) -x", [&] { return Run({staticAes, "-i", text, "-p", key, "-x"}, {}); }},
      // As the bridge runs it: the output file does not exist yet.
      {"tolvenaraes -f (5 bytes), encrypt",
       [&] { return Run({aes, "-f", dir + "in", "-o", dir + "out"}, {"TOLVENAR_P=" + key}); }, true,
       [&] { std::filesystem::remove(dir + "out"); }},
      {"tolvenaraes -f, decrypt",
       [&] { return Run({aes, "-d", "-f", dir + "form", "-o", dir + "clear"}, {"TOLVENAR_P=" + key}); }, true,
       [&] { std::filesystem::remove(dir + "clear"); }},
      {"openssl enc -aes-256-cbc -a (same input)",
       [&] {
         return Run({openssl, "enc", "-aes-256-cbc", "-a", "-K", key, "-iv", iv, "-in", dir + "in", "-out",
                     dir + "ossl"},
                    {});
       },
       true, [&] { std::filesystem::remove(dir + "ossl"); }},
      {"tolvenarsign (5 bytes, 2048-bit key)",
       [&] {
         return Run({sign, "-s", identity, "-k", keys, "-x"}, {"TOLVENAR_I=" + text, "TOLVENAR_P=" + keyPassword});
       }},
      {"tolvenarsign refused at once", [&] { return Run({sign, "-x"}, {}); }, false},
      {"static-pie tolvenarsign refused at once", [&] { return Run({staticSign, "-x"}, {}); }, false},
      {"tolvenaraescryptpub (5 bytes)",
       [&] { return Run({seal, "-s", cert, "-k", keys, "-x"}, {"TOLVENAR_I=" + text}); }},
      {"tolvenaraescryptpub refused at once", [&] { return Run({seal, "-x"}, {}); }, false},
      {"static-pie tolvenaraescryptpub refused at once", [&] { return Run({staticSeal, "-x"}, {}); }, false},
      {"aesutil, encrypt (5 bytes)", [&] { return !store.aesutil(text, key, 0).empty(); }},
      {"aesutil, decrypt", [&] { return store.aesutil(form, key, 1) == text; }},
  };

  const int warmup = std::min(5, runs);
  for (int round = 0; round < warmup + runs; ++round) {
    for (Case& c : cases) {
      if (c.prepare) c.prepare();
      const double c0 = ProcessorMs();
      const auto t0 = Clock::now();
      const bool ok = c.call();
      const auto t1 = Clock::now();
      const double c1 = ProcessorMs();
      if (c.mustSucceed && !ok) {
        std::fprintf(stderr, "%s failed\n", c.name.c_str());
        std::filesystem::remove_all(tmpl);
        return 1;
      }
      if (round >= warmup) {
        c.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        c.cpu.push_back(c1 - c0);
      }
    }
  }
  std::filesystem::remove_all(tmpl);

  auto find = [&](const std::string& name) -> const Case& {
    for (const Case& c : cases) {
      if (c.name == name) return c;
    }
    return cases.front();
  };
  struct Line {
    std::string name, reference;
    double limit;  // 0: none
  };
  const std::vector<Line> lines = {
      {"empty C program", "", 0},
      {"empty C program, same libraries", "empty C program", 0},
      {"tolvenaraes -i (5 bytes) -x", "empty C program, same libraries", kStartLimit},
      {"tolvenaraes -i (5 bytes) -x", "empty C program", 0},
      {"tolvenaraes -i (5 bytes) -x", "openssl enc -aes-256-cbc -a (same input)", 0.50},
      {"tolvenaraes -i (5 bytes) -x", "static-pie tolvenaraes -i (5 bytes) -x", 0},
      {"static-pie tolvenaraes -i (5 bytes) -x", "empty C program", 0},
      {"tolvenaraes -f (5 bytes), encrypt", "empty C program", 0},
      {"tolvenaraes -f, decrypt", "empty C program", 0},
      {"openssl enc -aes-256-cbc -a (same input)", "empty C program", 0},
      {"tolvenarsign (5 bytes, 2048-bit key)", "empty C program", 0},
      {"tolvenarsign refused at once", "empty C program, same libraries", kStartLimit},
      {"tolvenarsign refused at once", "empty C program", 0},
      {"tolvenarsign refused at once", "static-pie tolvenarsign refused at once", 0},
      {"tolvenaraescryptpub (5 bytes)", "empty C program", 0},
      {"tolvenaraescryptpub refused at once", "empty C program, same libraries", kStartLimit},
      {"tolvenaraescryptpub refused at once", "empty C program", 0},
      {"tolvenaraescryptpub refused at once", "static-pie tolvenaraescryptpub refused at once", 0},
      {"aesutil, encrypt (5 bytes)", "tolvenaraes -f (5 bytes), encrypt", 1.30},
      {"aesutil, decrypt", "tolvenaraes -f, decrypt", 1.30},
  };
  std::printf("%d runs of each case, taking turns; medians of the wall time and of the processor time\n\n", runs);
  std::printf("| %-40s | %9s | %9s | %-40s | %5s | %5s | %5s |\n", "case", "wall", "processor", "against",
              "wall", "proc.", "limit");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(42, '-').c_str(), std::string(7, '-').c_str(),
              std::string(7, '-').c_str(), std::string(7, '-').c_str());
  std::string missed;
  for (const Line& l : lines) {
    const Case& c = find(l.name);
    const double wall = Median(c.ms), cpu = Median(c.cpu);
    if (l.reference.empty()) {
      std::printf("| %-40s | %6.3f ms | %6.3f ms | %-40s | %5s | %5s | %5s |\n", l.name.c_str(), wall, cpu, "", "",
                  "", "");
      continue;
    }
    const Case& r = find(l.reference);
    const double ratio = wall / Median(r.ms);
    const double cpuRatio = cpu / Median(r.cpu);
    char limit[16] = "";
    if (l.limit > 0) std::snprintf(limit, sizeof limit, "%.2f", l.limit);
    if (l.limit > 0 && ratio > l.limit) {
      char what[160];
      std::snprintf(what, sizeof what, "%s%s against %s %.2f (limit %.2f)", missed.empty() ? " " : "; ",
                    l.name.c_str(), l.reference.c_str(), ratio, l.limit);
      missed += what;
    }
    std::printf("| %-40s | %6.3f ms | %6.3f ms | %-40s | %5.2f | %5.2f | %5s |\n", l.name.c_str(), wall, cpu,
                l.reference.c_str(), ratio, cpuRatio, limit);
  }
  // What Debian's shared libraries cost each message: the client runs tolvenaraes once for a text
  // and each program's start is the same cost.
  const double extra = Median(find("tolvenaraes -i (5 bytes) -x").ms) -
                       Median(find("static-pie tolvenaraes -i (5 bytes) -x").ms);
  std::printf("\nthe shared libraries add %.3f ms to a run of tolvenaraes against its static-pie build\n", extra);
  if (missed.empty()) {
    std::printf("\nevery wall-time ratio within its limit\n");
  } else {
    std::printf("\nSOME WALL-TIME RATIO ABOVE ITS LIMIT:%s\n", missed.c_str());
  }
  return 0;
}
