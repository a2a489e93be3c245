// AES-CBC for every cipher of the library, at the processor's speed.
//
// TolAesCbc gives byte for byte what mbedtls_aes_crypt_cbc gives on the same
// context: in place (input == output) or apart, the IV moved on the same way,
// the same codes (MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH for a length that is
// not a multiple of 16). Decryption keeps many blocks in flight with the AES
// instructions (VAES on 512- or 256-bit registers where the processor has
// them, else AES-NI); encryption, a chain, runs in one loop with the round
// keys in registers. Both work on the key schedule mbed TLS made; a
// processor without AES-NI, or a key that is not 256 bits long, keeps mbed
// TLS's own call.
#pragma once

#include <mbedtls/aes.h>

#include <cstddef>

enum class TolCbcPath {
  kPortable,  // mbed TLS's call
  kAesNi,     // one block per instruction, eight in flight
  kVaes256,   // two blocks per instruction
  kVaes512,   // four blocks per instruction
};

// The path TolAesCbc takes: the widest this processor has, unless
// TolAesCbcUsePath chose another.
TolCbcPath TolAesCbcPath();
// Whether this processor can run the path.
bool TolAesCbcPathAvailable(TolCbcPath path);
// Chooses the path of every later call of this process (a path the
// processor lacks falls back to the portable one); for tests and benches.
void TolAesCbcUsePath(TolCbcPath path);
const char* TolAesCbcPathName(TolCbcPath path);

// mode MBEDTLS_AES_ENCRYPT or MBEDTLS_AES_DECRYPT, ctx keyed for it.
int TolAesCbc(mbedtls_aes_context* ctx, int mode, size_t length, unsigned char iv[16], const unsigned char* input,
              unsigned char* output);
// The same on the given path, whatever the process chose.
int TolAesCbcOn(TolCbcPath path, mbedtls_aes_context* ctx, int mode, size_t length, unsigned char iv[16],
                const unsigned char* input, unsigned char* output);
