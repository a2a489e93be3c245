// A window with a data folder in a temporary place and a scripted AES program.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "FakeWindow.h"

// Stands in for the AES program: reads the input file, writes the output file when it has an
// answer for the input, or behaves as a program that could not be started.
class FakeAes : public VeskProcessRunner {
 public:
  std::map<std::string, std::string> answers;  // input text -> output text
  std::map<std::string, VeskProcessResult> failures;  // input text -> how its run ends (a crash)
  bool cannotstart = false;
  int runs = 0;
  std::string lastpassword;

  VeskProcessResult run(const std::string&, const std::vector<std::string>& args, const VeskEnvironment& env,
                        std::chrono::milliseconds) override {
    ++runs;
    VeskProcessResult r;
    if (cannotstart) return r;
    r.started = true;
    r.exited = true;
    for (const auto& kv : env) {
      if (kv.first == "TOLVENAR_P") lastpassword = kv.second;
    }
    std::string in, out;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-f") in = args[i + 1];
      if (args[i] == "-o") out = args[i + 1];
    }
    std::ifstream input(in, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (auto failure = failures.find(text); failure != failures.end()) return failure->second;
    auto it = answers.find(text);
    if (it == answers.end()) {
      r.status = 158;  // -98: the check value differs (a refusal of the text)
      return r;
    }
    std::ofstream(out, std::ios::binary) << it->second;
    r.status = 0;
    return r;
  }
};

inline std::string readfile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writefile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every path below root, relative to it.
inline std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> all;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    all.insert(std::filesystem::relative(it->path(), root).string());
  }
  return all;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk = root.path() / "Vesk";
    conversations = vesk / "Conversations";
    std::filesystem::create_directories(conversations);
    std::filesystem::create_directories(root.path() / "tmp");
    w.fveskfolder = vesk;
    w.fconversationfolder = conversations;
    w.ftempfolder = root.path() / "tmp";
    auto runner = std::make_unique<FakeAes>();
    aes = runner.get();
    w.frunner = std::move(runner);
    w.fclock = std::make_unique<FakeClock>(2026, 12, 14, 10, 0, 0);
    semholder hold(w);
    w.fsemaphore->ftolmail = "moi";
    w.fsemaphore->fpassword = std::string(64, 'A');
  }

  int64_t lastreceived() {
    semholder hold(w);
    return w.fsemaphore->flastidreceivedok;
  }
  int64_t lastsent() {
    semholder hold(w);
    return w.fsemaphore->flastidsentok;
  }

  TempDir root;
  std::filesystem::path vesk, conversations;
  FakeWindow w;
  FakeAes* aes = nullptr;
};
