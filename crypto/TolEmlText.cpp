// E-mail text helpers: quoted-printable, dates, addresses, folding, header
// values and the header block built from a routing XML.
#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "TolDomains.h"
#include "TolEml.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"
#include "TypV2Utils.h"

namespace {

constexpr char kCrLf[] = "\r\n";
// Longest line a helper writes for an encoded word, and longest encoded word.
constexpr size_t kWordLineMax = 76;
constexpr size_t kWordMax = 75;
constexpr char kWordStart[] = "=?utf-8?B?";
constexpr char kWordEnd[] = "?=";
constexpr size_t kWordOverhead = sizeof kWordStart - 1 + sizeof kWordEnd - 1;
// Quoted-printable: characters per line before the "=" of a soft break.
constexpr size_t kQpLineMax = 75;
// Header lines: folded past 78 characters, never longer than 998.
constexpr size_t kFoldAt = 78;
constexpr size_t kLineMax = 998;

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

std::string Base64(const unsigned char* data, size_t length) {
  size_t needed = 0;
  mbedtls_base64_encode(nullptr, 0, &needed, data, length);
  std::string out(needed, '\0');
  size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, data, length) != 0) {
    return {};
  }
  out.resize(written);
  return out;
}

// Base64 characters that fit in one encoded word when the line already holds used.
size_t WordRoom(size_t used, size_t trailer) {
  size_t room = kWordLineMax > used + kWordOverhead + trailer ? kWordLineMax - used - kWordOverhead - trailer : 0;
  room = std::min(room, kWordMax - kWordOverhead);
  return std::max<size_t>(room / 4 * 4, 4);
}

void AddWord(std::string& out, bool first, std::string_view base64) {
  if (!first) out += "\r\n ";
  out += kWordStart;
  out += base64;
  out += kWordEnd;
}

// A routing date, read whole.
struct RoutingDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zoneSign = '+';
  int zoneHours = 0, zoneMinutes = 0;
  bool calendarDay = false;
  const char* monthName = "";
};

int ParseRoutingDate(const char* sqlDate, RoutingDate& d) {
  const size_t length = strnlen(sqlDate, 25);
  if (length != 19 && length != 24) return TOL_ERR_DATE_TEXT_LENGTH;
  int zone = 2;
  int consumed = -1;
  int fields = 0;
  if (length == 19) {
    fields = std::sscanf(sqlDate, "%4d-%2d-%2d %2d:%2d:%2d%n", &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second,
                         &consumed);
    if (fields != 6) consumed = -1;
  } else {
    fields = std::sscanf(sqlDate, "%4d-%2d-%2d %2d:%2d:%2d %4d%n", &d.year, &d.month, &d.day, &d.hour, &d.minute,
                         &d.second, &zone, &consumed);
    if (fields != 7) consumed = -1;
  }
  if (consumed != static_cast<int>(length)) return TOL_ERR_DATE_TEXT_LENGTH;

  // Field widths keep every number in range. The zone is a number of hours
  // (2) or of hours and minutes (200, -530).
  d.zoneSign = zone < 0 ? '-' : '+';
  const long magnitude = zone < 0 ? -static_cast<long>(zone) : zone;
  if (magnitude < 24) {
    d.zoneHours = static_cast<int>(magnitude);
  } else if (magnitude <= 2359 && magnitude % 100 < 60) {
    d.zoneHours = static_cast<int>(magnitude / 100);
    d.zoneMinutes = static_cast<int>(magnitude % 100);
  } else {
    return TOL_ERR_DATE_TEXT_LENGTH;
  }

  using namespace std::chrono;
  const year_month_day date{year{d.year}, month{static_cast<unsigned>(d.month)}, day{static_cast<unsigned>(d.day)}};
  d.calendarDay = d.month >= 1 && d.day >= 1 && date.ok();
  if (d.month >= 1 && d.month <= 12) d.monthName = kMonthNames[d.month - 1];
  return TOL_OK;
}

// A date that a Date header can carry: a calendar day of a year from 1900 on
// (mail dates have four-digit years, 1900 or later) and a time of day.
bool Complete(const RoutingDate& d) {
  return d.calendarDay && d.year >= 1900 && d.year <= 9999 && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
         d.minute <= 59 && d.second >= 0 && d.second <= 60;
}

// Without a day name: it is optional in mail dates, and readers take the
// date from the numbers.
void FormatDate(const RoutingDate& d, char* out) {
  std::snprintf(out, TOL_EML_DATE_AREA, "%d %s %d %02d:%02d:%02d %c%02d%02d", d.day, d.monthName, d.year, d.hour,
                d.minute, d.second, d.zoneSign, d.zoneHours, d.zoneMinutes);
}

// First occurrence of tag in text, at most limit characters; "" when absent.
int TakeValue(TypV2Utils& utils, const std::string& text, const char* tag, long limit, std::string& value) {
  value.assign(static_cast<size_t>(limit) + 1, '\0');
  const int rc = utils.ExtractSmallValueFromXMLLight(text.c_str(), tag, 1, value.data(), 0, limit);
  if (rc != TOL_OK) {
    value.clear();
    return rc;
  }
  value.resize(std::strlen(value.c_str()));
  return TOL_OK;
}

}  // namespace

void tol2chartoquotedhex(int c, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  out[0] = '=';
  out[1] = kHex[byte >> 4];
  out[2] = kHex[byte & 0x0F];
  out[3] = '\0';
}

int tol2encodeQuotedPrintable(const char* in, uint64_t length, char** out, uint64_t* outLength) {
  if (out == nullptr || outLength == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *out = nullptr;
  *outLength = 0;
  if (in == nullptr) return TOL_ERR_INPUT_ABSENT;
  // At most three characters per byte, and a soft break per 25 bytes.
  if (length > SIZE_MAX / 8) return TOL_ERR_NO_MEMORY;
  std::string encoded;
  encoded.reserve(static_cast<size_t>(length) * 3 + static_cast<size_t>(length) / 8 + 8);

  size_t line = 0;
  auto put = [&](const char* piece, size_t count) {
    if (line + count > kQpLineMax) {
      encoded += "=\r\n";
      line = 0;
    }
    encoded.append(piece, count);
    line += count;
  };
  const size_t n = static_cast<size_t>(length);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    const bool crlfNext = i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n';
    if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
      encoded += kCrLf;
      line = 0;
      ++i;
    } else if ((c == ' ' || c == '\t') && !crlfNext && i + 1 < n) {
      const char literal = static_cast<char>(c);
      put(&literal, 1);
    } else if (c >= 33 && c <= 126 && c != '=') {
      const char literal = static_cast<char>(c);
      put(&literal, 1);
    } else {
      // Also a blank at the very end, which the line end that follows would lose.
      char escape[4];
      tol2chartoquotedhex(c, escape);
      put(escape, 3);
    }
  }
  char* text = TolEmlNewText(encoded);
  const size_t size = encoded.size();
  TolEmlWipe(encoded);
  if (text == nullptr) return TOL_ERR_NO_MEMORY;
  *out = text;
  *outLength = size;
  return TOL_OK;
}

int converttolvenarsqldatetoemldate(const char* sqlDate, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (sqlDate == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  RoutingDate d;
  const int rc = ParseRoutingDate(sqlDate, d);
  if (rc != TOL_OK) return rc;
  FormatDate(d, out);
  return TOL_OK;
}

namespace {

// The entries of a comma-separated list without their blanks, those of the
// family's domains sent to the mail gateway; empty entries left out (each
// would become a bare "@" and the gateway).
std::vector<std::string> RewriteAddresses(const char* list) {
  std::vector<std::string> addresses;
  if (list == nullptr) return addresses;
  TypV2Utils utils;
  const std::string_view all(list);
  size_t start = 0;
  while (true) {
    const size_t comma = all.find(',', start);
    const std::string_view piece = all.substr(start, comma == std::string_view::npos ? comma : comma - start);
    std::string address;
    for (char c : piece) {
      if (c != ' ' && c != '\t') address += c;
    }
    if (!address.empty()) {
      const size_t at = address.find('@');
      const std::string local = address.substr(0, at);
      std::string domain;
      if (at != std::string::npos) {
        const size_t next = address.find('@', at + 1);
        domain = address.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      }
      if (utils.isTolvenarDomain(domain.c_str())) address = local + "@" + kTolMailGatewayDomain;
      addresses.push_back(std::move(address));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return addresses;
}

bool IsAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Runs of atext joined by single dots: what an address holds unquoted.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' ? s[i - 1] == '.' : !IsAtext(s[i])) return false;
  }
  return true;
}

// "[", text without brackets or backslashes, "]".
bool IsDomainLiteral(std::string_view s) {
  return s.size() >= 2 && s.front() == '[' && s.back() == ']' &&
         s.substr(1, s.size() - 2).find_first_of("[]\\") == std::string_view::npos;
}

// A local part as it stands when it is a dot-atom, else a quoted string.
std::string LocalPart(const std::string& local) { return IsDotAtom(local) ? local : TolEmlQuoted(local); }

// One address that no reader can take for another address or a group: its
// local part (up to the first at sign) through LocalPart, its domain (all
// after it) as it stands when it is a dot-atom or a domain literal, else made
// a domain literal without the brackets and backslashes it cannot hold.
std::string Mailbox(const std::string& address) {
  const size_t at = address.find('@');
  std::string mailbox = LocalPart(address.substr(0, at));
  if (at == std::string::npos) return mailbox;
  std::string domain = address.substr(at + 1);
  if (!IsDotAtom(domain) && !IsDomainLiteral(domain)) {
    std::erase_if(domain, [](char c) { return c == '[' || c == ']' || c == '\\'; });
    domain = "[" + domain + "]";
  }
  return mailbox + "@" + domain;
}

std::string MailboxList(const std::string& list) {
  std::string out;
  for (const std::string& address : RewriteAddresses(list.c_str())) {
    if (!out.empty()) out += ", ";
    out += Mailbox(address);
  }
  return out;
}

}  // namespace

void convertaddressestomss(const char* list, std::string& out) {
  std::string result;
  for (const std::string& address : RewriteAddresses(list)) {
    if (!result.empty()) result += ", ";
    result += address;
  }
  out = std::move(result);
}

namespace {

// CR LF after every run of 78 characters without a line end.
void Cut(std::string& text) {
  std::string cut;
  cut.reserve(text.size() + text.size() / 25 + 4);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    cut += c;
    if (c == '\r' || c == '\n') {
      count = 0;
      continue;
    }
    ++count;
    // No cut at the very end, nor right before a line end (no blank line).
    if (count == kFoldAt && i + 1 < text.size() && text[i + 1] != '\r' && text[i + 1] != '\n') {
      cut += kCrLf;
      count = 0;
    }
  }
  TolEmlWipe(text);
  text = std::move(cut);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One line (no line end in it) folded before blanks of its value: each fold
// puts CR LF in front of the first blank of a run that has more text after
// it, so unfolding gives the line back. The blanks that end a header's name
// are not in its value. Every piece is at most 78 characters where such a
// blank allows it, else as short as the blanks allow.
void FoldLine(std::string_view line, std::string& out) {
  size_t value = 0;
  if (!line.empty() && !IsBlank(line[0])) value = std::min(line.find_first_of(" \t"), line.size());
  value = std::min(line.find_first_not_of(" \t", value), line.size());
  std::vector<size_t> points;
  for (size_t i = value + 1; i < line.size(); ++i) {
    if (IsBlank(line[i]) && !IsBlank(line[i - 1])) {
      if (line.find_first_not_of(" \t", i) == std::string_view::npos) break;
      points.push_back(i);
    }
  }
  size_t start = 0;
  auto point = points.begin();
  while (line.size() - start > kFoldAt && point != points.end()) {
    // The last point that keeps this piece within 78 characters, or else the first one.
    auto fold = point;
    while (std::next(fold) != points.end() && *std::next(fold) - start <= kFoldAt) ++fold;
    out.append(line.substr(start, *fold - start));
    out += kCrLf;
    start = *fold;
    point = std::next(fold);
  }
  out.append(line.substr(start));
}

}  // namespace

void limite78(std::string& text) {
  std::string folded;
  folded.reserve(text.size() + text.size() / 25 + 4);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    FoldLine(std::string_view(text).substr(start, end - start), folded);
    const size_t next = std::min(text.find_first_not_of("\r\n", end), text.size());
    folded.append(text, end, next - end);
    start = next;
  }
  TolEmlWipe(text);
  text = std::move(folded);
}

void limite78simple(std::string& text) { Cut(text); }

void limiteemails(std::string& text) {
  std::string broken;
  for (size_t i = 0; i < text.size(); ++i) {
    broken += text[i];
    if (text[i] == ',') {
      broken += kCrLf;
      if (i + 1 >= text.size() || text[i + 1] != ' ') broken += ' ';
    }
  }
  TolEmlWipe(text);
  text = std::move(broken);
}

void enleverlf(std::string& text) { std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; }); }

void convertlftocrlf(std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  TolEmlWipe(text);
  text = std::move(converted);
}

void TolEmlHeaderClean(std::string& value) {
  std::erase_if(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

std::string TolEmlEncodedWords(const std::string& bytes, size_t firstLineUsed, size_t trailerLength) {
  std::string out;
  size_t position = 0;
  size_t used = firstLineUsed;
  bool first = true;
  do {
    size_t take = std::min(WordRoom(used, trailerLength) / 4 * 3, bytes.size() - position);
    // Never split a UTF-8 character between two words.
    auto continuation = [&](size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    if (position + take < bytes.size()) {
      size_t cut = take;
      while (cut > 1 && take - cut < 3 && continuation(position + cut)) --cut;
      if (!continuation(position + cut)) take = cut;
    }
    AddWord(out, first, Base64(reinterpret_cast<const unsigned char*>(bytes.data()) + position, take));
    position += take;
    used = 1;
    first = false;
  } while (position < bytes.size());
  return out;
}

std::string TolEmlEncodedWordsFromBase64(const std::string& base64, size_t firstLineUsed, size_t trailerLength) {
  std::string text = base64;
  enleverlf(text);
  std::string decoded(text.size(), '\0');
  size_t decodedLength = 0;
  if (TolBase64DecodeAsMbed(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), &decodedLength,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 0) {
    decoded.resize(decodedLength);
    std::string words = TolEmlEncodedWords(decoded, firstLineUsed, trailerLength);
    TolEmlWipe(decoded);
    return words;
  }
  // Not Base64: what is left of it still cannot leave the word.
  std::erase_if(text, [](char c) { return !IsBase64Char(c); });
  std::string out;
  size_t position = 0;
  size_t used = firstLineUsed;
  bool first = true;
  do {
    const size_t take = std::min(WordRoom(used, trailerLength), text.size() - position);
    AddWord(out, first, std::string_view(text).substr(position, take));
    position += take;
    used = 1;
    first = false;
  } while (position < text.size());
  return out;
}

std::string TolEmlQuoted(const std::string& value) {
  std::string clean = value;
  TolEmlHeaderClean(clean);
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

int TolEmlBase64Lines(const unsigned char* data, size_t length, const char* lineEnd, std::string& out) {
  if (length == 0) return TOL_OK;
  const std::string encoded = Base64(data, length);
  if (encoded.empty()) return TOL_ERR_BASE64;
  for (size_t i = 0; i < encoded.size(); i += 64) {
    out.append(encoded, i, 64);
    out += lineEnd;
  }
  return TOL_OK;
}

namespace {

// The header line of name and value, folded, with its CR LF; empty when a
// line of it would still pass the 998 characters mail allows.
std::string HeaderLine(const char* name, const std::string& value) {
  std::string line = name + value;
  limite78(line);
  size_t start = 0;
  while (start <= line.size()) {
    const size_t end = std::min(line.find(kCrLf, start), line.size());
    if (end - start > kLineMax) {
      TolEmlWipe(line);
      return {};
    }
    start = end + 2;
  }
  return line + kCrLf;
}

}  // namespace

int getHeaderMimeFromRoutXML(const char* routXml, char** headers) {
  if (routXml == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (headers == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *headers = nullptr;
  TypV2Utils utils;
  std::string m(std::strlen(routXml) + 1, '\0');
  int rc = utils.ExtractSmallValueFromXMLLight(routXml, "M", 1, m.data(), 0, 0);
  if (rc != TOL_OK) return rc;
  m.resize(std::strlen(m.c_str()));

  std::string from, date, to, cc, replyTo, subject, id;
  // A value longer than the limit counts as absent, except the identifier.
  TakeValue(utils, m, "F", TOL_EML_ROUTING_VALUE_MAX, from);
  TakeValue(utils, m, "TE", TOL_EML_ROUTING_VALUE_MAX, date);
  TakeValue(utils, m, "D", TOL_EML_ROUTING_VALUE_MAX, to);
  TakeValue(utils, m, "CC", TOL_EML_ROUTING_VALUE_MAX, cc);
  TakeValue(utils, m, "R", TOL_EML_ROUTING_VALUE_MAX, replyTo);
  TakeValue(utils, m, "S", TOL_EML_ROUTING_VALUE_MAX, subject);
  rc = TakeValue(utils, m, "I", TOL_EML_ROUTING_VALUE_MAX, id);
  if (rc != TOL_OK) return rc;
  for (std::string* value : {&from, &date, &to, &cc, &replyTo, &subject, &id}) TolEmlHeaderClean(*value);

  to = MailboxList(to);
  cc = MailboxList(cc);
  replyTo = MailboxList(replyTo);
  limiteemails(to);
  limiteemails(cc);

  // A line that cannot be kept within 998 characters: its value counts as
  // absent, and an identifier as too long.
  const std::string gateway = std::string("@") + kTolMailGatewayDomain;
  std::string line = HeaderLine("From: ", LocalPart(from) + gateway);
  std::string block = line.empty() ? HeaderLine("From: ", LocalPart("") + gateway) : line;
  line = HeaderLine("To: ", to);
  block += line.empty() ? HeaderLine("To: ", "") : line;
  if (!cc.empty()) block += HeaderLine("Cc: ", cc);
  RoutingDate parsed;
  if (ParseRoutingDate(date.c_str(), parsed) == TOL_OK && Complete(parsed)) {
    char dateText[TOL_EML_DATE_AREA];
    FormatDate(parsed, dateText);
    block += HeaderLine("Date: ", dateText);
  }
  constexpr char kSubject[] = "Subject: ";
  block += HeaderLine(kSubject, TolEmlEncodedWordsFromBase64(subject, sizeof kSubject - 1, 0));
  if (!replyTo.empty()) block += HeaderLine("Reply-To: ", replyTo);
  line = HeaderLine("X-TolvenarV2MessageID: ", id);
  if (line.empty()) {
    TolEmlWipe(block);
    return TOL_ERR_VALUE_TOO_LONG;
  }
  block += line;

  *headers = TolEmlNewText(block);
  return *headers == nullptr ? TOL_ERR_NO_MEMORY : TOL_OK;
}

void TolEmlWipe(std::string& s) {
  if (!s.empty()) mbedtls_platform_zeroize(s.data(), s.size());
  s.clear();
}

char* TolEmlNewText(const std::string& s) {
  auto* text = static_cast<char*>(std::malloc(s.size() + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  return text;
}
