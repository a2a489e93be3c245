/*
 * Encodes text for requests and reads the service's verdict in replies. The encoders work byte by
 * byte into a new string and share no state. The failover loop posts to one server after another
 * and lets the acceptance test end it early.
 */
#include "VeskRequest.h"

#include "VeskHttps.h"
#include "Window1Store.h"

namespace veskrequest {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void escape(std::string& out, unsigned char c) {
  // The high four bits give the first digit, the low four the second: 0xE9 gives 14 and 9, so
  // "%E9". The byte must be unsigned, since a negative value would index before kHex.
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string urlcomponent(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      escape(out, c);
    }
  }
  return out;
}

std::string formencode(std::string_view text) {
  // Replacing these one after the other, "%" first, gives the same text as one pass: no
  // replacement brings in a character of a later one, and blanks go last.
  static constexpr std::string_view kEscaped = "%&=,/\\][{}`~-_()*^$#!+;<>\r\n";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (kEscaped.find(static_cast<char>(c)) != std::string_view::npos) {
      escape(out, c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string plusto20(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A literal plus would change too, so the text must be encoded first: formencode turns "a+b c"
    // into "a%2Bb+c", which becomes "a%2Bb%20c" here.
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

bool accepted(const std::string& reply) {
  std::string err;
  return Window1Store::ExtractXMLBlock(reply, "ERR", 1, err) && err == "0";
}

bool fromservice(const std::string& reply) {
  std::string err;
  return Window1Store::ExtractXMLBlock(reply, "ERR", 1, err);
}

std::string failover(VeskHttpsClient& client, const std::vector<std::string>& servers,
                     int64_t count, const std::string& endpoint, const std::string& suffix,
                     const std::string& field, const std::string& value,
                     std::chrono::milliseconds timeout) {
  std::string reply;
  for (int64_t i = 0; i < count && static_cast<size_t>(i) < servers.size(); ++i) {
    // Each reply replaces the one before, so when no server accepts, the caller gets the last
    // one's and must test it itself.
    reply = client.post(servers[static_cast<size_t>(i)] + endpoint + suffix, field, value, timeout);
    if (accepted(reply)) break;
  }
  return reply;
}

}  // namespace veskrequest
