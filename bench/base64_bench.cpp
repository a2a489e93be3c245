// Base64 of large data by each path this processor runs, against the scalar
// one, as the AES file mode works: encoding chunks of 48 KiB into one text
// area, and decoding through the decoder of pieces fed 128 KiB at a time
// into one work area. MB megabytes of random bytes, the paths taking turns
// for ROUNDS rounds; prints the median of each and the ratio scalar / path
// each way.
//
//   vesk_base64_bench [MB] [ROUNDS]     (64 and 9 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "TolBase64.h"
#include "TolBase64Paths.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 3072 * 16;         // bytes encoded at once
constexpr size_t kPiece = size_t{128} << 10;  // characters decoded at once

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Times {
  TolBase64Path path;
  std::vector<double> encode, decode;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (mb == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [MB] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const size_t n = mb << 20;
  std::vector<unsigned char> bytes(n);
  std::mt19937_64 gen(1);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(bytes.data() + i, &v, n - i < 8 ? n - i : 8);
  }
  std::vector<char> text(TolBase64EncodedLength(n));
  TolBase64EncodeWith(TolBase64Path::kScalar, bytes.data(), n, text.data());

  std::vector<Times> paths;
  for (TolBase64Path path : {TolBase64Path::kScalar, TolBase64Path::kAvx2, TolBase64Path::kAvx512Vbmi}) {
    if (TolBase64Runs(path)) paths.push_back({path, {}, {}});
  }

  // First the whole way there and back by each path, checked.
  {
    std::vector<char> again(text.size());
    std::vector<unsigned char> back(TolBase64DecodedCapacity(text.size()));
    for (const Times& t : paths) {
      TolBase64EncodeWith(t.path, bytes.data(), n, again.data());
      TolBase64Decoder decoder(t.path);
      size_t got = 0;
      for (size_t at = 0; at < text.size(); at += kPiece) {
        got += decoder.Feed(text.data() + at, std::min(kPiece, text.size() - at), back.data() + got);
      }
      size_t total = 0;
      if (again != text || decoder.Finish(&total) != 0 || got != n || std::memcmp(back.data(), bytes.data(), n) != 0) {
        std::fprintf(stderr, "%s: not the scalar path's result\n", TolBase64PathName(t.path));
        return 1;
      }
    }
  }

  std::vector<char> area(TolBase64EncodedLength(kChunk));
  std::vector<unsigned char> work(TolBase64DecodedCapacity(kPiece));
  // Round 0 warms up and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    for (Times& t : paths) {
      auto start = Clock::now();
      for (size_t at = 0; at < n; at += kChunk) {
        const size_t chunk = std::min(kChunk, n - at);
        TolBase64EncodeWith(t.path, bytes.data() + at, chunk, area.data());
      }
      const double encode = Ms(Clock::now() - start);

      start = Clock::now();
      TolBase64Decoder decoder(t.path);
      for (size_t at = 0; at < text.size(); at += kPiece) {
        decoder.Feed(text.data() + at, std::min(kPiece, text.size() - at), work.data());
      }
      size_t total = 0;
      const int rc = decoder.Finish(&total);
      const double decode = Ms(Clock::now() - start);
      if (rc != 0) return 1;
      if (round > 0) {
        t.encode.push_back(encode);
        t.decode.push_back(decode);
      }
    }
  }

  const double scalarEncode = median(paths[0].encode);
  const double scalarDecode = median(paths[0].decode);
  std::printf("Base64 of %zu MB, %d rounds (medians); vector path in use: %s\n", mb, rounds,
              TolBase64PathName(TolBase64Best()));
  std::printf("%-12s %12s %10s %12s %10s %10s %10s\n", "path", "encode ms", "GB/s", "decode ms", "GB/s",
              "encode x", "decode x");
  for (const Times& t : paths) {
    const double e = median(t.encode), d = median(t.decode);
    std::printf("%-12s %12.2f %10.2f %12.2f %10.2f %10.2f %10.2f\n", TolBase64PathName(t.path), e, n / e / 1e6, d,
                n / d / 1e6, scalarEncode / e, scalarDecode / d);
  }
  return 0;
}
