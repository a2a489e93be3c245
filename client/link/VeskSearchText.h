// Texts of the address-book search: the request's Base64 lines and the reading of the reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesksearch {

// Base64 of bytes in lines of 76 characters joined by CR LF (no line end after the last).
std::string base64lines(const std::string& bytes);

// The values of one tag of a tagged text, in order: the n-th call of next() gives what
// Window1Store::ExtractXMLBlock(text, tag, n) gives, and once that finds nothing every later
// call finds nothing too. One pass over the text, where calling the extractor for n = 1, 2, ...
// would scan it again from its start each time. The text must outlive the reader.
class tagvalues {
 public:
  tagvalues(const std::string& text, const std::string& tag);
  // True and the next value; false when there is none (then always false).
  bool next(std::string& out);

 private:
  const std::string& ftext;
  size_t ftagsize;
  std::string fopening;     // "<tag>"
  std::string fattributed;  // "<tag "
  std::string fclosing;     // "</tag>"
  size_t fstart = 0;
  bool fnoopening = false;  // no "<tag>" left after fstart
  bool fdone = false;
};

// The group name a "G" value carries: its Base64 decoded, when that is valid Base64 and gives a
// non-empty UTF-8 text; nothing otherwise.
std::optional<std::string> groupname(const std::string& value);

}  // namespace vesksearch
