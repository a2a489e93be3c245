// The connection thread on a store double with its own Documents folder, the three programs of
// this build in its components folder, a user whose key the stand-in service knows, and the
// service over real TLS.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeWindow.h"
#include "VeskTestService.h"
#include "threadveskconnexion.h"

// Runs the real programs and notes which ran; `after` may change a result or act between the
// run and its use (it runs on the connection thread, which then holds no lock). The names are
// noted on the connection thread and read on the test's, so under a lock of their own.
class SpyRunner : public VeskProcessRunner {
 public:
  std::function<void(const std::string& name, const std::vector<std::string>& args,
                     VeskProcessResult& result)>
      after;

  VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                        const VeskEnvironment& env, std::chrono::milliseconds timeout) override {
    VeskProcessResult r = real.run(program, args, env, timeout);
    const std::string name = std::filesystem::path(program).filename().string();
    {
      std::lock_guard<std::mutex> lock(mutex);
      names.push_back(name);
    }
    if (after) after(name, args, r);
    return r;
  }
  // The programs run so far, in order.
  std::vector<std::string> programs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return names;
  }
  size_t count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& p : names) n += p == name;
    return n;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex);
    names.clear();
  }

 private:
  VeskPosixProcessRunner real;
  mutable std::mutex mutex;
  std::vector<std::string> names;
};

// What a test reads of the record, copied under its lock.
struct RecordCopy {
  bool connected;
  std::string tolmail, connexionid, defaultargs, password, passwordpagesperso;
  int64_t nbser, nbserannuaire, production, sequencenum, checksequencenum, attempt;
  std::vector<std::string> serveurs, serveursannuaire;
};

class ConnexionTest : public ::testing::Test {
 protected:
  static constexpr const char* kIdentity = "dr.martin";
  static constexpr const char* kKeyPassword = "MotDePasse2030";

  void SetUp() override {
    ASSERT_TRUE(service.ok()) << "the stand-in service did not start";
    documents = root.path() / "Documents";
    std::filesystem::create_directories(documents);
    w.setupfolders(documents);
    w.ftolvenarexefilepath = service.makecomponents(root.path());
    w.ftempfolder = root.path() / "tmp";
    std::filesystem::create_directories(w.ftempfolder);
    w.fkeychain = std::make_unique<FakeKeyChain>();
    auto runner = std::make_unique<SpyRunner>();
    spy = runner.get();
    w.frunner = std::move(runner);
    {
      semholder hold(w);
      typconnexionsdata& r = *w.fsemaphore;
      r.ftolmail = kIdentity;
      r.fcertpassword = kKeyPassword;
      r.fuid = "02:00:00:00:00:01";
      r.fcomputername = "poste-test";
    }
    thread.fdiscovery1 = service.url("d1") + "getvesk2.php";
    thread.fdiscovery2 = service.url("d2") + "getvesk2.php";
    thread.fcafile = service.cafile();
    // No test waits a time-out out unless it sets a shorter one.
    thread.ftimeout = std::chrono::seconds(10);
    const nlohmann::json user = command({{"cmd", "makeuser"},
                                         {"identity", kIdentity},
                                         {"password", kKeyPassword},
                                         {"keyfolder", w.fkeyfolder.string()}});
    ASSERT_TRUE(user.value("ok", false)) << user.dump();
  }

  // One attempt as the main window starts it; the stage it ended in.
  int64_t attempt() {
    start();
    thread.join();
    return thread.finitetape;
  }
  void start() {
    thread.initcreate();
    thread.finitetape = 1;
    thread.Run();
  }

  // What Window1Core::disconnect does to the record and the thread.
  void disconnect() {
    semholder hold(w);
    w.fsemaphore->fconnected = false;
    ++w.fsemaphore->fattempt;
    thread.finitetape = 0;
  }

  RecordCopy record() {
    semholder hold(w);
    const typconnexionsdata& r = *w.fsemaphore;
    return {r.fconnected,          r.ftolmail, r.fconnexionid,   r.fdefaultargs,     r.fpassword,
            r.fpasswordpagesperso, r.fnbser,   r.fnbserannuaire, r.fproduction,      r.fsequencenum,
            r.fchecksequencenum,   r.fattempt, r.fserveurs,      r.fserveursannuaire};
  }

  nlohmann::json command(const nlohmann::json& cmd) { return service.command(cmd); }
  // Forgets every request and every protocol log entry so far.
  void clearlogs() {
    command({{"cmd", "clear"}});
    command({{"cmd", "clearlogs"}});
  }
  // Sets a server's behaviour; the test stops when the service refuses it.
  void behave(nlohmann::json cmd) {
    cmd["cmd"] = "behave";
    const nlohmann::json answer = service.command(cmd);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  }
  void reply(const std::string& server, const std::string& body, const std::string& endpoint = "") {
    nlohmann::json cmd = {{"server", server}, {"mode", "reply"}, {"body", body}};
    if (!endpoint.empty()) cmd["endpoint"] = endpoint;
    behave(cmd);
  }
  std::vector<nlohmann::json> log(const std::string& name) {
    const nlohmann::json answer = service.command({{"cmd", name}});
    std::vector<nlohmann::json> entries;
    for (const auto& e : answer.value(name, nlohmann::json::array())) entries.push_back(e);
    return entries;
  }
  // The endpoints asked, in order, as "server endpoint".
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      const std::string path = r.value("path", "");
      out.push_back(r.value("server", "") + " " + path.substr(path.rfind('/') + 1));
    }
    return out;
  }
  std::vector<std::string> urls(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(service.url(n));
    return out;
  }

  // Waits for a condition another thread makes true; the limit only keeps a broken test from
  // hanging.
  template <typename Condition>
  static bool eventually(Condition condition,
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  TempDir root;
  VeskTestService service;
  std::filesystem::path documents;
  FakeWindow w;
  SpyRunner* spy = nullptr;
  std::atomic<bool> testsite{false};
  std::atomic<bool> stop{false};
  threadveskconnexion thread{w, testsite, &stop};
};
