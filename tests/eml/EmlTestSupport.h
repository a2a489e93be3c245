// Small readers of e-mail texts for the tests: line splitting, Base64,
// quoted-printable and encoded-word decoding.
#pragma once

#include <mbedtls/base64.h>

#include <cstdlib>
#include <string>
#include <vector>

// Turns texts made by the code under test back into lines and bytes, so that tests can compare
// values. EncodedWords cuts out each word and hands it to UnB64, and ValidUtf8 judges decoded
// bytes. SplitLines returns one element more than there are separators: "a\r\n" gives "a" and "",
// and an empty text gives one empty line.
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t next = text.find(end, start);
    if (next == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, next - start));
    start = next + end.size();
  }
}

inline std::string B64(const std::string& bytes) {
  // Room for the Base64 of at most 3069 bytes: 1023 groups of 4 characters make 4092, plus the
  // terminating NUL.
  unsigned char out[4096];
  size_t n = 0;
  mbedtls_base64_encode(out, sizeof out, &n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return std::string(reinterpret_cast<char*>(out), n);
}

// Decoded bytes, or "<bad>" when the text is not Base64.
inline std::string UnB64(const std::string& text) {
  // The 4 extra bytes keep the buffer non-empty for an empty text; resize then cuts it to the
  // decoded length.
  std::string out(text.size() + 4, '\0');
  size_t n = 0;
  if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &n,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 0) {
    return "<bad>";
  }
  out.resize(n);
  return out;
}

// Quoted-printable back to bytes: "=" CR LF is a soft break, "=XX" a byte.
inline std::string UnQuotedPrintable(const std::string& qp) {
  std::string out;
  for (size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] != '=') {
      out += qp[i];
    } else if (qp.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else {
      out += static_cast<char>(std::strtol(qp.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

// Every "=?utf-8?B?...?=" word of a text, decoded separately.
inline std::vector<std::string> EncodedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find("=?utf-8?B?", at)) != std::string::npos) {
    // The search starts past the 10 characters of the prefix; a word without its end stops the
    // scan.
    const size_t end = text.find("?=", at + 10);
    if (end == std::string::npos) break;
    words.push_back(UnB64(text.substr(at + 10, end - at - 10)));
    at = end + 2;
  }
  return words;
}

inline bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Continuation bytes announced by the lead byte: 0xE2 gives 2, so three bytes are consumed. 9
    // marks a byte that cannot start a character.
    size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (more == 9) return false;
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}
