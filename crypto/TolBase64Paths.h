// The routines behind TolBase64Encode and TolBase64Decoder, each reachable
// by name so that tests and the bench can run every one on this processor.
#pragma once

#include <cstddef>

#include "TolBase64.h"

enum class TolBase64Path : unsigned char {
  kScalar,      // tables, one group of four characters at a time
  kAvx2,        // 32 characters a step
  kAvx512Vbmi,  // 64 characters a step (AVX-512 byte permutes)
};

// The fastest path this processor runs (kScalar without AVX2).
TolBase64Path TolBase64Best();

// The path of TolBase64Encode and of new decoders: the fastest, unless
// TolBase64UsePath chose another.
TolBase64Path TolBase64Current();
// Chooses the path of every later call of this process (one this processor
// lacks gives the scalar path); for benches.
void TolBase64UsePath(TolBase64Path path);

// Whether this processor runs path.
bool TolBase64Runs(TolBase64Path path);

// Its name, for the bench: "scalar", "avx2", "avx512vbmi".
const char* TolBase64PathName(TolBase64Path path);

// TolBase64Encode by path, which this processor must run.
void TolBase64EncodeWith(TolBase64Path path, const unsigned char* in, size_t n, char* out);
