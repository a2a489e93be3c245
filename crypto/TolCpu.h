// What the processor and the system offer for the vector paths, read once.
#pragma once

struct TolCpuFeatures {
  bool aesni = false;       // AES-NI with SSE4.1
  bool avx2 = false;        // AVX2, its registers saved by the system
  bool vaes256 = false;     // VAES on 256-bit registers (with AVX2)
  bool avx512 = false;      // AVX-512 F, BW and VL, its registers saved by the system
  bool vaes512 = false;     // VAES on 512-bit registers (with AVX-512)
  bool avx512vbmi = false;  // AVX-512 VBMI (byte permutes)
};

// The features of this processor; the first call reads them.
const TolCpuFeatures& TolCpu();
