// The verifiers and the raw type-1 block decoder.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TolKeyFiles.h"
#include "TolRandom.h"
#include "TolRsaDecode.h"
#include "TypTolV2Signature.h"
#include "TypTolV2SignatureVerify.h"
#include "TypV2InstanceCreator.h"

namespace {

std::string ElementOf(const std::string& data, const std::string& user, int64_t mode) {
  const KeySet& k = Keys();
  TypV2InstanceCreatorUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  const std::string password = user == k.user2048 ? k.password : "";
  EXPECT_EQ(signer.InitCreate(&factory, user.c_str(), k.folder.c_str(), password.c_str()), 0);
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  EXPECT_EQ(signer->GetSignatureXMLLight(reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<uint32_t>(data.size()), out.data(), mode),
            0);
  return out.data();
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Extract(const std::string& element, const std::string& folder, int* status) {
  std::vector<char> out(TOL_EXTRACT_OUTPUT_MAX, 0);
  *status = Tol2ExtractFromSignature(element.c_str(), folder.c_str(), out.data(), 0);
  return out.data();
}

// The element with one Base64 character of its S value changed.
std::string Altered(std::string element) {
  const size_t pos = element.find("<S>") + 3 + 100;
  element[pos] = element[pos] == 'A' ? 'B' : 'A';
  return element;
}

TEST(Verify, DigestElementChecksDataAndNamesSigner) {
  const KeySet& k = Keys();
  for (const std::string& user : {k.user2048, k.user3072}) {
    std::string data = "layer of a message \x01\x02";
    const std::string element = ElementOf(data, user, 1);
    TypV2InstanceCreatorUnix factory;
    auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
    ASSERT_EQ(verifier.InitCreate(&factory, k.folder.c_str()), 0);
    char signer[TOL_VERIFY_SIGNER_MAX] = {0};
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(element.c_str(), Bytes(data),
                                                                   data.size(), signer),
              0);
    EXPECT_STREQ(signer, k.Stem(user).c_str());
    data[3] ^= 1;
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(element.c_str(), Bytes(data),
                                                                   data.size(), signer),
              -68);
  }
}

TEST(Verify, FirstLoadedCertificateStays) {
  const KeySet& k = Keys();
  const std::string data = "abc";
  TypV2InstanceCreatorUnix factory;
  auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
  ASSERT_EQ(verifier.InitCreate(&factory, k.folder.c_str()), 0);
  char signer[TOL_VERIFY_SIGNER_MAX] = {0};
  ASSERT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(
                ElementOf(data, k.user2048, 1).c_str(), Bytes(data), 3, signer),
            0);
  // Bob's element is checked against user42's certificate and fails.
  EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(
                ElementOf(data, k.user3072, 1).c_str(), Bytes(data), 3, signer),
            -68);
}

TEST(Verify, ArgumentChecks) {
  TypV2InstanceCreatorUnix factory;
  auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
  ASSERT_EQ(verifier.InitCreate(&factory, Keys().folder.c_str()), 0);
  char signer[TOL_VERIFY_SIGNER_MAX];
  const unsigned char data[] = "x";
  EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(nullptr, data, 1, signer), -76);
  EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock("<SIGN/>", nullptr, 1, signer),
            -77);
  EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock("<SIGN/>", data, 1, nullptr), -66);
  EXPECT_EQ(
      verifier->VerifySignAndIntegrityDataFromXMLSignBlock("<SIGN/>", data, 1000000001ULL, signer),
      -93);
  EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock("no element", data, 1, signer),
            -69);
  auto other = TolHold(factory.newTypTolV2SignatureVerify());
  EXPECT_EQ(other.InitCreate(&factory, std::string(2048, 'f').c_str()), -86);
}

TEST(Verify, ExtractRecoversTextOfModeZeroElement) {
  const KeySet& k = Keys();
  const std::string text = "0123456789ABCDEF0123456789ABCDEF";
  int status = 1;
  EXPECT_EQ(Extract(ElementOf(text, k.user2048, 0), k.folder, &status),
            "<ERR>0</ERR><N>" + k.Stem(k.user2048) + "</N><DT>" + text + "</DT>");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Extract(Altered(ElementOf(text, k.user2048, 0)), k.folder, &status), "<ERR>-68</ERR>");
  EXPECT_EQ(status, -68);
}

TEST(Verify, AuthenticationOnlyNamesTheSigner) {
  const KeySet& k = Keys();
  const std::string element = ElementOf("test", k.user3072, 0);
  TypV2InstanceCreatorUnix factory;
  auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
  ASSERT_EQ(verifier.InitCreate(&factory, k.folder.c_str()), 0);
  char signer[TOL_VERIFY_SIGNER_MAX] = {0};
  EXPECT_EQ(verifier->VerifyXMLSignBlockAuthentificationOnly(element.c_str(), signer), 0);
  EXPECT_STREQ(signer, k.Stem(k.user3072).c_str());
  EXPECT_EQ(verifier->VerifyXMLSignBlockAuthentificationOnly(Altered(element).c_str(), signer),
            -68);
  // An S value cut short is not a block of this key.
  std::string cut = element;
  cut.erase(cut.find("</S>") - 8, 8);
  EXPECT_EQ(verifier->VerifyXMLSignBlockAuthentificationOnly(cut.c_str(), signer), -68);
}

TEST(Verify, ExtractReadsBlockMadeByOpenssl) {
  const KeySet& k = Keys();
  const std::string dir = NewFolder();
  const std::string text = "made elsewhere";
  WriteFile(dir + "text", text);
  Openssl({"pkeyutl", "-sign", "-inkey", k.KeyFile(k.user3072), "-pkeyopt",
           "rsa_padding_mode:pkcs1", "-in", dir + "text", "-out", dir + "sig"});
  const std::string element = "<SIGN><N>" + k.Stem(k.user3072) + "</N>\n<S>" +
                              Base64Encode(ReadFile(dir + "sig")) + "</S></SIGN>";
  int status = 1;
  EXPECT_EQ(Extract(element, k.folder, &status),
            "<ERR>0</ERR><N>" + k.Stem(k.user3072) + "</N><DT>" + text + "</DT>");
}

TEST(Verify, SignerNameNeverLeavesTheFolder) {
  const KeySet& k = Keys();
  const std::string sub = NewFolder();
  const std::string s = SplitSign(ElementOf("abc", k.user2048, 0)).s;
  // A certificate reachable by the name, so only the check can refuse it.
  CopyKey(sub, "mallory", "");
  const std::string leaf = sub.substr(k.folder.size());  // "caseN/"
  for (const std::string& name : {leaf + "mallory.z." + CertYearCode(), std::string("../x"),
                                  std::string("a\\b"), std::string(".hidden"), std::string("")}) {
    int status = 1;
    const std::string element = "<SIGN><N>" + name + "</N>\n<S>" + s + "</S></SIGN>";
    EXPECT_EQ(Extract(element, k.folder, &status), "<ERR>-106</ERR>") << name;
    EXPECT_EQ(status, -106);
  }
}

TEST(Verify, MissingCertificate) {
  const KeySet& k = Keys();
  int status = 1;
  Extract(ElementOf("abc", k.user2048, 0), NewFolder(), &status);
  EXPECT_EQ(status, -106);
}

TEST(Verify, V1ElementNeedsNoCertificate) {
  TypV2InstanceCreatorCryptoserveurUnix factory;
  auto signer = TolHold(factory.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&factory, "nobody", "/nonexistent/", ""), 0);
  std::string data = "attachment bytes";
  std::vector<char> element(TOL_SIGN_ELEMENT_MAX, 0);
  ASSERT_EQ(signer->GetSignatureXMLLight(Bytes(data), static_cast<uint32_t>(data.size()),
                                         element.data(), 3),
            0);
  auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
  ASSERT_EQ(verifier.InitCreate(&factory, "/nonexistent/"), 0);
  auto* v1 = static_cast<TypTolV1V2SignatureVerify*>(verifier.get());
  char name[TOL_VERIFY_SIGNER_MAX] = "kept";
  EXPECT_EQ(v1->VerifySignAndIntegrityDataFromXMLSignBlock(element.data(), Bytes(data), data.size(),
                                                           name),
            0);
  EXPECT_STREQ(name, "kept");
  EXPECT_FALSE(verifier->CertificateLoaded());
  data[0] ^= 1;
  EXPECT_EQ(v1->VerifySignAndIntegrityDataFromXMLSignBlock(element.data(), Bytes(data), data.size(),
                                                           name),
            -68);
  // A digest of another length is no digest.
  const std::string shortDigest =
      "<SIGN><V>1</V><N>n</N>\n<S>" + Base64Encode(std::string(63, 'a')) + "</S></SIGN>";
  EXPECT_EQ(v1->VerifySignAndIntegrityDataFromXMLSignBlock(shortDigest.c_str(), Bytes(data),
                                                           data.size(), name),
            -68);
}

// Raw blocks raised with bob's private key, opened with the public key.
class DecodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    mbedtls_pk_init(&pk_);
    ASSERT_EQ(TolParseKeyFile(&pk_, Keys().KeyFile(Keys().user3072).c_str(), ""), 0);
    rsa_ = mbedtls_pk_rsa(pk_);
    k_ = mbedtls_rsa_get_len(rsa_);
  }
  void TearDown() override { mbedtls_pk_free(&pk_); }

  static int Random(void*, unsigned char* out, size_t len) { return TolRandomBytes(out, len); }

  // 00 01, `ff` bytes FF, 00, payload, raised with the private key.
  std::vector<unsigned char> Block(unsigned char type, size_t ff, const std::string& payload,
                                   bool separator = true) {
    std::vector<unsigned char> em(k_, 0xFF);
    em[0] = 0;
    em[1] = type;
    const size_t start = k_ - payload.size();
    if (separator) em[start - 1] = 0;
    std::memcpy(em.data() + start, payload.data(), payload.size());
    for (size_t i = 2 + ff; i + 1 < start; ++i) em[i] = 0x7E;  // fewer FF than room
    std::vector<unsigned char> block(k_);
    EXPECT_EQ(mbedtls_rsa_private(rsa_, Random, nullptr, em.data(), block.data()), 0);
    return block;
  }

  mbedtls_pk_context pk_;
  mbedtls_rsa_context* rsa_ = nullptr;
  size_t k_ = 0;
};

TEST_F(DecodeSignature, Table) {
  const std::string md5Prefix(
      "\x30\x20\x30\x0C\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05\x05\x00\x04\x10", 18);
  const std::string digestInfo = md5Prefix + std::string(16, 'd');
  struct Case {
    const char* what;
    unsigned char type;
    size_t ff;
    std::string payload;
    bool separator;
    int status;
    std::string out;
  } cases[] = {
      {"plain payload", 1, 0, "hello", true, 0, "hello"},
      {"empty payload", 1, 0, "", true, 0, ""},
      {"type 2", 2, 0, "hello", true, -1040, ""},
      {"no separator", 1, 0, "hello", false, -1040, ""},
      {"digest info of 34 bytes", 1, 0, digestInfo, true, 0,
       md5Prefix.substr(0, 13) + std::string(1, '\0') + md5Prefix.substr(14) +
           std::string(16, 'd')},
      {"other 34 bytes", 1, 0, std::string(34, 'x'), true, -1120, ""},
  };
  for (Case& c : cases) {
    // ff 0: every filler byte FF.
    const size_t ff = c.ff ? c.ff : k_;
    auto block = Block(c.type, ff, c.payload, c.separator);
    std::vector<unsigned char> out(TOL_VERIFY_DATA_MAX, 0);
    int length = -1;
    EXPECT_EQ(rsa_pkcs1_decodesignature(rsa_, 0, &length, out.data(), block.data(), block.size()),
              c.status)
        << c.what;
    if (c.status == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), c.out) << c.what;
    } else {
      EXPECT_EQ(length, 0) << c.what;
    }
  }
}

TEST_F(DecodeSignature, FillerOfAtLeastEightBytes) {
  const std::string payload(k_ - 3 - 8, 'p');  // room for exactly eight filler bytes
  for (size_t ff : {size_t{8}, size_t{7}}) {
    std::vector<unsigned char> em(k_, 0xFF);
    em[0] = 0;
    em[1] = 1;
    const size_t sep = 2 + 8;
    em[sep] = 0;
    std::memcpy(em.data() + sep + 1, payload.data(), payload.size());
    if (ff == 7) {
      // Separator one byte earlier, one payload byte more.
      em[sep - 1] = 0;
      em[sep] = 'p';
    }
    std::vector<unsigned char> block(k_);
    ASSERT_EQ(mbedtls_rsa_private(rsa_, Random, nullptr, em.data(), block.data()), 0);
    std::vector<unsigned char> out(TOL_VERIFY_DATA_MAX, 0);
    int length = -1;
    EXPECT_EQ(rsa_pkcs1_decodesignature(rsa_, 0, &length, out.data(), block.data(), k_),
              ff == 8 ? 0 : -1040);
  }
}

TEST_F(DecodeSignature, NonFillerByteBeforeSeparator) {
  auto block = Block(1, 8, "hello");  // FF bytes, then 7E bytes, then 00
  std::vector<unsigned char> out(TOL_VERIFY_DATA_MAX, 0);
  int length = -1;
  EXPECT_EQ(rsa_pkcs1_decodesignature(rsa_, 0, &length, out.data(), block.data(), k_), -1040);
}

TEST_F(DecodeSignature, BlockMustBeAsLongAsModulus) {
  auto block = Block(1, k_, "hello");
  std::vector<unsigned char> out(TOL_VERIFY_DATA_MAX, 0);
  int length = -1;
  EXPECT_EQ(rsa_pkcs1_decodesignature(rsa_, 0, &length, out.data(), block.data(), k_ - 1), -1024);
}

TEST_F(DecodeSignature, PrivateModeOpensPublicBlock) {
  std::vector<unsigned char> em(k_, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[k_ - 4] = 0;
  std::memcpy(em.data() + k_ - 3, "xyz", 3);
  std::vector<unsigned char> block(k_);
  ASSERT_EQ(mbedtls_rsa_public(rsa_, em.data(), block.data()), 0);
  std::vector<unsigned char> out(TOL_VERIFY_DATA_MAX, 0);
  int length = -1;
  ASSERT_EQ(rsa_pkcs1_decodesignature(rsa_, 1, &length, out.data(), block.data(), k_), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), "xyz");
}

}  // namespace
