// The text side of an HTTPS request: the URL taken apart, the request bytes, the reply's header
// block. No network here; VeskHttps does the transfer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veskhttp {

// Where a request goes, taken from its URL.
struct Target {
  std::string host;       // as written, brackets kept for an IPv6 address
  std::string port;       // as written; "" when the URL names none (443 then)
  std::string pathquery;  // path and query, beginning with "/"
};

// Splits [scheme "://"] host [":" port] [path] [query]; the scheme is not looked at. Refuses a
// URL holding a NUL, a control character or a blank (none can stand in a request line), one
// with no host, with user information, or with a port that is not a number from 1 to 65535.
std::optional<Target> parseurl(const std::string& url);

// The request as it goes on the wire: "HTTP/1.0" request line, "Accept", "Accept-Language",
// "Host", and with a body "Content-type" and "Content-length"; an empty line; the body.
std::string requestbytes(const char* method, const Target& t, const std::string* body);

// The index just past the first empty line of a reply (CR LF or LF line ends), or npos.
size_t headerend(std::string_view data);

// Calls each with every field of a header block (its status line first, which is skipped): the
// name without the blanks before its colon, the value without those around it. A line without a
// colon, or one beginning with a blank (an old continuation), is no field.
void forfields(std::string_view head, const std::function<void(std::string_view, std::string_view)>& each);

// Whether a header block holds a field of that name, in any case (HTTP's names are so).
bool hasfield(std::string_view head, std::string_view name);

// The body length a header block announces; none when absent, malformed, or announced twice
// with different values. A number too large for size_t gives SIZE_MAX.
std::optional<size_t> contentlength(std::string_view head);

}  // namespace veskhttp
