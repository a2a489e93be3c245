// Standard Base64 (A-Z a-z 0-9 + /, "=" fill), table-driven for large data.
// Decoding follows the dependency's decoder (mbed TLS) in every respect but
// one: line feeds and carriage-return line-feed pairs are passed over, and a
// blank is refused wherever it stands.
#pragma once

#include <cstddef>

// Characters that the encoding of n bytes takes (no zero byte counted).
constexpr size_t TolBase64EncodedLength(size_t n) { return 4 * ((n + 2) / 3); }

// Writes TolBase64EncodedLength(n) characters at out (no zero byte).
void TolBase64Encode(const unsigned char* in, size_t n, char* out);

// Bytes at most that decoding n characters can give.
constexpr size_t TolBase64DecodedCapacity(size_t n) { return n / 4 * 3 + 3; }

// Decodes n characters into out (capacity bytes). Returns 0 and the decoded
// length, or -71 for a character outside the alphabet, misplaced "=" fill or
// too small an output.
int TolBase64Decode(const char* in, size_t n, unsigned char* out, size_t capacity, size_t* outLength);
