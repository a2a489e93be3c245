/*
 * Turns a URL into the bytes of a request and finds the header block and its fields in the bytes
 * of a reply. For a request, parseurl checks and splits the URL, and requestbytes relies on those
 * checks when it copies the parts unescaped. For a reply, headerend gives the length of the header
 * block, and that prefix goes to hasfield and contentlength, which both walk it through forfields.
 * The functions share no state, and the views passed around point into the caller's buffer.
 */
#include "VeskHttpParse.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace veskhttp {

namespace {

// False for an empty string and for a sign or blank, so a caller can convert the digits without
// further checks.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<Target> parseurl(const std::string& url) {
  // Unsigned, so that bytes from 0x80 up pass instead of comparing as negative. Refusing CR and LF
  // here keeps a URL from adding header lines in requestbytes.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  size_t start = 0;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos && url.find_first_of("/?#") == scheme + 1) start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  const std::string authority = url.substr(start, end - start);
  if (authority.find('@') != std::string::npos) return std::nullopt;

  Target t;
  std::string rest;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    // An unclosed bracket and the empty "[]" name no host.
    if (close == std::string::npos || close == 1) return std::nullopt;
    t.host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
  } else {
    // The first colon splits, so an IPv6 address without brackets leaves a port such as ":1" that
    // digits refuses.
    const size_t colon = authority.find(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) rest = authority.substr(colon);
  }
  if (t.host.empty() || (t.host[0] != '[' && t.host.find_first_of("[]") != std::string::npos)) {
    return std::nullopt;
  }
  if (!rest.empty()) {
    t.port = rest.substr(1);
    // At most five digits, so stol cannot overflow and throw. A colon with nothing after it is
    // refused too.
    if (!digits(t.port) || t.port.size() > 5) return std::nullopt;
    const long number = std::stol(t.port);
    if (number < 1 || number > 65535) return std::nullopt;
  }
  t.pathquery = url.substr(end);
  if (t.pathquery.empty() || t.pathquery[0] != '/') t.pathquery = "/" + t.pathquery;
  return t;
}

std::string requestbytes(const char* method, const Target& t, const std::string* body) {
  std::string r;
  r.reserve(256 + t.pathquery.size() + (body ? body->size() : 0));
  r.append(method).append(" ").append(t.pathquery).append(" HTTP/1.0\r\n");
  r.append("Accept: */*\r\n");
  r.append("Accept-Language: en\r\n");
  r.append("Host: ").append(t.host);
  if (!t.port.empty()) r.append(":").append(t.port);
  r.append("\r\n");
  // A null body means none; an empty one still sends both fields, with length 0.
  if (body != nullptr) {
    r.append("Content-type: application/x-www-form-urlencoded\r\n");
    r.append("Content-length: ").append(std::to_string(body->size())).append("\r\n");
  }
  r.append("\r\n");
  if (body != nullptr) r.append(*body);
  return r;
}

size_t headerend(std::string_view data) {
  const size_t lf = data.find("\n\n");
  const size_t crlf = data.find("\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::string_view::npos;
  // The earlier match wins, since an empty line in the body may use the other line end. In "A:
  // b\r\n\r\nxy" the match is at 5 and the result 8, the index of "x".
  if (crlf == std::string_view::npos || (lf != std::string_view::npos && lf < crlf)) return lf + 2;
  return crlf + 3;
}

void forfields(std::string_view head, const std::function<void(std::string_view, std::string_view)>& each) {
  size_t pos = head.find('\n');  // the status line is no field
  pos = pos == std::string_view::npos ? head.size() : pos + 1;
  while (pos < head.size()) {
    size_t eol = head.find('\n', pos);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(pos, eol - pos);
    // May pass the end by one when the last line has no LF; the loop's test then stops it.
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // A line that begins with a blank continues the field before it.
    if (colon == std::string_view::npos || line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    each(name, value);
  }
}

bool hasfield(std::string_view head, std::string_view name) {
  bool found = false;
  forfields(head, [&](std::string_view field, std::string_view) { found = found || sameletters(field, name); });
  return found;
}

std::optional<size_t> contentlength(std::string_view head) {
  std::optional<size_t> found;
  bool bad = false;
  forfields(head, [&](std::string_view name, std::string_view value) {
    if (bad || !sameletters(name, "content-length")) return;
    if (!digits(value)) {
      bad = true;
      return;
    }
    size_t n = 0;
    for (char c : value) {
      const size_t d = static_cast<size_t>(c - '0');
      // Tests before multiplying, so the sum never wraps; once at SIZE_MAX, further digits leave
      // it there.
      n = n > (SIZE_MAX - d) / 10 ? SIZE_MAX : n * 10 + d;
    }
    // Repeating the same number is accepted. Once set, bad stays set, so a later valid field
    // cannot restore a length.
    if (found && *found != n) bad = true;
    found = n;
  });
  if (bad) return std::nullopt;
  return found;
}

}  // namespace veskhttp
