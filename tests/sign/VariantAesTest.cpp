// The library as tolvenaraes carries it: no signer behind the C entry.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TypTolV2Signature.h"
#include "TypV2InstanceCreator.h"

namespace {

TEST(AesProgramSigner, EntryWritesNothingEvenWithAUsableKey) {
  const KeySet& k = Keys();
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  std::strcpy(out.data(), "junk");
  EXPECT_EQ(Tol2GetSignatureXMLLight("test", k.user2048.c_str(), k.password.c_str(),
                                     k.folder.c_str(), out.data()),
            0);
  EXPECT_STREQ(out.data(), "");
}

TEST(AesProgramSigner, DigestFormStillWritten) {
  TypV2InstanceCreatorCryptoserveurUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "user42", "/nonexistent/", ""), 0);
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  const unsigned char data[] = "abc";
  ASSERT_EQ(signer->GetSignatureXMLLight(data, 3, out.data(), 3), 0);
  EXPECT_EQ(std::string(out.data()).rfind("<SIGN><V>1</V><N>user42</N>\n<S>", 0), 0u);
  std::strcpy(out.data(), "junk");
  EXPECT_EQ(signer->GetSignatureXMLLight(data, 3, out.data(), 1), 0);
  EXPECT_STREQ(out.data(), "");
}

}  // namespace
