/*
 * Converts between bytes and hexadecimal text, finds text by position, cuts the value of a tagged
 * element out of a text and prints dumps. No state is kept between calls, so they need no
 * particular order. Both hexadecimal conversions go through the single-digit helpers, and both
 * dump functions end in hexdump2, which indents its rows through indent. Output areas belong to
 * the caller, who must make them large enough for the result.
 */
#include "TypV2Utils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "TolStatus.h"

int TypV2Utils::InitCreate() { return TOL_OK; }

int TypV2Utils::Kill() { return TOL_OK; }

void TypV2Utils::chartohex(unsigned char byte, char* out) {
  if (out == nullptr) return;
  static const char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
}

int TypV2Utils::hextodec(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// A null bytes pointer counts as no bytes and gives an empty text. The area needs 2 x count + 1
// characters: 0x0A 0xFF becomes "0AFF" and a zero byte, five in all.
char* TypV2Utils::Hexadecimalise(const unsigned char* bytes, size_t count, char* textOut) {
  if (textOut == nullptr) return nullptr;
  if (bytes == nullptr) count = 0;
  for (size_t i = 0; i < count; ++i) chartohex(bytes[i], textOut + 2 * i);
  textOut[2 * count] = '\0';
  return textOut;
}

size_t TypV2Utils::DeHexadecimalise(const char* text, unsigned char* bytesOut, size_t* countOut) {
  if (text == nullptr || bytesOut == nullptr) {
    if (countOut != nullptr) *countOut = 0;
    return 0;
  }
  size_t length = std::strlen(text);
  size_t count = 0;
  for (size_t i = 0; i < length; i += 2) {
    int high = hextodec(text[i]);
    // An odd last digit is the high half of its byte: "ABC" gives AB C0, a count of 2 and a
    // returned length of 3.
    int low = (i + 1 < length) ? hextodec(text[i + 1]) : 0;
    bytesOut[count++] = static_cast<unsigned char>((high << 4) | low);
  }
  if (countOut != nullptr) *countOut = count;
  return length;
}

long TypV2Utils::possubstring(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return -1;
  const char* found = std::strstr(text, pattern);
  return found == nullptr ? -1 : static_cast<long>(found - text);
}

long TypV2Utils::possubstringsimplenocase(const char* data, long length, long start,
                                          const char* pattern) {
  if (data == nullptr || pattern == nullptr || length < 0 || start < 0) return -1;
  long patternLength = static_cast<long>(std::strlen(pattern));
  if (patternLength > length) return -1;
  for (long pos = start; pos + patternLength <= length; ++pos) {
    long i = 0;
    for (; i < patternLength; ++i) {
      unsigned char d = static_cast<unsigned char>(data[pos + i]);
      unsigned char p = static_cast<unsigned char>(pattern[i]);
      // The test works both ways because either side may hold the capital: 'A' is 65 and 'a' is
      // 97. It isn't limited to letters, so '@' (64) also equals '`' (96). The casts bring the
      // sums, computed as int, back to one byte.
      if (d != p && static_cast<unsigned char>(d + 32) != p && d != static_cast<unsigned char>(p + 32)) {
        break;
      }
    }
    if (i == patternLength) return pos;
  }
  return -1;
}

int TypV2Utils::ExtractSmallValueFromXMLLight(const char* text, const char* tag, long occurrence,
                                              char* valueOut, long start, long limit) {
  if (text == nullptr || tag == nullptr) return TOL_ERR_TAG_NOT_FOUND;
  const std::string_view whole(text);
  if (start < 0 || static_cast<size_t>(start) >= whole.size()) return TOL_ERR_TAG_NOT_FOUND;
  const std::string opening = std::string("<") + tag + ">";
  const std::string closing = std::string("</") + tag + ">";
  size_t position = static_cast<size_t>(start);
  // Occurrences count from 1 and stop at 1000. In "<a>1</a><a>22</a>" the first pass closes at 4
  // and moves position to 8; the second finds its value from 11 to 13, "22". Tags must match
  // exactly, so one with attributes isn't found.
  for (long count = 1; count <= 1000; ++count) {
    size_t open = whole.find(opening, position);
    if (open == std::string_view::npos) return TOL_ERR_TAG_NOT_FOUND;
    size_t valueStart = open + opening.size();
    size_t close = whole.find(closing, valueStart);
    if (close == std::string_view::npos) return TOL_ERR_TAG_NOT_FOUND;
    position = close + closing.size();
    if (count == occurrence) {
      size_t valueLength = close - valueStart;
      // A negative limit refuses even an empty value; it is tested before the cast, which would
      // turn it into a huge size.
      if (limit != 0 && (limit < 0 || valueLength > static_cast<size_t>(limit))) {
        return TOL_ERR_VALUE_TOO_LONG;
      }
      if (valueOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
      std::memcpy(valueOut, text + valueStart, valueLength);
      valueOut[valueLength] = '\0';
      return TOL_OK;
    }
  }
  return TOL_ERR_TAG_NOT_FOUND;
}

void TypV2Utils::indent(int level) {
  for (int i = 0; i < level; ++i) std::fputs("       ", stdout);
}

void TypV2Utils::hexdump(const void* data, long count) { hexdump2(data, count, 0); }

void TypV2Utils::hexdump2(const void* data, long count, int level) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  indent(level);
  std::printf("dump %d Byte(s)\n", static_cast<int>(count));
  for (long row = 0; bytes != nullptr && row < count; row += 32) {
    long end = row + 32 < count ? row + 32 : count;
    std::printf("\n");
    indent(level);
    std::printf("%#08X %08d ", static_cast<unsigned>(row), static_cast<int>(row));
    for (long i = row; i < end; ++i) std::printf("%X ", bytes[i]);
    std::printf("\n");
    indent(level);
    std::fputs("                  ", stdout);
    for (long i = row; i < end; ++i) {
      // Bytes outside printable ASCII show as dots, so control characters in the data can't
      // disturb the output.
      if (bytes[i] >= 32 && bytes[i] <= 126) {
        std::printf("%c  ", bytes[i]);
      } else {
        std::fputs(".  ", stdout);
      }
    }
  }
  std::printf("\n\n");
}
