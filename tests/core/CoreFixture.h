// A main-window core with faked window services, a Documents folder of its own, the three
// programs of this build in its components folder, and the stand-in service over real TLS.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "FakeCore.h"
#include "FakeWindow.h"
#include "VeskTestService.h"
#include "threadveskconnexion.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok());
    documents = root.path() / "Documents";
    std::filesystem::create_directories(documents);
    configure(w);
  }

  // A core on this test's Documents folder and service, with the user's key chain (another core
  // than w gets a copy of w's, as a later run finds it).
  void configure(FakeCore& core) {
    core.documents = documents;
    core.fdiscovery1 = service.url("d1") + "getvesk2.php";
    core.fdiscovery2 = service.url("d2") + "getvesk2.php";
    core.fcafile = service.cafile();
    // A loaded machine's answers come in time; a test of a silent server sets its own.
    core.frequesttimeout = std::chrono::seconds(30);
    core.facktimeout = std::chrono::seconds(30);
    auto keychain = std::make_unique<FakeKeyChain>();
    if (keychain_) {
      keychain->items = keychain_->items;
    } else {
      keychain_ = keychain.get();
    }
    core.fkeychain = std::move(keychain);
  }

  // The folders and the components folder as the start-up makes them, without running it; the
  // workers made idle.
  void folders() {
    w.setupfolders(documents);
    w.ftolvenarexefilepath = service.makecomponents(root.path());
    w.ftempfolder = root.path() / "tmp";
    std::filesystem::create_directories(w.ftempfolder);
    w.createworkers();
  }

  // A connection the service opened for identity without a login, written into the record as
  // an accepted login leaves it, with the service's message and directory servers.
  void connect(const std::string& identity) {
    const nlohmann::json answer = service.command({{"cmd", "session"}, {"identity", identity}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    semholder hold(w);
    typconnexionsdata& r = *w.fsemaphore;
    r.ftolmail = identity;
    r.fconnected = true;
    r.fconnexionid = answer["id"];
    r.fpassword = answer["pw"];
    r.fpasswordpagesperso = answer["p"];
    r.fserveurs = {service.url("m1"), service.url("m2"), service.url("m3")};
    r.fnbser = 3;
    r.fserveursannuaire = {service.url("a1")};
    r.fnbserannuaire = 1;
    r.fdefaultargs = "?version=1&os=1&sv=2.0.7&sign=vksg";
    r.fsequencenum = 0;
    r.fchecksequencenum = 0;
  }

  // A connection as `connect` leaves it, its worker at the stage where the tick polls.
  void polling(const std::string& identity) {
    connect(identity);
    w.fthreadveskconnexion->finitetape = 101;
  }

  // Makes a user's key (in the key folder unless told otherwise) known to the service.
  nlohmann::json makeuser(const std::string& identity, const std::string& password,
                          const std::filesystem::path& keyfolder = {}) {
    const std::filesystem::path folder = keyfolder.empty() ? w.fkeyfolder : keyfolder;
    return service.command({{"cmd", "makeuser"},
                            {"identity", identity},
                            {"password", password},
                            {"keyfolder", folder.string()}});
  }

  // A current key of identity, known to the service, and its password in the key chain.
  void usablekey(const std::string& identity, const std::string& password, bool inkeychain = true) {
    const auto answer = makeuser(identity, password, documents / "TOLVENAR2" / "Clefs2");
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    if (inkeychain) keychain_->items["Vesk2 - signature - " + identity] = password;
  }

  // The preference file an earlier run of identity left, that conversation open last (the
  // folders made by the store beforehand); more sets what else it held.
  void earlierrun(const std::string& identity, const std::string& conversation,
                  const std::function<void(FakeCore&)>& more = {}) {
    FakeCore earlier;
    earlier.setupfolders(documents);
    {
      semholder hold(earlier);
      earlier.fsemaphore->ftolmail = identity;
    }
    earlier.flastconversationname = conversation;
    if (more) more(earlier);
    earlier.SavePreferences();
  }

  // The window's ticks of core until condition holds (a poll at every turn); false after the
  // guard.
  template <typename Condition>
  static bool ticks(FakeCore& core, Condition condition) {
    return eventually([&] {
      core.vie();
      core.viecheck();
      return condition();
    });
  }

  // Waits for a condition that another thread makes true (a worker's stage); false after the
  // limit. Not a timing test: the limit only keeps a broken test from hanging.
  template <typename Condition>
  static bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TempDir root;
  VeskTestService service;
  std::filesystem::path documents;
  FakeCore w;
  FakeKeyChain* keychain_ = nullptr;
};
