// The envelope operations as tolvenaraes carries them.
#include <gtest/gtest.h>

#include <string>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "VariantEnvelopeSupport.h"

namespace {

TEST(AesProgramEnvelope, IdentifierBeginsWithT) {
  const std::string id = BaseIdentifier();
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(Talice\[123\]\.\d+\.\d+\.\d+)"))) << id;
}

TEST(AesProgramEnvelope, AttachmentNameIsCleaned) {
  TypV2InstanceCreatorCryptoserveurUnix creator;
  auto signer = TolHold(creator.newTypTolV2Signature());
  // The digest element attachments carry needs no key here.
  ASSERT_EQ(signer.InitCreate(&creator, "user42", "/nonexistent/", ""), 0);
  EXPECT_EQ(AttachmentNameElement(creator, signer.get(), NewFolder()), "YV9iXy50eHQ=");  // a_b_.txt
}

}  // namespace
