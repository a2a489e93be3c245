// The signer and the SIGN element as tolvenarsign writes them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/pk.h>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TolKeyFiles.h"
#include "TypTolV2Signature.h"
#include "TypV2InstanceCreator.h"

namespace {

std::string SignText(const std::string& text, const std::string& user, const std::string& password,
                     const std::string& folder, int* status) {
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  std::strcpy(out.data(), "untouched");
  *status = Tol2GetSignatureXMLLight(text.c_str(), user.c_str(), password.c_str(), folder.c_str(),
                                     out.data());
  return out.data();
}

std::vector<size_t> LineLengths(const std::string& s) {
  std::vector<size_t> lengths;
  size_t start = 0;
  for (;;) {
    const size_t lf = s.find('\n', start);
    lengths.push_back((lf == std::string::npos ? s.size() : lf) - start);
    if (lf == std::string::npos) return lengths;
    start = lf + 1;
  }
}

std::string NoLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

struct LayoutCase {
  bool big;  // the 3072-bit key, else the 2048-bit one
  size_t blockBytes;
  std::vector<size_t> lines;  // "<S>" line first
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << (c.big ? "3072" : "2048") << "-bit key";
}

class SignLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SignLayout, ElementShapeAndRecoverableText) {
  const KeySet& k = Keys();
  const LayoutCase& c = GetParam();
  const std::string user = c.big ? k.user3072 : k.user2048;
  const std::string password = c.big ? "" : k.password;
  const std::string text = "9F86D081884C7D659A2FEAA0C55AD015";
  int status = 1;
  const std::string element = SignText(text, user, password, k.folder, &status);
  ASSERT_EQ(status, 0);
  const SignParts parts = SplitSign(element);
  ASSERT_TRUE(parts.ok) << element;
  EXPECT_EQ(parts.name, k.Stem(user));
  EXPECT_EQ(LineLengths(parts.s), c.lines);
  const std::string block = Base64Decode(NoLineFeeds(parts.s));
  EXPECT_EQ(block.size(), c.blockBytes);
  EXPECT_EQ(OpensslRecover(k.CertFile(user), block), text);
}

INSTANTIATE_TEST_SUITE_P(Keys, SignLayout,
                         ::testing::Values(LayoutCase{false, 256, {57, 60, 60, 60, 60, 47}},
                                           LayoutCase{
                                               true, 384, {57, 60, 60, 60, 60, 60, 60, 60, 35}}));

struct SizeCase {
  bool big;
  size_t length;
  int status;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.length << " bytes, " << (c.big ? "3072" : "2048") << "-bit key";
}

class SignSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SignSize, TextMustLeaveElevenBytesOfTheModulus) {
  const KeySet& k = Keys();
  const SizeCase& c = GetParam();
  const std::string user = c.big ? k.user3072 : k.user2048;
  const std::string text(c.length, 'a');
  int status = 1;
  const std::string element = SignText(text, user, c.big ? "" : k.password, k.folder, &status);
  EXPECT_EQ(status, c.status);
  if (c.status == 0) {
    const SignParts parts = SplitSign(element);
    ASSERT_TRUE(parts.ok);
    EXPECT_EQ(OpensslRecover(k.CertFile(user), Base64Decode(NoLineFeeds(parts.s))), text);
  } else {
    EXPECT_EQ(element, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, SignSize,
                         ::testing::Values(SizeCase{false, 245, 0}, SizeCase{false, 246, -94},
                                           SizeCase{true, 373, 0}, SizeCase{true, 374, -94},
                                           SizeCase{false, 0, 0}));

struct ArgumentCase {
  size_t name;
  size_t folder;
  size_t password;
  int status;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << "name " << c.name << ", folder " << c.folder << ", password " << c.password;
}

class SignArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(SignArguments, LengthLimits) {
  const ArgumentCase& c = GetParam();
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  const std::string name(c.name, 'n');
  const std::string folder(c.folder, 'f');
  const std::string password(c.password, 'p');
  EXPECT_EQ(signer.InitCreate(&factory, name.c_str(), folder.c_str(), password.c_str()), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SignArguments,
    ::testing::Values(ArgumentCase{39, 10, 32, 0}, ArgumentCase{40, 10, 0, -87},
                      ArgumentCase{40, 2048, 0, -86}, ArgumentCase{5, 2047, 0, 0},
                      ArgumentCase{5, 2048, 0, -86}, ArgumentCase{5, 10, 33, -88}));

TEST(Signer, AbsentArgumentsAreRefused) {
  TypV2InstanceCreatorUnix factory;
  auto a = TolHold(factory.newTypTolV2Signature());
  EXPECT_EQ(a.InitCreate(&factory, nullptr, "/", ""), -87);
  auto b = TolHold(factory.newTypTolV2Signature());
  EXPECT_EQ(b.InitCreate(&factory, "u", nullptr, ""), -86);
  auto c = TolHold(factory.newTypTolV2Signature());
  EXPECT_EQ(c.InitCreate(&factory, "u", "/", nullptr), -88);
}

struct KeyErrorCase {
  const char* what;
  std::string user;
  std::string password;
  int status;
};

void PrintTo(const KeyErrorCase& c, std::ostream* os) { *os << c.what; }

class SignKeyErrors : public ::testing::TestWithParam<KeyErrorCase> {};

TEST_P(SignKeyErrors, CodeAndEmptyOutput) {
  const KeyErrorCase& c = GetParam();
  int status = 1;
  EXPECT_EQ(SignText("test", c.user, c.password, Keys().folder, &status), "");
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SignKeyErrors,
    ::testing::Values(KeyErrorCase{"wrong password", "user42", "not_the_password", -104},
                      KeyErrorCase{"no password for an encrypted key", "user42", "", -104},
                      KeyErrorCase{"no key file", "nobody", "x", -103},
                      KeyErrorCase{"not a key", "broken", "x", -95}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// A wrong password that deciphers the key into bytes looking like the start
// of a key (about one password in 500) fails later, in the key's parsing.
TEST(Signer, WrongPasswordThatDeciphersToAKeyLikeStartIsAPasswordFailure) {
  const KeySet& k = Keys();
  const std::string keyFile = k.KeyFile(k.user2048);
  std::string password;
  for (int i = 0; i < 50000 && password.empty(); ++i) {
    const std::string candidate = "wrong" + std::to_string(i);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    const int r = TolParseKeyFile(&pk, keyFile.c_str(), candidate.c_str());
    mbedtls_pk_free(&pk);
    if (r != 0 && r != MBEDTLS_ERR_PK_PASSWORD_MISMATCH) password = candidate;
  }
  ASSERT_FALSE(password.empty());
  int status = 1;
  EXPECT_EQ(SignText("test", k.user2048, password, k.folder, &status), "");
  EXPECT_EQ(status, -104) << password;
  // A damaged key that is not encrypted stays a load failure.
  EXPECT_EQ(SignText("test", k.userBadPem, password, k.folder, &status), "");
  EXPECT_EQ(status, -95);
}

TEST(Signer, ReplacedCharactersOpenTheKeyAndCallerTextStays) {
  const std::string folder = NewFolder();
  CopyKey(folder, "carol", "p_a_s_s_w_o_r_d");
  char password[] = "p#a$s&s*w-o=r@d";
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "carol", folder.c_str(), password), 0);
  EXPECT_STREQ(password, "p#a$s&s*w-o=r@d");
  EXPECT_STREQ(signer->Password(), "p_a_s_s_w_o_r_d");
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  const unsigned char data[] = "test";
  EXPECT_EQ(signer->GetSignatureXMLLight(data, 4, out.data(), 0), 0);
  EXPECT_TRUE(SplitSign(out.data()).ok);

  // The password as typed does not open a key protected with it.
  const std::string other = NewFolder();
  CopyKey(other, "dave", "p#a$s&s*w-o=r@d");
  int status = 1;
  SignText("test", "dave", "p#a$s&s*w-o=r@d", other, &status);
  EXPECT_EQ(status, -104);
}

TEST(Signer, KillWipesThePassword) {
  const KeySet& k = Keys();
  TypV2InstanceCreatorUnix factory;
  TypTolV2Signature* signer = factory.newTypTolV2Signature();
  ASSERT_NE(signer, nullptr);
  ASSERT_EQ(signer->InitCreate(&factory, k.user2048.c_str(), k.folder.c_str(), k.password.c_str()),
            0);
  ASSERT_STREQ(signer->Password(), k.password.c_str());
  signer->Kill();
  const char* p = signer->Password();
  EXPECT_TRUE(std::all_of(p, p + 33, [](char ch) { return ch == 0; }));
  EXPECT_FALSE(signer->KeyLoaded());
  delete signer;
}

TEST(Signer, KeyIsLoadedOnceForSeveralSignatures) {
  const std::string folder = NewFolder();
  CopyKey(folder, "erin", "");
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "erin", folder.c_str(), ""), 0);
  unsigned char block[TOL_SIGN_BLOCK_MAX];
  uint32_t length = 0;
  const unsigned char data[] = "layer";
  ASSERT_EQ(signer->Signer(data, 5, block, &length), 0);
  EXPECT_EQ(length, 256u);
  std::filesystem::remove(folder + "erin.z." + CertYearCode() + ".key");
  EXPECT_EQ(signer->Signer(data, 5, block, &length), 0);
  EXPECT_EQ(length, 256u);
  EXPECT_STREQ(signer->KeyFileName(), ("erin.z." + CertYearCode() + ".key").c_str());
}

TEST(Signer, AbsentDataIsRefusedInEveryMode) {
  const KeySet& k = Keys();
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, k.user2048.c_str(), k.folder.c_str(), k.password.c_str()),
            0);
  for (int64_t mode : {0, 1, 2, 3}) {
    std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
    std::strcpy(out.data(), "junk");
    EXPECT_EQ(signer->GetSignatureXMLLight(nullptr, 5, out.data(), mode), -77) << mode;
    EXPECT_STREQ(out.data(), "") << mode;
  }
}

TEST(Signer, InitCreateFailureLeavesOutputUntouched) {
  int status = 0;
  EXPECT_EQ(SignText("test", std::string(40, 'n'), "", Keys().folder, &status), "untouched");
  EXPECT_EQ(status, -87);
}

TEST(Signer, V1ElementHasFixedShapeWithoutKey) {
  TypV2InstanceCreatorCryptoserveurUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "nobody", "/nonexistent/", ""), 0);
  for (const std::string& data : {std::string(), std::string("some data")}) {
    std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
    ASSERT_EQ(signer->GetSignatureXMLLight(reinterpret_cast<const unsigned char*>(data.data()),
                                           static_cast<uint32_t>(data.size()), out.data(), 3),
              0);
    const std::string element = out.data();
    const std::string head = "<SIGN><V>1</V><N>nobody</N>\n<S>";
    ASSERT_EQ(element.rfind(head, 0), 0u) << element;
    const std::string s = element.substr(head.size(), element.size() - head.size() - 11);
    EXPECT_EQ(element.substr(element.size() - 11), "</S></SIGN>");
    EXPECT_EQ(LineLengths(s), (std::vector<size_t>{57, 31}));
    EXPECT_EQ(Base64Decode(NoLineFeeds(s)).size(), 64u);
  }
  EXPECT_FALSE(signer->KeyLoaded());
}

}  // namespace
