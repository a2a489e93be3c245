// The library as tolvenaraescryptpub carries it.
#include <gtest/gtest.h>

#include <string>

#include "TolDomains.h"
#include "TolEml.h"
#include "TolStatus.h"
#include "TolUtilsEntry.h"
#include "TypV2Utils.h"

namespace {

TEST(AesPubProgramUtils, HexPasswordHashedUnchanged) {
  char a[65];
  char b[65];
  ASSERT_EQ(BuildHexPassword("pass=word", a), 0);
  ASSERT_EQ(BuildHexPassword("pass_word", b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).size(), 64u);
  // Still only the first 32 characters count.
  ASSERT_EQ(BuildHexPassword((std::string(32, '=') + "x").c_str(), a), 0);
  ASSERT_EQ(BuildHexPassword((std::string(32, '=') + "y").c_str(), b), 0);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(BuildHexPassword("", a), TOL_ERR_EMPTY_INPUT);
  EXPECT_EQ(BuildHexPassword(nullptr, a), TOL_ERR_INPUT_ABSENT);
}

TEST(AesPubProgramUtils, ShorterDomainList) {
  TypV2Utils u;
  const std::string service = std::string("medicalz") + kTolServiceDomainSuffix;
  const std::string partner = std::string("medicalz") + kTolPartnerDomainSuffix;
  struct {
    const char* domain;
    bool accepted;
  } cases[] = {
      {nullptr, true},
      {"", false},
      {kTolCryptoServerHost, false},
      {partner.c_str(), false},
      {service.c_str(), true},
      {kTolMakerDomain, true},
      {kTolMedicalHost, true},
      {kTolProxyHost, true},
      {"other.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(u.isTolvenarDomain(c.domain), c.accepted) << (c.domain ? c.domain : "null");
}

TEST(AesPubProgramEml, AddressesFollowTheShorterList) {
  std::string out;
  convertaddressestomss((std::string("a@") + kTolCryptoServerHost + ",b").c_str(), out);
  EXPECT_EQ(out, std::string("a@") + kTolCryptoServerHost + ", b");
}

}  // namespace
