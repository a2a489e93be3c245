// What the fixture hands to the client tests besides the servers.
#include <unistd.h>

#include "LinkFixture.h"

namespace {

// Gives these tests their own suite name; each test still gets a fresh service, checked by the
// inherited SetUp.
class Fixture : public ServiceTest {};

TEST_F(Fixture, EveryServerHasItsOwnLoopbackBaseUrl) {
  std::set<std::string> seen;
  for (const char* name : {"d1", "d2", "m1", "m2", "m3", "a1"}) {
    const std::string u = service.url(name);
    // With position 0, rfind can match only at the start, which makes it a prefix test.
    EXPECT_EQ(u.rfind("https://127.0.0.1:", 0), 0u) << name;
    EXPECT_EQ(u.back(), '/') << name;
    seen.insert(u);
  }
  // The set drops duplicates, so six entries prove that no two servers share a URL.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(service.url("m4"), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(service.cafile()));
}

// The returned folder ends in a slash, so a program name can be appended directly. The check
// covers execute permission only; nothing is run.
TEST_F(Fixture, TheComponentsFolderHoldsTheThreeProgramsReadyToRun) {
  const std::string folder = service.makecomponents(service.statedir() / "app");
  EXPECT_EQ(folder, (service.statedir() / "app" / "VeskComposants").string() + "/");
  for (const char* program : {"tolvenaraes", "tolvenarsign", "tolvenaraescryptpub"}) {
    EXPECT_EQ(access((folder + program).c_str(), X_OK), 0) << program;
  }
}

TEST_F(Fixture, AnUnknownCommandOrServerIsRefusedWithAReason) {
  for (const nlohmann::json& cmd : {nlohmann::json{{"cmd", "behave"}, {"server", "m9"}, {"mode", "silent"}},
                                    nlohmann::json{{"cmd", "behave"}, {"server", "m1"}, {"mode", "loud"}},
                                    nlohmann::json{{"cmd", "requests"}, {"server", "z"}}}) {
    const nlohmann::json answer = service.command(cmd);
    // The default is the failing value: an answer without an "ok" field fails the test instead of
    // passing as a refusal.
    EXPECT_FALSE(answer.value("ok", true)) << cmd.dump();
    EXPECT_FALSE(answer.value("error", "").empty()) << cmd.dump();
  }
  // The service still answers afterwards.
  EXPECT_TRUE(service.command({{"cmd", "clear"}}).value("ok", false));
}

}  // namespace
