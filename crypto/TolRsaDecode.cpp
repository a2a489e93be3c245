/*
 * Opens an RSA block with the bare key operation and hands back what lies behind its type-1
 * padding. The arguments are checked first, then the key works into a stack buffer, and the
 * caller's payload is written only once padding and prefix have passed. The buffer is wiped on
 * each way out after that.
 */
#include "TolRsaDecode.h"

#include <cstring>

#include <mbedtls/platform_util.h>

#include "TolMbedCompat.h"
#include "TolMbedErrors.h"
#include "TolStatus.h"

namespace {

// DigestInfo prefix shared by MD2, MD4 and MD5, with the algorithm byte zeroed.
constexpr unsigned char kMd2345Prefix[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                             0x86, 0xF7, 0x0D, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10};
constexpr size_t kMinFiller = 8;

}  // namespace

int rsa_pkcs1_decodesignature(mbedtls_rsa_context* ctx, int mode, int* payloadLen,
                              unsigned char* payload, const unsigned char* block, size_t blockLen) {
  if (payloadLen != nullptr) *payloadLen = 0;
  if (ctx == nullptr || payloadLen == nullptr || payload == nullptr || block == nullptr)
    return TOL_DEP_RSA_BAD_INPUT;
  const size_t k = mbedtls_rsa_get_len(ctx);
  if (k < 16 || k > TOL_RSA_MAX_MODULUS || blockLen != k) return TOL_DEP_RSA_BAD_INPUT;

  unsigned char buf[TOL_RSA_MAX_MODULUS];
  int ret = mode == 0 ? mbedtls_rsa_public(ctx, block, buf)
                      : mbedtls_rsa_private(ctx, TolMbedRandom, nullptr, block, buf);
  if (ret != 0) {
    mbedtls_platform_zeroize(buf, sizeof buf);
    return TolMapMbedError(ret);
  }

  ret = 0;
  size_t pos = 2;
  if (TolRsaPadding(ctx) != MBEDTLS_RSA_PKCS_V15 || buf[0] != 0x00 || buf[1] != 0x01) {
    ret = TOL_DEP_RSA_INVALID_PADDING;
  } else {
    while (pos < k && buf[pos] == 0xFF) ++pos;
    // pos stands on the first byte that is not FF: with k = 256 and a 64-byte payload it is 191,
    // after 189 filler bytes.
    if (pos >= k || buf[pos] != 0x00 || pos - 2 < kMinFiller) ret = TOL_DEP_RSA_INVALID_PADDING;
  }
  if (ret == 0) {
    ++pos;  // past the 00 separator
    const size_t len = k - pos;
    unsigned char* p = buf + pos;
    // 18 prefix bytes and a 16-byte digest make 34. Clearing the algorithm byte lets one
    // comparison serve all three hashes; the payload handed back keeps that zero.
    if (len == 34) {
      p[13] = 0x00;
      if (std::memcmp(p, kMd2345Prefix, sizeof kMd2345Prefix) != 0) ret = TOL_DEP_RSA_VERIFY_FAILED;
    }
    if (ret == 0) {
      std::memcpy(payload, p, len);
      *payloadLen = static_cast<int>(len);
    }
  }
  mbedtls_platform_zeroize(buf, sizeof buf);
  return ret;
}
