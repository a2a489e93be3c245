/*
 * Translates mbed TLS result codes into the library's status codes through one constant table.
 * TolMapMbedError tries the whole code first and then, for a combined code, its high and low
 * parts, each time through Lookup. TolMbedFeatureUnavailable works apart from the table and only
 * tells whether a code means that a form is not built in. Nothing here keeps state.
 */
#include "TolMbedErrors.h"

#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/pkcs12.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/rsa.h>

#include "TolStatus.h"

namespace {

struct Row {
  int mbedtls;
  int status;
};

// One row per mbed TLS code that has a library number of its own.
constexpr Row kRows[] = {
    // AES
    {MBEDTLS_ERR_AES_INVALID_KEY_LENGTH, TOL_DEP_AES_KEY_LENGTH},
    {MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH, TOL_DEP_AES_INPUT_LENGTH},
    // Base64
    {MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL, TOL_ERR_BASE64},
    {MBEDTLS_ERR_BASE64_INVALID_CHARACTER, TOL_ERR_BASE64},
    // RSA
    {MBEDTLS_ERR_RSA_BAD_INPUT_DATA, TOL_DEP_RSA_BAD_INPUT},
    {MBEDTLS_ERR_RSA_INVALID_PADDING, TOL_DEP_RSA_INVALID_PADDING},
    {MBEDTLS_ERR_RSA_KEY_GEN_FAILED, TOL_DEP_RSA_KEY_GEN_FAILED},
    {MBEDTLS_ERR_RSA_KEY_CHECK_FAILED, TOL_DEP_RSA_KEY_CHECK_FAILED},
    {MBEDTLS_ERR_RSA_PUBLIC_FAILED, TOL_DEP_RSA_PUBLIC_FAILED},
    {MBEDTLS_ERR_RSA_PRIVATE_FAILED, TOL_DEP_RSA_PRIVATE_FAILED},
    {MBEDTLS_ERR_RSA_VERIFY_FAILED, TOL_DEP_RSA_VERIFY_FAILED},
    {MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE, TOL_DEP_RSA_OUTPUT_TOO_LARGE},
    {MBEDTLS_ERR_RSA_RNG_FAILED, TOL_DEP_RSA_RNG_FAILED},
    // Private-key passwords (PK and PEM layers)
    {MBEDTLS_ERR_PK_PASSWORD_REQUIRED, TOL_DEP_KEY_PASSWORD_REQUIRED},
    {MBEDTLS_ERR_PK_PASSWORD_MISMATCH, TOL_DEP_KEY_PASSWORD_MISMATCH},
    {MBEDTLS_ERR_PEM_PASSWORD_REQUIRED, TOL_DEP_KEY_PASSWORD_REQUIRED},
    {MBEDTLS_ERR_PEM_PASSWORD_MISMATCH, TOL_DEP_KEY_PASSWORD_MISMATCH},
};

// The flag tells a hit from a miss, since a miss returns the code it was given. After a failed try
// on one part, that return value must not be used as the answer.
int Lookup(int code, bool* found) {
  for (const Row& row : kRows) {
    if (row.mbedtls == code) {
      *found = true;
      return row.status;
    }
  }
  *found = false;
  return code;
}

}  // namespace

int TolMapMbedError(int mbedtlsCode) {
  if (mbedtlsCode >= 0) return mbedtlsCode;
  bool found = false;
  int mapped = Lookup(mbedtlsCode, &found);
  if (found) return mapped;
  // mbed TLS adds a high-level code (bits 7-15) to a low-level one (bits 0-6);
  // a combined code takes the row of its high part, else of its low part.
  int magnitude = -mbedtlsCode;
  // Example: -0x4284 has magnitude 0x4284, which splits into 0x4280
  // (MBEDTLS_ERR_RSA_PUBLIC_FAILED) and 0x04. The row of 0x4280 answers.
  int high = magnitude & 0xFF80;
  int low = magnitude & 0x007F;
  if (high != 0 && low != 0) {
    mapped = Lookup(-high, &found);
    if (found) return mapped;
    mapped = Lookup(-low, &found);
    if (found) return mapped;
  }
  return mbedtlsCode;
}

bool TolMbedFeatureUnavailable(int mbedtlsCode) {
  static constexpr int kUnavailable[] = {
      MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE,     MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE,
      MBEDTLS_ERR_PKCS12_FEATURE_UNAVAILABLE, MBEDTLS_ERR_PEM_FEATURE_UNAVAILABLE,
      MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE, MBEDTLS_ERR_MD_FEATURE_UNAVAILABLE,
  };
  if (mbedtlsCode >= 0) return false;
  const int magnitude = -mbedtlsCode;
  for (int code : kUnavailable) {
    // The mask drops a low-level code added to the high one: magnitude 0x39A0 becomes 0x3980,
    // MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE.
    if (code == mbedtlsCode || -code == (magnitude & 0xFF80)) return true;
  }
  return false;
}
