// Public-key sealing: the AESPUB element, its reader, and both against openssl.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "TolAesPub.h"

namespace {

struct Sealed {
  int status = 1;
  std::string element;
};

// An empty certificate folder or name is passed on as it stands; the element comes back empty when
// sealing is refused, which the tests check beside the status.
Sealed Seal(const std::string& text, const std::string& certName, const std::string& folder) {
  Sealed s;
  std::vector<char> out(TOL_AESPUB_ELEMENT_MAX, 0);
  // The marker shows whether a failing call cleared its output: the tests expect "", and an output
  // left alone would read "untouched".
  std::strcpy(out.data(), "untouched");
  s.status = Tol2AesPub(text.c_str(), certName.c_str(), folder.c_str(), out.data(), 0);
  s.element = out.data();
  return s;
}

// Mirrors Seal() for the reader. status must point to an int, since it is written without a check.
std::string Unseal(const std::string& element, const std::string& password,
                   const std::string& folder, int* status) {
  std::vector<char> out(TOL_AESPUB_CLEAR_MAX, 0);
  std::strcpy(out.data(), "untouched");
  *status = Tol2DeAesPriv(element.c_str(), password.c_str(), folder.c_str(), out.data(), 0);
  return out.data();
}

// Looks for close behind open, and returns "<absent>" where a tag is missing, so that a missing
// part differs from an empty one.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return "<absent>";
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return "<absent>";
  return text.substr(a + open.size(), b - a - open.size());
}

std::string CertName() { return Keys().Stem(Keys().user2048) + ".pem"; }

// Opens the element with openssl alone: RSA PKCS#1 v1.5 for the key, then
// AES-256-CBC with a zero IV and no padding removal.
std::string OpensslUnseal(const std::string& element) {
  const KeySet& k = Keys();
  const std::string dir = NewFolder();
  // S carries the AES key encrypted for the certificate, AED the text encrypted with that key;
  // both are Base64 in the element.
  WriteFile(dir + "s.bin", Base64Decode(Between(element, "<S>", "</S>")));
  WriteFile(dir + "aed.bin", Base64Decode(Between(element, "<AED>", "</AED>")));
  Openssl({"pkeyutl", "-decrypt", "-inkey", k.KeyFile(k.user2048), "-passin", "pass:" + k.password,
           "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", dir + "s.bin", "-out", dir + "key.bin"});
  const std::string key = ReadFile(dir + "key.bin");
  EXPECT_EQ(key.size(), 32u);
  // With -nopad the zero bytes that fill the last block stay in the output, where the caller can
  // check them. The 32 hex zeros are a 16-byte IV.
  Openssl({"enc", "-d", "-aes-256-cbc", "-nopad", "-K", Hex(key), "-iv", std::string(32, '0'),
           "-in", dir + "aed.bin", "-out", dir + "clear.bin"});
  return ReadFile(dir + "clear.bin");
}

// An element made with openssl alone from a key of `keyBytes` bytes.
std::string OpensslSeal(const std::string& text, size_t keyBytes) {
  const KeySet& k = Keys();
  const std::string dir = NewFolder();
  // Adds 1 to 16 zero bytes: "from a peer" has 11 and gets 5, while a text of exactly 16 gets a
  // whole further block.
  std::string padded = text + std::string(16 - text.size() % 16, '\0');
  const std::string key(keyBytes, '\x5A');
  WriteFile(dir + "clear.bin", padded);
  WriteFile(dir + "key.bin", key);
  Openssl({"pkeyutl", "-encrypt", "-certin", "-inkey", k.CertFile(k.user2048), "-pkeyopt",
           "rsa_padding_mode:pkcs1", "-in", dir + "key.bin", "-out", dir + "s.bin"});
  // The text is encrypted with 32 bytes whatever keyBytes says, so with keyBytes 16 the length of
  // the key inside S is what differs from a good element.
  Openssl({"enc", "-e", "-aes-256-cbc", "-nopad", "-K", Hex(std::string(32, '\x5A')), "-iv",
           std::string(32, '0'), "-in", dir + "clear.bin", "-out", dir + "aed.bin"});
  return "<AESPUB><N>" + CertName() + "</N><S>" + Base64Encode(ReadFile(dir + "s.bin")) +
         "</S><AED>" + Base64Encode(ReadFile(dir + "aed.bin")) + "</AED></AESPUB>";
}

// aedChars follows from the padding and Base64: 3439 bytes fill up to 3440, which take 1147 groups
// of 4 characters, 4588. It is 0 where sealing is refused and no AED exists.
struct SizeCase {
  size_t length;
  int status;
  size_t aedChars;
};

// GoogleTest finds this by the type's namespace and prints the length in place of the raw bytes of
// the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class AesPubSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AesPubSize, ElementFormAndLimit) {
  const KeySet& k = Keys();
  const SizeCase& c = GetParam();
  std::string text;
  // Letters only, because the reader ends the clear text at a zero byte and a round trip could not
  // return what follows one.
  for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const Sealed s = Seal(text, CertName(), k.folder);
  ASSERT_EQ(s.status, c.status);
  if (c.status != 0) {
    EXPECT_EQ(s.element, "");
    return;
  }
  const std::string head = "<AESPUB><N>" + CertName() + "</N><S>";
  ASSERT_EQ(s.element.rfind(head, 0), 0u);
  EXPECT_EQ(s.element.find('\n'), std::string::npos);
  // An RSA-2048 result has 256 bytes, and Base64 makes 86 groups of 4 from them.
  EXPECT_EQ(Between(s.element, "<S>", "</S>").size(), 344u);
  EXPECT_EQ(Between(s.element, "<AED>", "</AED>").size(), c.aedChars);
  EXPECT_EQ(s.element.substr(s.element.size() - 15), "</AED></AESPUB>");
  // 386 is the tags' 42 characters and the 344 of S. At 3440 bytes of text AED would need 4608,
  // and 386 + 4608 leaves 6 of the 5000 for the name.
  EXPECT_EQ(s.element.size(), 386 + CertName().size() + c.aedChars);
  int status = 1;
  EXPECT_EQ(Unseal(s.element, k.password, k.folder, &status), text);
  EXPECT_EQ(status, 0);
}

// The element must fit 5000 bytes: with this certificate name texts up to
// 3439 bytes fit, longer ones are refused rather than sealed without AED.
INSTANTIATE_TEST_SUITE_P(Limits, AesPubSize,
                         ::testing::Values(SizeCase{0, 0, 24}, SizeCase{15, 0, 24},
                                           SizeCase{16, 0, 44}, SizeCase{3439, 0, 4588},
                                           SizeCase{3440, -93, 0}, SizeCase{3744, -93, 0},
                                           SizeCase{6000, -93, 0}));

TEST(AesPub, EveryRunDrawsAFreshKey) {
  const KeySet& k = Keys();
  const Sealed a = Seal("login block", CertName(), k.folder);
  const Sealed b = Seal("login block", CertName(), k.folder);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_NE(Between(a.element, "<S>", "</S>"), Between(b.element, "<S>", "</S>"));
  // The IV is fixed, so equal keys would give equal AED for equal text. A different S alone would
  // prove less, as PKCS#1 v1.5 encryption padding is random.
  EXPECT_NE(Between(a.element, "<AED>", "</AED>"), Between(b.element, "<AED>", "</AED>"));
  for (const Sealed* s : {&a, &b}) {
    int status = 1;
    EXPECT_EQ(Unseal(s->element, k.password, k.folder, &status), "login block");
  }
}

// An independent reader: a mistake shared by Tol2AesPub and Tol2DeAesPriv would still pass the
// round trips above.
TEST(AesPub, OpensslOpensTheElement) {
  const std::string text = "<ID>42</ID><P>payload</P>";
  const Sealed s = Seal(text, CertName(), Keys().folder);
  ASSERT_EQ(s.status, 0);
  std::string clear = OpensslUnseal(s.element);
  ASSERT_EQ(clear.size(), 32u);  // 25 bytes and 7 zero bytes
  EXPECT_EQ(clear, text + std::string(7, '\0'));
}

TEST(AesPub, ReaderOpensOpensslElement) {
  const KeySet& k = Keys();
  int status = 1;
  EXPECT_EQ(Unseal(OpensslSeal("from a peer", 32), k.password, k.folder, &status), "from a peer");
  EXPECT_EQ(status, 0);
  // The clear text ends at its first zero byte.
  EXPECT_EQ(Unseal(OpensslSeal(std::string("abc\0def", 7), 32), k.password, k.folder, &status),
            "abc");
  // Anything but a 32-byte key is refused.
  EXPECT_EQ(Unseal(OpensslSeal("short key", 16), k.password, k.folder, &status), "");
  EXPECT_EQ(status, -502);
}

TEST(AesPub, SealingErrors) {
  const KeySet& k = Keys();
  Sealed s = Seal("x", "absent.pem", k.folder);
  EXPECT_EQ(s.status, -501);
  EXPECT_EQ(s.element, "");
  s = Seal("x", k.Stem(k.user2048) + ".key", k.folder);  // a key, not a certificate
  EXPECT_EQ(s.status, -501);
  // Folder and name together make exactly 2048 characters, which is refused as too long before any
  // file matters.
  s = Seal("x", std::string(2048 - k.folder.size(), 'c'), k.folder);
  EXPECT_EQ(s.status, -86);
  EXPECT_EQ(Tol2AesPub("x", "c", "/", nullptr, 0), -60);
}

TEST(AesPub, ReaderErrors) {
  const KeySet& k = Keys();
  const std::string good = Seal("secret", CertName(), k.folder).element;
  // Swaps the name and leaves S and AED as sealed, so the name decides the outcome.
  auto withName = [&](const std::string& name) {
    std::string e = good;
    const size_t a = e.find("<N>") + 3;
    e.replace(a, e.find("</N>") - a, name);
    return e;
  };
  std::string badS = good;
  const size_t sPos = badS.find("<S>") + 3 + 10;
  // Another letter of the Base64 alphabet, so S still decodes and the failure comes from the RSA
  // step.
  badS[sPos] = badS[sPos] == 'A' ? 'B' : 'A';
  std::string shortAed = good;
  const size_t aed = shortAed.find("<AED>") + 5;
  // 20 bytes are valid Base64 but no multiple of the 16-byte AES block.
  shortAed.replace(aed, shortAed.find("</AED>") - aed, Base64Encode(std::string(20, 'z')));
  std::string badAed = good;
  // aed was found in shortAed, yet fits here: both copies are equal up to the "<AED>" tag.
  badAed.replace(aed, 4, "!!!!");

  // A copy of the key one folder down, reachable only through a path in N.
  const std::string sub = NewFolder();
  CopyKey(sub, "mallory", k.password);
  // The path below k.folder. As a usable key lies there, following the path would open the element
  // and fail the test.
  const std::string leaf = sub.substr(k.folder.size());

  struct Case {
    const char* what;
    std::string element;
    std::string password;
    int status;
  } cases[] = {
      {"name of 3 characters", withName("pem"), k.password, -61},
      {"path in name", withName(leaf + "mallory.z." + CertYearCode() + ".pem"), k.password, -95},
      {"parent folder", withName("../x.pem"), k.password, -95},
      {"backslash", withName("a\\b.pem"), k.password, -95},
      {"hidden file", withName(".x.pem"), k.password, -95},
      {"no key file", withName("nobody.pem"), k.password, -95},
      {"wrong password", good, "wrong", -95},
      {"altered S", badS, k.password, -502},
      {"cipher text not whole blocks", shortAed, k.password, -2064},
      {"AED not Base64", badAed, k.password, -71},
      {"no AED", good.substr(0, good.find("<AED>")), k.password, -69},
      {"no element", "nothing", k.password, -69},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so that a status left by the case before cannot pass.
    int status = 1;
    EXPECT_EQ(Unseal(c.element, c.password, k.folder, &status), "") << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

}  // namespace
