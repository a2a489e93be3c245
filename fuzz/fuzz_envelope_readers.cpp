// Envelope readers on arbitrary layers: the bytes are given a valid trailer so
// that the loaders, the routing extraction and the signature reading are
// reached; every call must end with a code and hand back nothing on failure.
#include <mbedtls/sha512.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> sealed(data, data + size);
  sealed.resize(size + 64);
  TolSha512(data, size, sealed.data() + size);

  TypV2InstanceCreatorCryptoserveurUnix creator;
  auto envelope = TolHold(creator.newTypV2CryptoInterface());
  if (envelope.InitCreate(&creator, "/nonexistent-vesk-folder/", "/nonexistent-vesk-folder/") != 0) {
    return 0;
  }
  char* routing = nullptr;
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  if (envelope->ExtractVertFromGrisBlock(sealed.data(), sealed.size(), &routing, &vert,
                                         &vertLength) == 0) {
    std::free(routing);
    std::free(vert);
  } else if (routing != nullptr || vert != nullptr) {
    __builtin_trap();
  }

  TypV2BlockCell* red = nullptr;
  if (envelope->LoadRedFromUncryptedVertFlat(sealed.data(), sealed.size(), &red) == 0) {
    red->Kill();
    delete red;
  } else if (red != nullptr) {
    __builtin_trap();
  }

  char* signature = nullptr;
  char senderKey[kTolSenderKeyNameArea];
  char signer[kTolSignerNameArea];
  const int rc = envelope->ExtractVertFlatFromHTTPSBlock(sealed.data(), sealed.size(), &routing,
                                                         senderKey, signer, &vert, &vertLength,
                                                         &signature);
  if (rc == 0) __builtin_trap();  // no certificate can be found
  if (routing != nullptr || vert != nullptr) __builtin_trap();
  std::free(signature);
  return 0;
}
