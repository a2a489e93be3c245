// Helpers of the send, acknowledgement and delivery-mark tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "StoreText.h"
#include "threadack.h"
#include "threadsend.h"

namespace sendtest {

inline void writefile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readfile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names of a folder's entries.
inline std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

inline std::string b64(const std::string& text) { return vesktext::base64encode(text); }

}  // namespace sendtest

// A core with its folders, the three programs and an open connection of "moi" to the service.
class SendTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    connect("moi");
  }

  // Opens the conversation as a click in the list leaves it: its row shown and selected.
  // Skips the test while the conversation list is not part of the build.
  bool openconversation(const std::string& name) {
    w.listaddrow();
    w.rows.back()[1] = name;
    w.listselectrow(static_cast<int64_t>(w.rows.size()) - 1);
    return w.getcurrentconversation() == name;
  }

  std::string password() {
    semholder hold(w);
    return w.fsemaphore->fpassword;
  }

  // The service's log of one kind ("sent", "acks", ...).
  nlohmann::json log(const std::string& kind) { return service.command({{"cmd", kind}})[kind]; }

  // Prepares and runs one message on the send worker and waits for its reply.
  void sendnow(const std::string& text, const std::filesystem::path& pj, const std::string& dest) {
    ASSERT_TRUE(w.fthreadsend->sendmessage(text, pj, dest));
    w.fthreadsend->Run();
    ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  }

  // vie's send step, which the loop calls at stage 10 while connected.
  void harvestsend() {
    struct Loop : FakeCore {
      static void harvest(FakeCore& core) { (core.*(&Loop::harvestsend))(); }
    };
    Loop::harvest(w);
  }

  // Lets every batch run to its reply.
  bool ackreplied() {
    return eventually([&] { return w.fthreadack->fetape.load() == 10; });
  }
};

#define OPEN_CONVERSATION(name)                                                 \
  ASSERT_TRUE(openconversation(name)) << "conversation " << name << " not opened"
