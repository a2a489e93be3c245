// Low_decrypter on arbitrary Vert bytes, with a made key file and master pad.
// The first input byte chooses how the rest is used: as Vert bytes as they
// are, or as the deciphered form (offsets and body), which is then wrapped in
// the key file's and master pad's layers so that the length checks on the
// deciphered bytes are reached.
#include <mbedtls/aes.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/keyfile/KeyFileMaker.cpp"
#include "TolClock.h"
#include "TolHolder.h"
#include "TypTolvenarV2.h"
#include "TypV2InstanceCreator.h"

using namespace keyfile_test;

namespace {

constexpr uint64_t kPadLength = 8192;
constexpr uint64_t kKeyAreaLength = 4096;
constexpr uint64_t kMasterLength = 4096;

struct Fixture {
  Fixture() {
    TolClockFix(2018, 5, 23, 14, 3, 7);
    key = WriteKeyFile(dir.file("user42.218"),
                       {.padLength = kPadLength, .keyAreaLength = kKeyAreaLength, .password = password});
    master = WriteMasterPad(dir.file("Master.218"), {.padLength = kMasterLength});
    cipher = TolHolder<TypTolvenarV2>(factory.newTypTolvenarV2());
    if (cipher.InitCreate(&factory, "", dir.path().c_str(), "") != 0) std::abort();
  }
  TempFolder dir;
  std::string password = TestPassword(1);
  MadeKeyFile key;
  std::vector<uint8_t> master;
  TypV2InstanceCreatorUnix factory;
  TolHolder<TypTolvenarV2> cipher;
};

std::vector<uint8_t> Wrap(const Fixture& f, const uint8_t* data, size_t size) {
  // Whole cipher blocks after the first 8 bytes.
  std::vector<uint8_t> x(24 + ((size > 24 ? size - 24 : 0) + 15) / 16 * 16, 0);
  std::memcpy(x.data(), data, std::min(size, x.size()));
  const uint64_t keyOffset = GetBE64(x.data()) % kKeyAreaLength / 32 * 32;
  const uint64_t padOffset = GetBE64(x.data() + 8) % (kPadLength - 7);
  const uint64_t masterOffset = GetBE64(x.data() + 16) % kMasterLength;
  PutBE64(x.data(), keyOffset);
  PutBE64(x.data() + 8, padOffset);
  PutBE64(x.data() + 16, masterOffset);
  for (size_t i = 16; i < x.size(); ++i) x[i] ^= f.key.pad[(padOffset + i) % kPadLength];
  for (size_t i = 24; i < x.size(); ++i) x[i] ^= f.master[(masterOffset + i - 24) % kMasterLength];
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  unsigned char iv[16] = {};
  mbedtls_aes_setkey_enc(&ctx, f.key.keys.data() + keyOffset, 256);
  mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, x.size() - 8, iv, x.data() + 8, x.data() + 8);
  mbedtls_aes_free(&ctx);
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  std::vector<uint8_t> vert =
      (data[0] & 1) != 0 ? Wrap(fixture, data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  unsigned char* out = nullptr;
  uint64_t length = 0;
  const unsigned char none = 0;
  const int rc = fixture.cipher->Low_decrypter(vert.empty() ? &none : vert.data(), vert.size(), "user42.218",
                                               fixture.password.c_str(), &out, &length);
  if (rc == 0) {
    if (out == nullptr || length + 24 + 2 > vert.size()) std::abort();
    std::free(out);
  } else if (out != nullptr || length != 0) {
    std::abort();
  }
  return 0;
}
