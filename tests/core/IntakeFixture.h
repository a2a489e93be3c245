// The poll intake's fixture: a connected core against the stand-in service in its "only above the
// ILM" mode, with helpers to queue messages, poll, take replies in and read the store.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "threadcheck.h"
#include "threadveskconnexion.h"

// Runs the programs, except that the n-th deciphering run (from 1) cannot start, or ends as
// given (an exit status, a time-out).
class FailingRunner : public VeskProcessRunner {
 public:
  FailingRunner(VeskProcessRunner& inner, int failing, VeskProcessResult result = {})
      : finner(inner), ffailing(failing), fresult(std::move(result)) {}
  VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                        const VeskEnvironment& env, std::chrono::milliseconds timeout) override {
    const bool decipher = std::find(args.begin(), args.end(), "-d") != args.end();
    if (decipher && ++fdeciphers == ffailing) return fresult;
    return finner.run(program, args, env, timeout);
  }

 private:
  VeskProcessRunner& finner;
  int ffailing;
  VeskProcessResult fresult;
  int fdeciphers = 0;
};

inline VeskProcessResult exited(int status) {
  VeskProcessResult r;
  r.started = r.exited = true;
  r.status = status;
  return r;
}

class IntakeTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    polling("alice");
    w.foldconnected = true;
    // As the real service: a poll gets only what lies above the ILM it gives.
    ASSERT_TRUE(service.command({{"cmd", "aboveilm"}}).value("on", false));
  }

  // A message waiting for alice; returns its id.
  std::string queue(nlohmann::json message) {
    message["cmd"] = "queue";
    if (!message.contains("to")) message["to"] = "alice";
    const auto answer = service.command(message);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("mid", "");
  }

  // A case of its own: a new user (what the service keeps for earlier cases stays theirs), no
  // conversation, no queued acknowledgement and no message kept aside on the disk, nothing
  // notified or sounded yet.
  void freshcase(const std::string& user) {
    connect(user);
    for (const std::filesystem::path& folder : {w.fconversationfolder, w.fackfolder}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    std::filesystem::remove_all(w.asidefolder());
    w.notifications.clear();
    w.sounds.clear();
  }

  void poll() {
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
  }

  // A poll and the tick that takes its reply in.
  void pollandtake() {
    poll();
    w.vie();
    ASSERT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  }

  // Conversations on disk and in the list, one of them open as after a click.
  void conversations(const std::vector<std::string>& names, const std::string& open) {
    for (const auto& n : names) std::filesystem::create_directories(w.fconversationfolder / n);
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    if (!open.empty()) {
      ASSERT_TRUE(w.selectname(open));
      w.clickconversation(open);
    }
  }

  // Record files of a conversation.
  std::vector<std::string> records(const std::string& name) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(w.fconversationfolder / name, ec)) {
      const std::string file = e.path().filename().string();
      if (e.is_regular_file() && file.size() > 5 && file.substr(file.size() - 5) == ".vesk") out.push_back(file);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string mark(const std::string& name) {
    for (const auto& row : w.rows) {
      if (row[1] == name) return row[0];
    }
    return "(no row)";
  }

  std::vector<nlohmann::json> polls() {
    return service.command({{"cmd", "polls"}})["polls"].get<std::vector<nlohmann::json>>();
  }

  int64_t record(int64_t typconnexionsdata::*field) {
    semholder hold(w);
    return (*w.fsemaphore).*field;
  }
};
