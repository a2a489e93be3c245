// Text helpers of the record, history and list code: Base64, ids, UTF-8 characters, URLs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesktext {

// Standard Base64 with "=" fill, on one line.
std::string base64encode(const std::string& bytes);
// Decodes Base64 (line feeds passed over); nothing when the text is not Base64.
std::optional<std::string> base64decode(const std::string& text);
// True when the text is well-formed Base64 (the empty text included).
bool isbase64(const std::string& text);
// The text when it is Base64, else its Base64 encoding: a stored value never carries tags.
std::string asbase64(const std::string& text);

// The number a text begins with: optional sign, then decimal digits; 0 when there are none.
// Values beyond 64 bits saturate.
int64_t leadingnumber(const std::string& text);
// A message id from outside: one or more decimal digits that fit a signed 64-bit integer.
bool isdecimalid(const std::string& text);

// UTF-8 characters; every byte that does not start a valid sequence counts as U+FFFD.
std::u32string utf8chars(const std::string& text);
std::string utf8text(const std::u32string& chars);

// The characters of text from position first (from 0), at most count of them; never out of range.
std::u32string midchars(const std::u32string& text, size_t first, size_t count);
std::u32string leftchars(const std::u32string& text, size_t count);
std::u32string rightchars(const std::u32string& text, size_t count);

// A value from outside as the user is told it: one line (control characters as blanks), at
// most count characters.
std::string oneline(const std::string& text, size_t count);

// True when a file name ends with a file-type ending such as ".vesk", letter case ignored.
bool hasending(const std::string& name, const std::string& ending);
// True when a type names a picture the client stores: "JPEG" or "PNG", letter case ignored.
bool ispicturetype(const std::string& type);
// An attachment file name as the client writes it: at least nine digits, ".", a picture type.
bool isattachmentfilename(const std::string& name);

// "file://" and the absolute path, every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string fileurl(const std::filesystem::path& path);

}  // namespace vesktext
