#pragma once
// PKCS#1 v1.5 type-1 block opening without a hash: hands back the payload
// that the private-key holder put in the block.
#include <cstddef>
#include <mbedtls/rsa.h>

// Codes of the key library's RSA layer, as this library reports them.
constexpr int TOL_RSA_BAD_INPUT = -0x0400;
constexpr int TOL_RSA_INVALID_PADDING = -0x0410;
constexpr int TOL_RSA_VERIFY_FAILED = -0x0460;

// Largest modulus, in bytes, that the decoder accepts.
constexpr size_t TOL_RSA_MAX_MODULUS = 1024;

// Raises the block with the public key (mode 0) or the private key (any other
// mode), checks the type-1 form (00 01, at least 8 bytes FF, 00) and copies
// the payload to `payload` (room for the modulus length less 11 bytes), its
// length to `payloadLen`. `blockLen` must equal the modulus length.
// Returns 0, TOL_RSA_* codes, or the mapped code of a failed RSA operation.
int rsa_pkcs1_decodesignature(mbedtls_rsa_context* ctx, int mode, int* payloadLen,
                              unsigned char* payload, const unsigned char* block,
                              size_t blockLen);
