// A program of a components folder replaced by a script that hangs, for the tests of what ends it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

class HangingProgram {
 public:
  // Puts a script in place of program in tools: it hangs (its pid in a file beside the real
  // program, kept in spare) when its input file holds marker, or always when marker is empty;
  // else it runs the real program.
  HangingProgram(const std::filesystem::path& tools, const std::string& program, const std::string& marker,
                 const std::filesystem::path& spare)
      : fpidfile(spare / (program + ".pid")) {
    const std::filesystem::path real = spare / ("real-" + program);
    std::filesystem::rename(tools / program, real);
    std::ofstream out(tools / program);
    out << "#!/bin/sh\n"
        << "in=; prev=\n"
        << "for a in \"$@\"; do [ \"$prev\" = -f ] && in=$a; prev=$a; done\n"
        << "if [ -z '" << marker << "' ] || grep -q '" << marker << "' \"$in\" 2>/dev/null; then\n"
        << "  echo $$ > '" << fpidfile.string() << "'; exec sleep 600\n"
        << "fi\n"
        << "exec '" << real.string() << "' \"$@\"\n";
    out.close();
    std::filesystem::permissions(tools / program, std::filesystem::perms::owner_all);
  }

  // The hung program's pid once it runs; 0 if it has not started within the guard.
  long pid() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long pid = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(fpidfile);
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  static bool gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
  }

 private:
  std::filesystem::path fpidfile;
};
