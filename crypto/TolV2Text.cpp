/*
 * Copies, splits, joins and lower-cases zero-terminated text in buffers that the caller owns. Null
 * arguments make a function do nothing, or only clear what it can. The sized versions cut or
 * refuse what does not fit, while the unsized ones and the splitters rely on the caller's room.
 * TolV2InitCcharstringWithConst and TolV2MyFreeClear are the pair that allocates and frees.
 */
#include "TolV2Text.h"

#include <mbedtls/platform_util.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

void lowercasecharstring(char* text, long maxLength) {
  if (text == nullptr) return;
  for (long i = 0; i < maxLength && text[i] != '\0'; ++i) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
}

namespace {

// Copies from text up to (not including) the stop character or the end;
// returns where the copy stopped.
const char* CopyUntil(const char* text, char stop, char* out) {
  size_t n = 0;
  while (text[n] != '\0' && text[n] != stop) ++n;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return text + n;
}

// Each output needs room for the whole text and a zero byte, since nothing is cut: without a
// separator all of it lands in first and second stays empty. "a,b,c" gives "a" and "b".
void SplitTwice(const char* text, char separator, char* first, char* second) {
  if (first != nullptr) first[0] = '\0';
  if (second != nullptr) second[0] = '\0';
  if (text == nullptr || first == nullptr || second == nullptr) return;
  const char* rest = CopyUntil(text, separator, first);
  if (*rest == separator) CopyUntil(rest + 1, separator, second);
}

}  // namespace

void splitvirgule(const char* text, char* first, char* second) { SplitTwice(text, ',', first, second); }

void splitat(const char* address, char* local, char* domain) { SplitTwice(address, '@', local, domain); }

char* TolV2Mystrcpy(char* destination, const char* source, size_t size) {
  if (destination == nullptr || source == nullptr || size == 0) return destination;
  size_t n = std::strlen(source);
  if (n > size - 1) n = size - 1;
  // memmove lets source and destination overlap.
  std::memmove(destination, source, n);
  destination[n] = '\0';
  return destination;
}

char* TolV2Myoldstrcpy(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return destination;
  return std::strcpy(destination, source);
}

char* TolV2Mystrcat(char* destination, const char* source, size_t size) {
  if (destination == nullptr || source == nullptr || size == 0) return destination;
  size_t have = strnlen(destination, size);
  // No zero byte within size means there is no end to append to, so nothing is written.
  if (have >= size) return destination;
  TolV2Mystrcpy(destination + have, source, size - have);
  return destination;
}

char* TolV2Myoldstrcat(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return destination;
  return std::strcat(destination, source);
}

size_t TolV2InitCcharstringWithConst(char** place, const char* source) {
  if (place == nullptr || source == nullptr) return 0;
  size_t size = std::strlen(source) + 1;
  char* area = static_cast<char*>(std::calloc(size, 1));
  if (area == nullptr) return 0;
  std::memcpy(area, source, size - 1);
  *place = area;
  return size;
}

void TolV2MyFreeClear(void* area, size_t length) {
  if (area == nullptr) return;
  mbedtls_platform_zeroize(area, length);
  std::free(area);
}

void TolV2Mystrpush(char* buffer, long size, long* lengthPlace, const char* data, long count) {
  if (buffer == nullptr || lengthPlace == nullptr || data == nullptr || count < 0) return;
  long length = *lengthPlace;
  // The data goes in whole or not at all. With size 10 and length 4, 4 bytes are taken (9 < 10)
  // and 5 are refused, so one byte after the zero byte stays unused.
  if (length < 0 || length + count + 1 >= size) return;
  std::memcpy(buffer + length, data, static_cast<size_t>(count));
  length += count;
  buffer[length] = '\0';
  *lengthPlace = length;
}
