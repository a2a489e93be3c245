// The library as tolvenaraescryptpub carries it: the signer keeps the
// password exactly as given.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TypTolV2Signature.h"
#include "TypV2InstanceCreator.h"

namespace {

TEST(AesPubProgramSigner, PasswordIsNotReplaced) {
  const std::string folder = NewFolder();
  CopyKey(folder, "frank", "pass=word");
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "frank", folder.c_str(), "pass=word"), 0);
  EXPECT_STREQ(signer->Password(), "pass=word");
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  EXPECT_EQ(Tol2GetSignatureXMLLight("test", "frank", "pass=word", folder.c_str(), out.data()), 0);
  EXPECT_TRUE(SplitSign(out.data()).ok);
}

}  // namespace
