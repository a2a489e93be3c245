// The library as tolvenarsign carries it: utilities as in tolvenaraes.
#include <gtest/gtest.h>

#include "TolDomains.h"
#include "VariantEnvelopeSupport.h"
#include "TolUtilsEntry.h"
#include "TypV2Utils.h"

namespace {

TEST(SignProgramUtils, HexPasswordReplacesCharacters) {
  char a[65];
  char b[65];
  ASSERT_EQ(BuildHexPassword("pass=word", a), 0);
  ASSERT_EQ(BuildHexPassword("pass_word", b), 0);
  EXPECT_STREQ(a, b);
}

TEST(SignProgramUtils, FullDomainList) {
  TypV2Utils u;
  EXPECT_TRUE(u.isTolvenarDomain(""));
  EXPECT_TRUE(u.isTolvenarDomain(kTolCryptoServerHost));
  EXPECT_TRUE(u.isTolvenarDomain((std::string("medicalz") + kTolPartnerDomainSuffix).c_str()));
}

TEST(SignProgramEnvelope, IdentifierBeginsWithM) {
  const std::string id = BaseIdentifier();
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(Malice\[123\]\.\d+\.\d+\.\d+)"))) << id;
}

TEST(SignProgramEnvelope, ReadyDestinationIsUsed) {
  const std::string xml = RoutingWithReadyDestination();
  EXPECT_NE(xml.find("</TE><D>ready</D><S>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<F>"), std::string::npos) << xml;
}

}  // namespace
