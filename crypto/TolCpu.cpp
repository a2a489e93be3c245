/*
 * Asks the processor through CPUID, and the system through XGETBV, which vector instructions can
 * be used, and keeps the answers as one set of flags for the life of the process. The wider flags
 * build on the narrower ones, and whatever is not confirmed stays false, as does every flag on
 * other architectures.
 */
#include "TolCpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

TolCpuFeatures Read() {
  TolCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(1, 0, a, b, c, d);
  const bool sse41 = c & (1u << 19);
  const bool aes = c & (1u << 25);
  const bool osxsave = c & (1u << 27);
  const bool avx = c & (1u << 28);
  f.aesni = aes && sse41;
  if (!osxsave || !avx) return f;
  // The system saves the vector registers: XMM and YMM (bits 1, 2), then
  // the mask and upper ZMM registers (bits 5 to 7).
  unsigned lo = 0, hi = 0;
  // XGETBV faults unless the OSXSAVE bit is set, so the return above must stay in front of it.
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const bool ymm = (lo & 0x6) == 0x6;
  const bool zmm = (lo & 0xe6) == 0xe6;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm && (b & (1u << 5));
  const bool vaes = c & (1u << 9);
  f.vaes256 = f.avx2 && f.aesni && vaes;
  f.avx512 = zmm && (b & (1u << 16)) && (b & (1u << 30)) && (b & (1u << 31));
  f.vaes512 = f.avx512 && f.vaes256;
  f.avx512vbmi = f.avx512 && (c & (1u << 1));
#endif
  return f;
}

}  // namespace

const TolCpuFeatures& TolCpu() {
  static const TolCpuFeatures features = Read();
  return features;
}
