/*
 * Tests AES-256-CBC at two levels: buffer calls on TypV2AES, checked against a published vector,
 * and whole files through TypV2AESInstallKeys. Both fixtures give a factory to InitCreate before
 * anything else is called. The file tests work in the folder made by FileFolderTest: a sample goes
 * through Encipher, the result through Decipher, and the bytes, sizes and remaining entries are
 * compared. An enciphered file holds the text padded with spaces to a multiple of 32, then a
 * 32-byte trailer with its SHA-1, and deciphering checks that hash but leaves the padding in
 * place. The failure tests look at the output as well as the code, since a refused run must not
 * create or alter it.
 */
#include <gtest/gtest.h>
#include <mbedtls/sha1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"
#include "TypV2AES.h"
#include "TypV2InstanceCreator.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "6bc1" gives 107 and 193. Writing the bound as i + 1 < size
// ignores a lone last digit and avoids a subtraction that would wrap on an empty string.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first two blocks.
const Bytes kNistKey = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistIv = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistPlain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const Bytes kNistCipher = FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

class AesTest : public testing::Test {
 protected:
  void SetUp() override {
    aes_ = TolHold(factory_.newTypV2AES());
    ASSERT_EQ(aes_.InitCreate(&factory_), TOL_OK);
  }
  // Declared before aes_, so the factory outlives the object it made.
  TypV2InstanceCreatorCryptoserveurUnix factory_;
  TolHolder<TypV2AES> aes_;
};

TEST_F(AesTest, KnownVectorBothWaysKeepsCallersIv) {
  Bytes key = kNistKey, iv = kNistIv, in = kNistPlain, out(32);
  EXPECT_EQ(aes_->crypter(in.data(), 32, iv.data(), key.data(), out.data()), TOL_OK);
  EXPECT_EQ(out, kNistCipher);
  // crypter must leave the caller's IV alone, which is why decrypter can start from the same
  // variable without a reset.
  EXPECT_EQ(iv, kNistIv);
  Bytes back(32);
  EXPECT_EQ(aes_->decrypter(out.data(), 32, iv.data(), key.data(), back.data()), TOL_OK);
  EXPECT_EQ(back, kNistPlain);
  EXPECT_EQ(iv, kNistIv);
}

TEST_F(AesTest, InPlaceWorks) {
  Bytes key = kNistKey, iv = kNistIv, data = kNistPlain;
  EXPECT_EQ(aes_->crypter(data.data(), 32, iv.data(), key.data(), data.data()), TOL_OK);
  EXPECT_EQ(data, kNistCipher);
  // CBC decryption XORs each block with the cipher block before it. In place, that cipher block is
  // overwritten by its own clear text, so it has to be kept aside first; the second block comes
  // out wrong if it is not.
  EXPECT_EQ(aes_->decrypter(data.data(), 32, iv.data(), key.data(), data.data()), TOL_OK);
  EXPECT_EQ(data, kNistPlain);
}

TEST_F(AesTest, ChunkedCallsCarryTheIv) {
  Bytes key = kNistKey, iv = kNistIv, in = kNistPlain, out(32);
  EXPECT_EQ(aes_->cryptershunk(in.data(), 32, iv.data(), key.data(), out.data()), TOL_OK);
  EXPECT_EQ(out, kNistCipher);
  // CBC chains each block to the previous cipher block, so leaving bytes 16 to 31 of the output in
  // the IV is what lets the next call continue the stream.
  EXPECT_EQ(iv, Bytes(kNistCipher.begin() + 16, kNistCipher.end()));  // the second cipher block

  // Encryption moved the IV on, and decryption has to start again from the original.
  iv = kNistIv;
  Bytes back(32);
  EXPECT_EQ(aes_->decryptershunk(out.data(), 32, iv.data(), key.data(), back.data()), TOL_OK);
  EXPECT_EQ(back, kNistPlain);
  // When decrypting, the carried value is the last cipher block of the input, so it equals the one
  // encryption left.
  EXPECT_EQ(iv, Bytes(kNistCipher.begin() + 16, kNistCipher.end()));
}

TEST_F(AesTest, ChunksEqualOnePass) {
  Bytes key = kNistKey;
  Bytes data(1056);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  Bytes whole(1056), chunked(1056);
  Bytes iv = kNistIv;
  ASSERT_EQ(aes_->crypter(data.data(), 1056, iv.data(), key.data(), whole.data()), TOL_OK);
  // crypter left iv as it was, so this first chunk starts from the same IV as the single pass. The
  // second call below must use the iv this one updates; resetting it between the two would break
  // the chain at byte 1024.
  ASSERT_EQ(aes_->cryptershunk(data.data(), 1024, iv.data(), key.data(), chunked.data()), TOL_OK);
  ASSERT_EQ(aes_->cryptershunk(data.data() + 1024, 32, iv.data(), key.data(), chunked.data() + 1024), TOL_OK);
  EXPECT_EQ(whole, chunked);
}

TEST_F(AesTest, RefusesBadLengthsAndAbsentBuffers) {
  // The 0xEE fill makes a stray write visible: a refused call must leave all 32 bytes and the IV
  // unchanged.
  Bytes key = kNistKey, iv = kNistIv, in(32, 0x11), out(32, 0xEE);
  EXPECT_EQ(aes_->crypter(in.data(), 20, iv.data(), key.data(), out.data()), TOL_DEP_AES_INPUT_LENGTH);
  EXPECT_EQ(aes_->decrypter(in.data(), 20, iv.data(), key.data(), out.data()), TOL_DEP_AES_INPUT_LENGTH);
  EXPECT_EQ(aes_->cryptershunk(in.data(), 17, iv.data(), key.data(), out.data()), TOL_DEP_AES_INPUT_LENGTH);
  EXPECT_EQ(out, Bytes(32, 0xEE));
  EXPECT_EQ(iv, kNistIv);
  // -16 is a multiple of 16, yet a negative length counts as absent data and not as a bad length.
  EXPECT_EQ(aes_->crypter(in.data(), -16, iv.data(), key.data(), out.data()), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(aes_->crypter(nullptr, 16, iv.data(), key.data(), out.data()), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(aes_->crypter(in.data(), 16, nullptr, key.data(), out.data()), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(aes_->decryptershunk(in.data(), 16, iv.data(), nullptr, out.data()), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(aes_->decrypter(in.data(), 16, iv.data(), key.data(), nullptr), TOL_ERR_DATA_ABSENT);
  EXPECT_EQ(out, Bytes(32, 0xEE));
  // A length of zero with valid pointers is accepted as nothing to do.
  EXPECT_EQ(aes_->crypter(in.data(), 0, iv.data(), key.data(), out.data()), TOL_OK);
}

TEST_F(AesTest, ZeroIv) {
  // One byte longer than an IV: the seventeenth has to keep 0xAA, which shows that zeroiv stops at
  // 16.
  Bytes iv(17, 0xAA);
  EXPECT_EQ(aes_->zeroiv(iv.data()), TOL_OK);
  EXPECT_EQ(Bytes(iv.begin(), iv.begin() + 16), Bytes(16, 0));
  EXPECT_EQ(iv[16], 0xAA);
}

// --- file encipherment ---

const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
// As bytes this differs from kKey in the first one alone, F0 against 00; the change of letter case
// elsewhere has no effect on the value.
const std::string kOtherKey = "F0112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

class FileCipherTest : public FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    ASSERT_EQ(cipher_.InitCreate(&factory_), TOL_OK);
  }
  void TearDown() override {
    // Killed here, while the factory and the folder still exist.
    cipher_.Kill();
    FileFolderTest::TearDown();
  }
  // Both names are relative to the test folder and the key is passed as hex text. Tests that need
  // a null pointer or an overlong name call cipher_ directly.
  int Encipher(const std::string& in, const std::string& out, const std::string& key) {
    return cipher_.Chiffrerfichier(P(in).c_str(), P(out).c_str(), key.c_str());
  }
  int Decipher(const std::string& in, const std::string& out, const std::string& key) {
    return cipher_.DeChiffrerfichier(P(in).c_str(), P(out).c_str(), key.c_str());
  }

  TypV2InstanceCreatorCryptoserveurUnix factory_;
  TypV2AESInstallKeys cipher_;
};

// A repeatable pattern that starts 17, 148. Because 131 is odd, each run of 256 bytes holds every
// byte value once, zero and the space used for padding included.
std::string Sample(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  return s;
}

TEST_F(FileCipherTest, SizesAndRoundTrip) {
  struct Case {
    size_t input, enciphered, deciphered;
  };
  // The enciphered size is the input rounded up to 32, plus 32 for the trailer: 1000 becomes 1024,
  // then 1056. An exact multiple gets no padding, so 2048 gives 2080, and an empty file is the
  // trailer alone.
  const Case cases[] = {{1000, 1056, 1024}, {2048, 2080, 2048}, {0, 32, 0},     {1, 64, 32},
                        {1024, 1056, 1024}, {1025, 1088, 1056}, {3000, 3040, 3008}};
  for (const Case& c : cases) {
    const std::string plain = Sample(c.input);
    Put("in", plain);
    ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK) << c.input;
    EXPECT_EQ(Get("enc").size(), c.enciphered) << c.input;
    ASSERT_EQ(Decipher("enc", "dec", kKey), TOL_OK) << c.input;
    const std::string back = Get("dec");
    EXPECT_EQ(back.size(), c.deciphered) << c.input;
    // The original length is not restored: 1000 bytes come back as 1024, the last 24 of them
    // spaces.
    EXPECT_EQ(back, plain + std::string(c.deciphered - c.input, ' ')) << c.input;
    EXPECT_EQ(Get("in"), plain);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dec", "enc", "in"}));  // no work files left
}

// openssl, knowing nothing of the library, reads the file as one CBC stream
// from a zero IV ending with the SHA-1 of the padded bytes and zero filler.
TEST_F(FileCipherTest, FormatReadsBackWithOpenssl) {
  const std::string plain = Sample(1500);
  Put("in", plain);
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  // The stream has no PKCS#7 padding, so -nopad keeps openssl from rejecting or cutting the last
  // block. kKey can be passed as it is because -K takes hex text.
  const std::string cmd = "openssl enc -d -aes-256-cbc -nopad -K " + kKey + " -iv 00000000000000000000000000000000 -in '" +
                          P("enc") + "' -out '" + P("raw") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string raw = Get("raw");
  // 1500 rounds up to 1504, which is 47 times 32, hence the four spaces below.
  ASSERT_EQ(raw.size(), 1504u + 32u);
  const std::string padded = plain + std::string(4, ' ');
  EXPECT_EQ(raw.substr(0, 1504), padded);
  unsigned char sha[20];
  ASSERT_EQ(TolSha1(reinterpret_cast<const unsigned char*>(padded.data()), padded.size(), sha), 0);
  EXPECT_EQ(raw.substr(1504, 20), std::string(reinterpret_cast<char*>(sha), 20));
  // The 20 hash bytes and these 12 zeros make up the 32-byte trailer.
  EXPECT_EQ(raw.substr(1524), std::string(12, '\0'));
}

TEST_F(FileCipherTest, WrongKeyOrDamageGivesCheckFailureAndNoOutput) {
  Put("in", Sample(2100));
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  // A wrong key still decrypts to bytes of some kind; it is the hash comparison that reveals it.
  EXPECT_EQ(Decipher("enc", "dec", kOtherKey), TOL_ERR_FILE_CHECK);
  EXPECT_FALSE(Present("dec"));

  std::string damaged = Get("enc");
  // Byte 500 lies in the cipher block from 496 to 511. One flipped bit garbles that whole clear
  // block and flips one bit in the next, while the trailer, which begins at 2112, is undamaged, so
  // the text no longer matches its hash.
  damaged[500] = static_cast<char>(damaged[500] ^ 0x01);
  Put("bad", damaged);
  EXPECT_EQ(Decipher("bad", "dec", kKey), TOL_ERR_FILE_CHECK);
  EXPECT_FALSE(Present("dec"));

  Put("empty", "");
  // Zero is a multiple of 32, so an empty file is not refused for its length; it fails the check
  // because it has no trailer.
  EXPECT_EQ(Decipher("empty", "dec", kKey), TOL_ERR_FILE_CHECK);
  EXPECT_FALSE(Present("dec"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad", "empty", "enc", "in"}));
}

TEST_F(FileCipherTest, FailedRunKeepsAnEarlierOutput) {
  Put("in", Sample(100));
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  Put("dec", "earlier result");
  EXPECT_EQ(Decipher("enc", "dec", kOtherKey), TOL_ERR_FILE_CHECK);
  // The earlier content survives, so the target may be replaced only once the hash has been
  // verified.
  EXPECT_EQ(Get("dec"), "earlier result");
  EXPECT_EQ(Decipher("enc", "dec", kKey), TOL_OK);
  EXPECT_EQ(Get("dec").size(), 128u);
}

// A replaced output keeps its permissions: clear text written over a private
// file stays private.
TEST_F(FileCipherTest, ReplacedOutputKeepsItsPermissions) {
  struct MaskGuard {
    // With a mask of 022 a file newly created with 0666 would get 0644, which is none of the modes
    // tried below, so a lost permission cannot pass by chance. The destructor restores the mask
    // even when an ASSERT leaves the test early.
    mode_t old = umask(022);
    ~MaskGuard() { umask(old); }
  } mask;
  Put("in", Sample(100));
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  for (mode_t mode : {0600, 0640, 0604}) {
    Put("dec", "earlier result");
    Put("enc2", "earlier cipher");
    ASSERT_EQ(chmod(P("dec").c_str(), mode), 0);
    ASSERT_EQ(chmod(P("enc2").c_str(), mode), 0);
    EXPECT_EQ(Decipher("enc", "dec", kKey), TOL_OK);
    EXPECT_EQ(Encipher("in", "enc2", kKey), TOL_OK);
    for (const char* name : {"dec", "enc2"}) {
      struct stat st {};
      ASSERT_EQ(stat(P(name).c_str(), &st), 0);
      // The 07777 mask drops the file type bits from st_mode and keeps the permission and special
      // bits.
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
  }
}

TEST_F(FileCipherTest, LengthNotMultipleOf32) {
  // 1057 is 33 times 32 plus 1.
  Put("odd", Sample(1057));
  EXPECT_EQ(Decipher("odd", "dec", kKey), TOL_ERR_FILE_LENGTH_32);
  EXPECT_FALSE(Present("dec"));
}

TEST_F(FileCipherTest, KeyTextMustBe64HexDigits) {
  Put("in", Sample(10));
  // Besides wrong lengths, two entries have 64 characters and a bad digit: a final G, and a space
  // that a lenient number parser would skip. They get the same code as the wrong lengths.
  const std::vector<std::string> badKeys = {
      kKey.substr(0, 62), kKey + "00", kKey.substr(0, 63), "", kKey.substr(0, 63) + "G", kKey.substr(0, 62) + " 0",
  };
  for (const std::string& key : badKeys) {
    EXPECT_EQ(Encipher("in", "out", key), TOL_ERR_KEY_TEXT_LENGTH) << key;
    // "in" holds 10 bytes, which is no valid enciphered length, yet the key error is the one
    // returned: the key text is judged before the file's length.
    EXPECT_EQ(Decipher("in", "out", key), TOL_ERR_KEY_TEXT_LENGTH) << key;
    EXPECT_FALSE(Present("out"));
  }
  EXPECT_EQ(cipher_.Chiffrerfichier(P("in").c_str(), P("out").c_str(), nullptr), TOL_ERR_KEY_TEXT_LENGTH);
  EXPECT_FALSE(Present("out"));
}

TEST_F(FileCipherTest, OutputThatIsTheInputIsRefused) {
  const std::string plain = Sample(700);
  Put("in", plain);
  ASSERT_EQ(symlink(P("in").c_str(), P("link").c_str()), 0);
  ASSERT_EQ(link(P("in").c_str(), P("hard").c_str()), 0);
  // The three names lead to one file. Comparing path text would miss the symbolic link and the
  // hard link, and writing through either would destroy the input.
  for (const char* out : {"in", "link", "hard"}) {
    EXPECT_EQ(Encipher("in", out, kKey), TOL_ERR_OPEN_FAILED) << out;
    EXPECT_EQ(Get("in"), plain);
  }
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  const std::string enc = Get("enc");
  EXPECT_EQ(Decipher("enc", "enc", kKey), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(Get("enc"), enc);
}

// An output that is not a regular file this run may write does not open: it is
// refused before any work and stays as it was.
TEST_F(FileCipherTest, OutputThatCannotBeWrittenIsRefused) {
  Put("in", Sample(100));
  ASSERT_EQ(Encipher("in", "enc", kKey), TOL_OK);
  // Opening a FIFO for writing normally blocks until a reader arrives, and there is none here, so
  // the refusal has to come without waiting on it.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(P("folder"));
  std::vector<std::string> outputs = {"fifo", "folder"};
  if (geteuid() != 0) {  // permissions do not bind root
    Put("locked", "kept");
    ASSERT_EQ(chmod(P("locked").c_str(), 0400), 0);
    outputs.push_back("locked");
  }
  for (const std::string& out : outputs) {
    EXPECT_EQ(Encipher("in", out, kKey), TOL_ERR_OPEN_FAILED) << out;
    EXPECT_EQ(Decipher("enc", out, kKey), TOL_ERR_OPEN_FAILED) << out;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(P("fifo")));
  EXPECT_TRUE(std::filesystem::is_directory(P("folder")));
  std::vector<std::string> left = {"enc", "fifo", "folder", "in"};
  if (geteuid() != 0) {
    EXPECT_EQ(Get("locked"), "kept");
    // "locked" sorts after "in", so appending it keeps the list in the order Entries returns.
    left.push_back("locked");
  }
  EXPECT_EQ(Entries(), left);
}

TEST_F(FileCipherTest, FileFailures) {
  Put("in", Sample(10));
  EXPECT_EQ(Encipher("absent", "out", kKey), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(Decipher("absent", "out", kKey), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(Encipher("in", "no-such-folder/out", kKey), TOL_ERR_OPEN_FAILED);
  // One character over the usual Linux limit of 255 for a single name. It is tried bare as the
  // input and behind the folder as the output.
  const std::string longName(256, 'n');
  EXPECT_EQ(cipher_.Chiffrerfichier(longName.c_str(), P("out").c_str(), kKey.c_str()), TOL_ERR_FILE_NAME);
  EXPECT_EQ(cipher_.Chiffrerfichier(P("in").c_str(), (dir_ + "/" + longName).c_str(), kKey.c_str()),
            TOL_ERR_FILE_NAME);
  EXPECT_EQ(cipher_.Chiffrerfichier(nullptr, P("out").c_str(), kKey.c_str()), TOL_ERR_FILE_NAME);
  EXPECT_EQ(cipher_.Chiffrerfichier(P("in").c_str(), nullptr, kKey.c_str()), TOL_ERR_FILE_NAME);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in"}));
}

TEST(FileCipherSetUp, WithoutFactoryNothingIsMade) {
  TypV2AESInstallKeys cipher;
  // InitCreate accepts a null factory; the lack of one shows at the first call that needs a file
  // object.
  EXPECT_EQ(cipher.InitCreate(nullptr), TOL_OK);
  EXPECT_EQ(cipher.Chiffrerfichier("/tmp/x", "/tmp/y", kKey.c_str()), TOL_ERR_NO_MEMORY);
  // The base factory makes no file objects.
  TypV2InstanceCreator base;
  // A second InitCreate on the same object is allowed, and the result is the same with a factory
  // that has nothing to offer.
  EXPECT_EQ(cipher.InitCreate(&base), TOL_OK);
  EXPECT_EQ(cipher.Chiffrerfichier("/tmp/x", "/tmp/y", kKey.c_str()), TOL_ERR_NO_MEMORY);
}

}  // namespace
