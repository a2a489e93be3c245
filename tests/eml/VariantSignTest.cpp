// The library as tolvenarsign carries it: utilities as in tolvenaraes.
#include <gtest/gtest.h>

#include "TolDomains.h"
#include "TolUtilsEntry.h"
#include "TypV2Utils.h"

namespace {

// The passwords differ only in '=' against '_' yet give one result, unlike in tolvenaraescryptpub.
TEST(SignProgramUtils, HexPasswordReplacesCharacters) {
  char a[65];
  char b[65];
  ASSERT_EQ(BuildHexPassword("pass=word", a), 0);
  ASSERT_EQ(BuildHexPassword("pass_word", b), 0);
  EXPECT_STREQ(a, b);
}

// These three domains are refused in tolvenaraescryptpub and accepted here, the empty one
// included.
TEST(SignProgramUtils, FullDomainList) {
  TypV2Utils u;
  EXPECT_TRUE(u.isTolvenarDomain(""));
  EXPECT_TRUE(u.isTolvenarDomain(kTolCryptoServerHost));
  EXPECT_TRUE(u.isTolvenarDomain((std::string("medicalz") + kTolPartnerDomainSuffix).c_str()));
}

}  // namespace
