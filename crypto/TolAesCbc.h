// AES-CBC for every cipher of the library, at the processor's speed.
//
// TolAesCbc gives byte for byte what mbedtls_aes_crypt_cbc gives on the same
// context: in place (input == output) or apart, the IV moved on the same way,
// the same codes (MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH for a length that is
// not a multiple of 16). Decryption keeps many blocks in flight with the AES
// instructions (VAES on 512- or 256-bit registers where the processor has
// them, else AES-NI); encryption, a chain, runs in one loop with the round
// keys in registers. Both work on a key schedule TolAesKey expands itself
// (mbed TLS keeps its own private); a processor without AES-NI, or a key that
// is not 256 bits long, keeps mbed TLS's own call.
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

// An AES key for one direction: mbed TLS's context and, for a 256-bit key on
// a processor with AES-NI, the round keys in the form the AES instructions
// take. Wiped when it goes.
class TolAesKey {
 public:
  TolAesKey();
  ~TolAesKey();
  TolAesKey(const TolAesKey&) = delete;
  TolAesKey& operator=(const TolAesKey&) = delete;

  // mode MBEDTLS_AES_ENCRYPT or MBEDTLS_AES_DECRYPT; mbed TLS's codes.
  int Set(int mode, const unsigned char* key, unsigned int bits);
  mbedtls_aes_context* context() { return &ctx_; }

 private:
  friend int TolAesCbcOn(TolCbcPath, TolAesKey*, int, size_t, unsigned char*, const unsigned char*, unsigned char*);
  mbedtls_aes_context ctx_;
  alignas(16) unsigned char rounds_[15 * 16];
  int roundsMode_ = -1;  // the direction rounds_ holds, -1 none
};

// mode MBEDTLS_AES_ENCRYPT or MBEDTLS_AES_DECRYPT, key set for it.
int TolAesCbc(TolAesKey* key, int mode, size_t length, unsigned char iv[16], const unsigned char* input,
              unsigned char* output);
// The same on the given path, whatever the process chose.
int TolAesCbcOn(TolCbcPath path, TolAesKey* key, int mode, size_t length, unsigned char iv[16],
                const unsigned char* input, unsigned char* output);
