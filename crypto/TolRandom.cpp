#include "TolRandom.h"

#include <sys/random.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "TolMbedErrors.h"
#include "TolStatus.h"

namespace {

std::atomic<bool> seeded{false};

// The seed comes from the operating system's generator alone (getrandom).
// mbed TLS's own entropy collector is not used: as Debian builds it, it also
// runs HAVEGE, a timing-based source that costs far more than the small runs
// of the programs themselves.
int SystemEntropy(void*, unsigned char* out, size_t len) {
  while (len > 0) {
    const ssize_t n = getrandom(out, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    out += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Seeded at its first use: a run that draws no random byte seeds nothing.
class Generator {
 public:
  Generator() {
    mbedtls_ctr_drbg_init(&drbg_);
    static const char personal[] = "vesk-tolrandom";
    seedStatus_ = mbedtls_ctr_drbg_seed(&drbg_, SystemEntropy, nullptr,
                                        reinterpret_cast<const unsigned char*>(personal),
                                        sizeof(personal) - 1);
    seeded = true;
  }
  ~Generator() { mbedtls_ctr_drbg_free(&drbg_); }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  int Fill(unsigned char* out, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seedStatus_ != 0) return TolMapMbedError(seedStatus_);
    while (len > 0) {
      size_t chunk = len < MBEDTLS_CTR_DRBG_MAX_REQUEST ? len : MBEDTLS_CTR_DRBG_MAX_REQUEST;
      int rc = mbedtls_ctr_drbg_random(&drbg_, out, chunk);
      if (rc != 0) return TolMapMbedError(rc);
      out += chunk;
      len -= chunk;
    }
    return TOL_OK;
  }

 private:
  std::mutex mutex_;
  mbedtls_ctr_drbg_context drbg_;
  int seedStatus_ = 0;
};

}  // namespace

int TolRandomBytes(unsigned char* out, size_t len) {
  if (len == 0) return TOL_OK;
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  static Generator generator;
  int rc = generator.Fill(out, len);
  if (rc != 0) mbedtls_platform_zeroize(out, len);
  return rc;
}

long TolRandomNumber() {
  unsigned char bytes[4] = {};
  TolRandomBytes(bytes, sizeof bytes);
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return static_cast<long>(value & 0x7FFFFFFFu);
}

bool TolRandomSeeded() { return seeded; }
