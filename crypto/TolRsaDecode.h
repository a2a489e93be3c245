#pragma once
// PKCS#1 v1.5 type-1 block opening without a hash: hands back the payload
// that the private-key holder put in the block.
#include <mbedtls/rsa.h>
#include <cstddef>

// Largest modulus, in bytes, that the decoder accepts.
constexpr size_t TOL_RSA_MAX_MODULUS = 1024;

// Raises the block with the public key (mode 0) or the private key (any other
// mode), checks the type-1 form (00 01, at least 8 bytes FF, 00) and copies
// the payload to `payload` (room for the modulus length less 11 bytes), its
// length to `payloadLen`. `blockLen` must equal the modulus length.
// Returns 0, TOL_DEP_RSA_BAD_INPUT (-1024), TOL_DEP_RSA_INVALID_PADDING (-1040),
// TOL_DEP_RSA_VERIFY_FAILED (-1120: a 34-byte payload that is not an MD2/MD4/MD5
// DigestInfo), or the mapped code of a failed RSA operation.
int rsa_pkcs1_decodesignature(mbedtls_rsa_context* ctx, int mode, int* payloadLen,
                              unsigned char* payload, const unsigned char* block, size_t blockLen);
