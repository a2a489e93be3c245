// The two settings as the client reads them from its environment at start (set by CTest).
#include <gtest/gtest.h>

#include "VeskHttps.h"
#include "VeskSettings.h"
#include "VeskTestService.h"

using namespace std::chrono_literals;

TEST(Environment, DiscoveryUrlsComeFromTheEnvironment) {
  EXPECT_EQ(vesksettings::settings().discovery1, "https://127.0.0.1:1/getvesk2.php");
  EXPECT_EQ(vesksettings::settings().discovery2, "https://localhost:2/getvesk2.php");
}

TEST(Environment, TheCaFileSettingIsTrustedBesideTheSystemsCertificates) {
  VeskTestService service(1);
  ASSERT_TRUE(service.ok());
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "reply"}, {"body", "<ERR>0</ERR>"}});
  // No file given: the client takes VESK_CA_FILE, the service's cached test CA.
  VeskHttpsClient client;
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "<ERR>0</ERR>");
  // The setting adds to the trust; it never turns verification off.
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "tls"}, {"cert", "untrusted"}});
  EXPECT_EQ(client.get(service.url("m1") + "veskcheck.php", 5s), "");
  EXPECT_EQ(client.lastend(), VeskHttpsEnd::failed);
}
