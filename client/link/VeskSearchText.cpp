#include "VeskSearchText.h"

#include "StoreText.h"

namespace vesksearch {

std::string base64lines(const std::string& bytes) {
  constexpr size_t kLine = 76;
  const std::string flat = vesktext::base64encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / kLine * 2);
  for (size_t i = 0; i < flat.size(); i += kLine) {
    if (i > 0) out += "\r\n";
    out.append(flat, i, kLine);
  }
  return out;
}

tagvalues::tagvalues(const std::string& text, const std::string& tag)
    : ftext(text), ftagsize(tag.size()), fopening("<" + tag + ">"), fattributed("<" + tag + " "),
      fclosing("</" + tag + ">") {}

bool tagvalues::next(std::string& out) {
  out.clear();
  if (fdone) return false;
  // The extractor's steps, resumed where the previous element ended. Once no "<tag>" is left
  // after the start, none is left after any later start: that search is not repeated.
  size_t o = std::string::npos;
  if (!fnoopening) {
    o = ftext.find(fopening, fstart);
    fnoopening = o == std::string::npos;
  }
  if (o == std::string::npos) o = ftext.find(fattributed, fstart);
  size_t g = std::string::npos, c = std::string::npos;
  if (o != std::string::npos) {
    g = ftext.find('>', o + 1);
    c = ftext.find(fclosing, o);
  }
  // No element, or an attribute form whose ">" lies beyond its closing tag: the extractor
  // finds nothing for this n.
  if (g == std::string::npos || c == std::string::npos || g >= c) {
    fdone = true;
    return false;
  }
  out.assign(ftext, g + 1, c - g - 1);
  fstart = c + ftagsize;  // inside the closing tag, where the extractor resumes
  return true;
}

std::optional<std::string> groupname(const std::string& value) {
  std::optional<std::string> name = vesktext::base64decode(value);
  if (!name || name->empty()) return std::nullopt;
  // Decoding and encoding again changes exactly the texts that are not UTF-8: every byte that
  // starts no valid sequence comes back as U+FFFD's three bytes.
  if (vesktext::utf8text(vesktext::utf8chars(*name)) != *name) return std::nullopt;
  return name;
}

}  // namespace vesksearch
