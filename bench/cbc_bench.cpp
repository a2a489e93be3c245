// The library's AES-256-CBC on each path this processor has, against mbed
// TLS's own call (the portable path): megabytes per second of encryption and
// decryption over the same data, in pieces as the file mode hands them over,
// the paths taking turns; medians of the rounds. `vesk_cbc_bench path` prints
// the path the library takes on this processor.
#include <mbedtls/aes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TolAesCbc.h"

namespace {

constexpr size_t kEncryptPiece = 48 << 10;
constexpr size_t kDecryptPiece = 96 << 10;

double Seconds(TolCbcPath path, TolAesKey* ctx, int mode, std::vector<unsigned char>& data,
               size_t piece) {
  unsigned char iv[16] = {};
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    if (TolAesCbcOn(path, ctx, mode, n, iv, data.data() + at, data.data() + at) != 0) std::abort();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // "path": only the name of the path the library takes here.
  if (argc > 1 && std::string(argv[1]) == "path") {
    std::printf("%s\n", TolAesCbcPathName(TolAesCbcPath()));
    return 0;
  }
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<unsigned char> data(mb << 20);
  std::mt19937 rng(1);
  for (auto& c : data) c = static_cast<unsigned char>(rng());
  unsigned char key[32];
  for (auto& c : key) c = static_cast<unsigned char>(rng());
  TolAesKey enc, dec;
  enc.Set(MBEDTLS_AES_ENCRYPT, key, 256);
  dec.Set(MBEDTLS_AES_DECRYPT, key, 256);

  std::vector<TolCbcPath> paths;
  for (TolCbcPath p : {TolCbcPath::kPortable, TolCbcPath::kAesNi, TolCbcPath::kVaes256, TolCbcPath::kVaes512}) {
    if (TolAesCbcPathAvailable(p)) paths.push_back(p);
  }
  std::vector<std::vector<double>> encrypt(paths.size()), decrypt(paths.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const size_t p = (i + static_cast<size_t>(r)) % paths.size();  // each path goes first in turn
      encrypt[p].push_back(Seconds(paths[p], &enc, MBEDTLS_AES_ENCRYPT, data, kEncryptPiece));
      decrypt[p].push_back(Seconds(paths[p], &dec, MBEDTLS_AES_DECRYPT, data, kDecryptPiece));
    }
  }
  std::printf("AES-256-CBC, %zu MB in place, median of %d rounds; the library's path: %s\n", mb, rounds,
              TolAesCbcPathName(TolAesCbcPath()));
  std::printf("%-22s %14s %14s %12s %12s\n", "path", "encrypt MB/s", "decrypt MB/s", "enc. ratio", "dec. ratio");
  const double baseE = median(encrypt[0]), baseD = median(decrypt[0]);
  for (size_t p = 0; p < paths.size(); ++p) {
    const double e = median(encrypt[p]), d = median(decrypt[p]);
    std::printf("%-22s %14.0f %14.0f %12.2f %12.2f\n", TolAesCbcPathName(paths[p]), static_cast<double>(mb) / e,
                static_cast<double>(mb) / d, e / baseE, d / baseD);
  }
  std::printf("(ratio: time against the portable path, mbed TLS's own call)\n");
  return 0;
}
