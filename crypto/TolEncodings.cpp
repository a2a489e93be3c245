/*
 * Converts text between byte encodings, with zero-terminated arrays of 64-bit code points as the
 * common form. Mac text goes straight to UTF-8 or is widened into such an array; UTF-8 is decoded
 * into one, and an array can be turned back into UTF-8 inside its own memory. High Mac bytes are
 * looked up in one shared table, Windows bytes in a second one built at compile time. No state is
 * kept between calls. The bounded copies write their terminator after at most maximum entries,
 * which is why the output needs one entry more.
 */
#include "TolEncodings.h"

#include <array>
#include <cstring>

// Indexed by the byte minus 0x80: byte 0x8E is entry 14, 0x00E9. No entry may be 0, because 0 ends
// a long string.
const int64_t MacRomanToUnicode[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

namespace {

struct BytePair {
  unsigned char from;
  unsigned char to;
};

// Windows-1252 bytes rewritten into Mac OS Roman. Bytes not listed stay as they
// are: ASCII other than line feed, characters Mac OS Roman lacks, the bytes
// Windows-1252 leaves undefined, and 0x82 0x84 0x95 0x98 0xAA 0xAF 0xB4 0xB7
// 0xB8 0xBA, which are kept on purpose. Both single quotes become "'".
constexpr BytePair kWinToMac[] = {
    {0x0A, 0x0D}, {0x80, 0xDB}, {0x83, 0xC4}, {0x85, 0xC9}, {0x86, 0xA0}, {0x87, 0xE0}, {0x88, 0xF6},
    {0x89, 0xE4}, {0x8B, 0xDC}, {0x8C, 0xCE}, {0x91, 0x27}, {0x92, 0x27}, {0x93, 0xD2}, {0x94, 0xD3},
    {0x96, 0xD0}, {0x97, 0xD1}, {0x99, 0xAA}, {0x9B, 0xDD}, {0x9C, 0xCF}, {0x9F, 0xD9}, {0xA0, 0xCA},
    {0xA1, 0xC1}, {0xA2, 0xA2}, {0xA3, 0xA3}, {0xA5, 0xB4}, {0xA7, 0xA4}, {0xA8, 0xAC}, {0xA9, 0xA9},
    {0xAB, 0xC7}, {0xAC, 0xC2}, {0xAE, 0xA8}, {0xB0, 0xA1}, {0xB1, 0xB1}, {0xB5, 0xB5}, {0xB6, 0xA6},
    {0xBB, 0xC8}, {0xBF, 0xC0}, {0xC0, 0xCB}, {0xC1, 0xE7}, {0xC2, 0xE5}, {0xC3, 0xCC}, {0xC4, 0x80},
    {0xC5, 0x81}, {0xC6, 0xAE}, {0xC7, 0x82}, {0xC8, 0xE9}, {0xC9, 0x83}, {0xCA, 0xE6}, {0xCB, 0xE8},
    {0xCC, 0xED}, {0xCD, 0xEA}, {0xCE, 0xEB}, {0xCF, 0xEC}, {0xD1, 0x84}, {0xD2, 0xF1}, {0xD3, 0xEE},
    {0xD4, 0xEF}, {0xD5, 0xCD}, {0xD6, 0x85}, {0xD8, 0xAF}, {0xD9, 0xF4}, {0xDA, 0xF2}, {0xDB, 0xF3},
    {0xDC, 0x86}, {0xDF, 0xA7}, {0xE0, 0x88}, {0xE1, 0x87}, {0xE2, 0x89}, {0xE3, 0x8B}, {0xE4, 0x8A},
    {0xE5, 0x8C}, {0xE6, 0xBE}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91},
    {0xEC, 0x93}, {0xED, 0x92}, {0xEE, 0x94}, {0xEF, 0x95}, {0xF1, 0x96}, {0xF2, 0x98}, {0xF3, 0x97},
    {0xF4, 0x99}, {0xF5, 0x9B}, {0xF6, 0x9A}, {0xF7, 0xD6}, {0xF8, 0xBF}, {0xF9, 0x9D}, {0xFA, 0x9C},
    {0xFB, 0x9E}, {0xFC, 0x9F}, {0xFF, 0xD8},
};

// Fills the table with the identity first and then applies the listed pairs, so an unlisted byte
// maps to itself. In the reverse order the identity loop would wipe out the pairs.
constexpr std::array<unsigned char, 256> buildWinToMac() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(i);
  }
  for (const BytePair& p : kWinToMac) {
    table[p.from] = p.to;
  }
  return table;
}

constexpr std::array<unsigned char, 256> kWinToMacTable = buildWinToMac();

// A UTF-8 text with more characters than this is handled like an invalid one and gives the empty
// long string.
constexpr int64_t kMaxUtf8Characters = 2000000000;
// Tested before an entry is converted, so the last character may run up to three bytes past it.
constexpr int64_t kMaxUtf8Bytes = 2000000000;

// Appends the UTF-8 form of a code point below 0x10000 (all Mac OS Roman
// characters are); returns the number of bytes written.
int putUtf8Bmp(unsigned char* out, int64_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    // 0x00E9 gives 0xC0 + 3 and 0x80 + 0x29, the bytes C3 A9.
    out[0] = static_cast<unsigned char>(0xC0 + cp / 64);
    out[1] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
    return 2;
  }
  // 0x20AC gives 0xE0 + 2, 0x80 + 2 and 0x80 + 0x2C, the bytes E2 82 AC.
  out[0] = static_cast<unsigned char>(0xE0 + cp / 4096);
  out[1] = static_cast<unsigned char>(0x80 + (cp & 0xFFF) / 64);
  out[2] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
  return 3;
}

}  // namespace

int64_t convertirmacromantoutf8(const unsigned char* text, int64_t length, unsigned char* out,
                                int64_t* outLength) {
  int64_t written = 0;
  // Without an output area nothing is measured: the result is 0. A null text with an output area
  // gives an empty string.
  if (out != nullptr) {
    for (int64_t i = 0; text != nullptr && i < length; ++i) {
      const unsigned char c = text[i];
      if (c >= 0x80) {
        written += putUtf8Bmp(out + written, MacRomanToUnicode[c - 0x80]);
      } else if ((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D) {
        out[written++] = c;
      } else {
        // Other control characters, 0x7F and zero bytes inside the text become spaces, so the
        // terminator is the one zero byte in the output.
        out[written++] = 0x20;
      }
    }
    out[written] = 0;
  }
  if (outLength != nullptr) {
    *outLength = written;
  }
  return written;
}

int64_t convertisolatinversmacroman(unsigned char* text, int64_t length) {
  if (text == nullptr || length <= 0) {
    return 0;
  }
  for (int64_t i = 0; i < length; ++i) {
    // One lookup per byte, so replacements don't chain within a call. A second call on the same
    // text would chain them: 0xC4 becomes 0x80, then 0xDB.
    text[i] = kWinToMacTable[text[i]];
  }
  return length;
}

void convertMacCharToUnicode(int64_t* value) {
  // Other values stay as they are; below 128 the Mac byte and the code point are equal. 0xDB reads
  // entry 91 and becomes 0x20AC.
  if (value != nullptr && *value >= 128 && *value <= 255) {
    *value = MacRomanToUnicode[*value - 128];
  }
}

int64_t* convertMacStrToUnicodeLongStr(int64_t* out, const unsigned char* text, int64_t maximum) {
  if (out == nullptr) {
    return out;
  }
  int64_t n = 0;
  // The limit is tested before text[n] is read, so text needs no zero byte when it holds at least
  // maximum bytes.
  for (; text != nullptr && n < maximum && text[n] != 0; ++n) {
    int64_t cp = text[n];
    convertMacCharToUnicode(&cp);
    out[n] = cp;
  }
  out[n] = 0;
  return out;
}

void copyTextUtf8ToLongStr(int64_t* out, const char* text, int64_t maximum) {
  if (out == nullptr) {
    return;
  }
  // Set before any check, so each early return below leaves the empty long string.
  out[0] = 0;
  if (text == nullptr) {
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);

  // First pass: check the whole text and count its characters.
  int64_t count = 0;
  // The whole text is checked, even beyond maximum characters: a malformed byte near the end
  // empties a result that would have been cut before it.
  for (size_t i = 0; p[i] != 0;) {
    const unsigned char lead = p[i];
    int follow;
    if (lead < 0x80) {
      follow = 0;
    } else if ((lead & 0xC0) != 0xC0) {
      return;  // a continuation byte standing first
    } else if ((lead & 0xE0) == 0xC0) {
      follow = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      follow = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      follow = 3;
    } else {
      return;  // 0xF8 to 0xFF
    }
    // Stopping at the first mismatch keeps the reads inside the text when it ends in the middle of
    // a character.
    for (int k = 1; k <= follow; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        return;  // also stops at the zero byte
      }
    }
    i += static_cast<size_t>(follow) + 1;
    if (++count > kMaxUtf8Characters) {
      return;
    }
  }

  // Second pass: decode the first min(count, maximum) characters.
  const int64_t wanted = count < maximum ? count : (maximum > 0 ? maximum : 0);
  // No checks are needed from here on, since the first pass has proved that the continuation bytes
  // exist.
  size_t i = 0;
  for (int64_t n = 0; n < wanted; ++n) {
    const unsigned char lead = p[i];
    int64_t cp;
    if (lead < 0x80) {
      cp = lead;
      i += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = ((lead & 0x1F) * 64) + (p[i + 1] & 0x3F);
      i += 2;
    } else if ((lead & 0xF0) == 0xE0) {
      // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
      cp = (static_cast<int64_t>(lead & 0x0F) << 12) + ((p[i + 1] & 0x3F) << 6) + (p[i + 2] & 0x3F);
      i += 3;
    } else {
      // F0 9F 98 80 gives 0 + 0x1F000 + 0x600 + 0 = 0x1F600.
      cp = (static_cast<int64_t>(lead & 0x07) << 18) + ((p[i + 1] & 0x3F) << 12) + ((p[i + 2] & 0x3F) << 6) +
           (p[i + 3] & 0x3F);
      i += 4;
    }
    out[n] = cp;
  }
  out[wanted] = 0;
}

char* convertLongStrToUtf8(int64_t* array) {
  if (array == nullptr) {
    return nullptr;
  }
  // Each 8-byte entry gives at most 4 bytes, so writing never overtakes reading;
  // the entry is read whole before its bytes are written.
  auto* out = reinterpret_cast<unsigned char*>(array);
  int64_t written = 0;
  for (size_t n = 0; written < kMaxUtf8Bytes; ++n) {
    int64_t cp;
    std::memcpy(&cp, out + n * sizeof(int64_t), sizeof cp);
    if (cp == 0) {
      break;
    }
    unsigned char bytes[4];
    int len;
    if (cp < 0 || cp >= 0x200000) {
      // Four UTF-8 bytes carry 21 bits, so a negative value or one from 0x200000 up doesn't fit
      // and is replaced by a single 0x01 byte.
      bytes[0] = 0x01;
      len = 1;
    } else if (cp < 0x10000) {
      len = putUtf8Bmp(bytes, cp);
    } else {
      // The reverse of the four-byte decoding above: 0x1F600 gives F0 9F 98 80.
      bytes[0] = static_cast<unsigned char>(0xF0 + cp / 0x40000);
      bytes[1] = static_cast<unsigned char>(0x80 + (cp & 0x3FFFF) / 4096);
      bytes[2] = static_cast<unsigned char>(0x80 + (cp & 0xFFF) / 64);
      bytes[3] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
      len = 4;
    }
    std::memcpy(out + written, bytes, static_cast<size_t>(len));
    written += len;
  }
  // After n entries at most 4 * n bytes are written, so the terminator also falls inside the
  // array. The returned pointer is the caller's own array, whose code points are now overwritten.
  out[written] = 0;
  return reinterpret_cast<char*>(array);
}

void copyTextLong(int64_t* out, const int64_t* input, int64_t maximum) {
  if (out == nullptr) {
    return;
  }
  int64_t n = 0;
  // A null input or a maximum of 0 or less skips the loop and leaves just the terminator.
  for (; input != nullptr && n < maximum && input[n] != 0; ++n) {
    out[n] = input[n];
  }
  out[n] = 0;
}

int longStrEqual(const int64_t* a, const int64_t* b) {
  if (a == nullptr && b == nullptr) {
    return 1;
  }
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  size_t i = 0;
  while (a[i] != 0 && b[i] != 0) {
    if (a[i] != b[i]) {
      return 0;
    }
    ++i;
  }
  // At least one side has ended here, so they match only if both have: {1, 2, 0} and {1, 2, 3, 0}
  // compare 0 with 3 and differ.
  return a[i] == b[i] ? 1 : 0;
}
