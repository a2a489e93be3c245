/*
 * Converts and checks the texts that records, ids and file names are built from: base64, decimal
 * numbers, UTF-8 and file URLs. The functions keep no state between calls, and bad input yields a
 * fallback value, an empty optional or false. The base64 check decides both whether a text is
 * decoded and whether it still needs encoding. Character work goes through UTF-32: bytes are
 * decoded to code points, cut or changed there, then encoded again, so a cut never splits a
 * character.
 */
#include "StoreText.h"

#include <mbedtls/base64.h>

#include <limits>
#include <vector>

#include "TolMbedCompat.h"

namespace vesktext {

std::string base64encode(const std::string& bytes) {
  size_t needed = 0;
  // This call only asks for the size, which includes a closing zero byte: three bytes need 5. Its
  // return value is ignored, as a missing buffer is reported as too small.
  mbedtls_base64_encode(nullptr, 0, &needed, reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size());
  std::vector<unsigned char> out(needed + 1);
  size_t written = 0;
  if (mbedtls_base64_encode(out.data(), out.size(), &written,
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 0) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), written);
}

// Line breaks are skipped and not counted. The rest must be a multiple of four with at most two
// "=" at the end: "QQ==" passes, "QQ=" and "A===" do not. Empty text passes.
bool isbase64(const std::string& text) {
  size_t count = 0, fill = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/';
    if (c == '=') {
      ++fill;
    } else if (!alphabet || fill > 0) {
      return false;  // a foreign character, or data after the fill
    }
    ++count;
  }
  return count % 4 == 0 && fill <= 2;
}

std::optional<std::string> base64decode(const std::string& text) {
  if (!isbase64(text)) return std::nullopt;
  // mbed TLS accepts "\r\n" and "\n" line ends but not a bare "\r".
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  // Four characters give at most three bytes; the extra three keep the buffer from being empty
  // when the text is.
  std::vector<unsigned char> out(clean.size() / 4 * 3 + 3);
  size_t written = 0;
  if (TolBase64DecodeAsMbed(out.data(), out.size(), &written,
                            reinterpret_cast<const unsigned char*>(clean.data()), clean.size()) != 0) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), written);
}

// Text that already passes the check is returned unchanged, line breaks included, so applying this
// twice gives the same result as once.
std::string asbase64(const std::string& text) { return isbase64(text) ? text : base64encode(text); }

// Reads an optional sign and the digits after it, stopping at the first other character: "12ab"
// gives 12, while "" and " 12" give 0. Numbers out of range end at the nearest int64 limit.
int64_t leadingnumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative value, whose range is the larger one.
  int64_t value = 0;
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (saturated) continue;
    // The division rounds toward zero, so this tests exactly whether value * 10 - digit would fall
    // below the lowest value. After 922337203685477580 a digit 8 still fits; a 9 saturates.
    if (value < (lowest + digit) / 10) {
      saturated = true;
      value = lowest;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so negating it would overflow.
  if (value == lowest) return std::numeric_limits<int64_t>::max();
  return -value;
}

bool isdecimalid(const std::string& text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // With equal lengths, comparing as text orders digits as numbers do. An accepted id therefore
  // never saturates in leadingnumber.
  if (text.size() == 19 && text > "9223372036854775807") return false;
  return true;
}

// Each byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the next
// byte: E2 82 41 gives two U+FFFD, then "A".
std::u32string utf8chars(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    // Refuses values written longer than needed (C0 80 gives 0, below 0x80), surrogates and
    // anything above U+10FFFF.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

// Code points UTF-8 can't carry become U+FFFD, so the result is always valid UTF-8. U+20AC, for
// example, becomes E2 82 AC.
std::string utf8text(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string midchars(const std::u32string& text, size_t first, size_t count) {
  // substr throws when the start is past the end; a count that is too large is simply clipped.
  if (first >= text.size()) return {};
  return text.substr(first, count);
}

std::u32string leftchars(const std::u32string& text, size_t count) { return text.substr(0, count); }

std::string oneline(const std::string& text, size_t count) {
  // No character takes more than four bytes.
  std::u32string chars = leftchars(utf8chars(text.substr(0, count * 4)), count);
  for (char32_t& c : chars) {
    if (c < 0x20 || c == 0x7F) c = U' ';
  }
  return utf8text(chars);
}

std::u32string rightchars(const std::u32string& text, size_t count) {
  if (count >= text.size()) return text;
  return text.substr(text.size() - count);
}

namespace {

// Changes ASCII letters only, so bytes of longer UTF-8 characters stay intact and the locale has
// no effect.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

bool hasending(const std::string& name, const std::string& ending) {
  return name.size() >= ending.size() && upper(name.substr(name.size() - ending.size())) == upper(ending);
}

bool ispicturetype(const std::string& type) {
  const std::string u = upper(type);
  return u == "JPEG" || u == "PNG";
}

bool isattachmentfilename(const std::string& name) {
  const size_t dot = name.find('.');
  // strndigits with width 8 pads to nine digits, hence the minimum: id 42 gives "000000042.png".
  // Everything after the first dot must be the type, so a second dot fails.
  if (dot == std::string::npos || dot < 9) return false;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return ispicturetype(name.substr(dot + 1));
}

std::string fileurl(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Works on unsigned bytes, so the shift below stays within the hex table. A space becomes %20
  // and a two-byte character two escapes; "/" stays as the separator.
  for (unsigned char c : full.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(hex[c >> 4]);
      url.push_back(hex[c & 15]);
    }
  }
  return url;
}

}  // namespace vesktext
