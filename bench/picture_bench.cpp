// The picture program on hostile pictures beside photographs: for each picture its outcome (the
// copy's size, or the refusal and its status, or the signal that ended it), the peak resident set
// and the processor time of its run (as the kernel reports them to wait4; the median of RUNS
// runs), and their ratios to the first photograph's.
//   vesk_picture_bench VESKIMAGE [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "VeskImageFixtures.h"

extern char** environ;

namespace {

// What one run gave: its outcome as text, its peak in MiB and its user plus system time in
// seconds. The figures stay 0 when the program could not be started.
struct Run {
  std::string outcome;
  double peakmb = 0;
  double cpus = 0;
};

Run runonce(const char* program, const QString& input, const char* type, const QString& copy, const QString& out) {
  // The copy of an earlier run is removed first, so each run starts without one.
  QFile::remove(copy);
  const std::string in = input.toStdString(), to = copy.toStdString(), printed = out.toStdString();
  std::vector<std::string> args = {program, "-t", type, "-f", in, "-o", to, "-s", "400x300"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay alive and unchanged until the
  // spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to a file truncated at each run, so the text read back below
  // is that of this run only.
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Run run;
  // posix_spawn returns the error number itself, so anything but 0 means there is no child to wait
  // for.
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.outcome = "not started";
    return run;
  }
  int status = 0;
  struct rusage usage {};
  // The wait is started again when a signal interrupts it.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  // The kernel gives KiB on Linux: 51200 becomes 50.
  run.peakmb = usage.ru_maxrss / 1024.0;
  // Seconds and microseconds are summed apart: 1 s 250000 µs of user time and 0 s 500000 µs of
  // system time make 1.75.
  run.cpus = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Tested first, because the exit status has a meaning only for a child that exited by itself.
  if (WIFSIGNALED(status)) {
    run.outcome = "ended by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    run.outcome = "refused (" + std::to_string(WEXITSTATUS(status)) + ")";
  } else {
    QFile made(out);
    made.open(QIODevice::ReadOnly);
    run.outcome = "copy " + made.readAll().trimmed().toStdString();
  }
  return run;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the mean of the middle
// two: 4, 1, 3, 2 gives 2.5. The list must not be empty, which the minimum of one run ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VESKIMAGE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  struct Picture {
    const char* what;
    const char* type;
  };
  // The position ties each entry to its case in the switch below and to its file name, so both
  // must change together. The first entry is the base of the ratios.
  const std::vector<Picture> pictures = {
      {"photograph 1600x1200", "JPEG"},
      {"photograph 4000x3000", "JPEG"},
      {"PNG with 100 zTXt chunks of 7 MiB", "PNG"},
      {"progressive JPEG 8192x8192, 5000 scans", "JPEG"},
      {"progressive JPEG 8192x8192, 100 scans", "JPEG"},
      {"interlaced PNG 8192x8192 RGBA", "PNG"},
      {"PNG 8192x8192 RGBA", "PNG"},
  };
  // Maker and parent both build the path here, so they agree on it: entry 2 is "2.PNG" in the
  // temporary folder.
  auto input = [&](size_t i) { return work.filePath(QString("%1.%2").arg(i).arg(pictures[i].type)); };
  // The pictures are made by a child of their own: what making them takes is not counted in the
  // runs' peak, which starts from this process's resident set.
  const pid_t maker = fork();
  if (maker < 0) return 1;
  if (maker == 0) {
    using namespace vesktestimage;
    for (size_t i = 0; i < pictures.size(); ++i) {
      QByteArray bytes;
      switch (i) {
        case 0: bytes = photograph(1); break;
        case 1: bytes = photograph(2, 4000, 3000); break;
        case 2: bytes = withchunk(encoded(drawing(640, 480), "png"), "zTXt", ztxt(qsizetype{7} << 20), 100); break;
        case 3: bytes = progressivejpeg(8192, 8192, 5000); break;
        case 4: bytes = progressivejpeg(8192, 8192, 100); break;
        case 5: bytes = blankpng(8192, 8192, 8, true); break;
        default: bytes = blankpng(8192, 8192, 8, false); break;
      }
      QFile file(input(i));
      // A short write counts as a failure too, so no run is measured on a truncated picture.
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) _exit(1);
    }
    // _exit skips the destructors: a normal return would let the child's copy of the temporary
    // folder object delete the folder the parent is about to use.
    _exit(0);
  }
  int made = 0;
  // No run starts before the maker has ended with 0, when all the pictures are complete.
  if (waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0) return 1;

  std::printf("%-40s %9s %-24s %9s %8s %9s %9s\n", "picture", "size", "outcome", "peak", "cpu", "peak/ph.", "cpu/ph.");
  double photopeak = 0, photocpu = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    std::vector<double> peaks, cpus;
    std::string outcome;
    for (int r = 0; r < runs; ++r) {
      const Run run = runonce(argv[1], input(i), p.type, work.filePath("copy"), work.filePath("out"));
      peaks.push_back(run.peakmb);
      cpus.push_back(run.cpus);
      // The outcome shown is the last run's, while the peak and the time are medians of all of
      // them.
      outcome = run.outcome;
    }
    const double peak = median(peaks), cpu = median(cpus);
    // Set before the row is printed, so the first photograph is compared with itself and later
    // rows with it.
    if (i == 0) {
      photopeak = peak;
      photocpu = cpu;
    }
    // Sizes are cut to whole KiB. A processor time of 0 for the photograph prints a ratio of 0
    // instead of dividing by it.
    std::printf("%-40s %7lldKB %-24s %7.1fMB %7.2fs %9.2f %9.2f\n", p.what, QFileInfo(input(i)).size() / 1024,
                outcome.c_str(), peak, cpu, peak / photopeak, photocpu > 0 ? cpu / photocpu : 0.0);
  }
  return 0;
}
