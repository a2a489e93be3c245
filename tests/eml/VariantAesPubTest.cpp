// The library as tolvenaraescryptpub carries it.
#include <gtest/gtest.h>

#include <string>

#include "TolDomains.h"
#include "TolEml.h"
#include "TolStatus.h"
#include "TolHolder.h"
#include "TolUtilsEntry.h"
#include "TypV1SimpleStruc.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"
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

TEST(AesPubProgramBlocks, V1ExportCarriesXmlForksAndTextsButNoAttachmentData) {
  TypV2InstanceCreatorUnix creator;
  auto red = TolHold(creator.newTypV2BlockCell());
  ASSERT_EQ(red.InitCreate(&creator), 0);
  red->SetBlockName("RED");
  const auto bytes = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  const std::string pjXml = "<AT><N>cGhvdG8uanBn</N></AT>";
  ASSERT_EQ(red->AddSubBlockWithData("PJ", pjXml.c_str(), bytes("JPEGDATA"), 8, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("TEXT", nullptr, bytes("bonjour"), 7, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", nullptr, bytes("raw"), 3, nullptr), 0);
  ASSERT_EQ(red->AddSubBlockWithData("PJ", "<N>*not base64*</N>", bytes("z"), 1, nullptr), 0);

  auto v1 = TolHold(creator.newTypV1SimpleStruc());
  ASSERT_EQ(v1.InitCreate(), 0);
  ASSERT_EQ(red->ExportBlockAsV1Struct(v1.get()), 0);
  ASSERT_EQ(v1->fnbpj, 2u);
  EXPECT_STREQ(v1->fpjnames[0], "NONAME555555.xml");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v1->fpjdata[0]), v1->fpjlen[0]), pjXml);
  EXPECT_STREQ(v1->fpjnames[1], "NONAME555556.xml");
  ASSERT_EQ(v1->fnbtextes, 1u);
  EXPECT_STREQ(v1->ftextes[0], "bonjour");
  EXPECT_EQ(red->ExportBlockAsV1Struct(nullptr), TOL_ERR_RESULT_ABSENT);
}

}  // namespace
