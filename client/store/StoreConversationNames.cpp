// Conversation names and the folders that keep them: the one mapping between the two.
//
// A name that is a safe folder name of at most kFolderNameMax bytes is its own folder name.
// Any other name gets a folder name beginning with ".", which no safe name does:
//   ".~" and the name with every control byte, "/", "\", "%" and "~" written as "%" and two
//   upper-case hexadecimal digits, when that fits in kFolderNameMax bytes;
//   else ".~~" and the 64 lower-case hexadecimal digits of the name's SHA-256, the name itself
//   being kept whole in the folder's file kNameFileName.
// A folder name maps back to a name only when that name maps to it again, so two folders never
// stand for one name.
#include <mbedtls/sha256.h>

#include "TolMbedCompat.h"
#include "Window1Store.h"

namespace {

constexpr char kEscapedPrefix[] = ".~";
constexpr char kHashedPrefix[] = ".~~";
constexpr char kHex[] = "0123456789ABCDEF";

bool escaped(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%' || c == '~'; }

std::string escapename(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (unsigned char c : name) {
    if (escaped(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescapename(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexvalue(text[i + 1]), low = hexvalue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool startswith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string Window1Store::sha256hex(const std::string& text) {
  unsigned char digest[32];
  TolSha256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char lower[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(lower[b >> 4]);
    out.push_back(lower[b & 15]);
  }
  return out;
}

std::string Window1Store::conversationfoldername(const std::string& name) {
  if (name.empty()) return "";
  if (issafename(name) && name.size() <= kFolderNameMax) return name;
  std::string folder = kEscapedPrefix + escapename(name);
  if (folder.size() <= kFolderNameMax) return folder;
  return kHashedPrefix + sha256hex(name);
}

std::optional<std::string> Window1Store::conversationnameoffolder(const std::filesystem::path& folder) {
  const std::string foldername = folder.filename().string();
  std::optional<std::string> name;
  if (startswith(foldername, kHashedPrefix)) {
    name = getFileContent(folder, kNameFileName);
  } else if (startswith(foldername, kEscapedPrefix)) {
    name = unescapename(foldername.substr(sizeof kEscapedPrefix - 1));
  } else {
    name = foldername;
  }
  if (!name || name->empty() || conversationfoldername(*name) != foldername) return std::nullopt;
  return name;
}

std::filesystem::path Window1Store::conversationpath(const std::string& name) {
  const std::string foldername = conversationfoldername(name);
  if (foldername.empty() || fconversationfolder.empty()) return {};
  return fconversationfolder / foldername;
}

std::filesystem::path Window1Store::conversationfolder(const std::string& name, bool create) {
  std::error_code ec;
  const std::filesystem::path folder = conversationpath(name);
  if (folder.empty() || !std::filesystem::is_directory(fconversationfolder, ec)) return {};
  const bool hashed = startswith(folder.filename().string(), kHashedPrefix);
  if (create) VeskMakePrivateFolder(folder);
  if (!std::filesystem::is_directory(folder, ec)) return {};
  if (hashed) {
    // The folder is this name's only once it keeps the name.
    const std::string kept = getFileContent(folder, kNameFileName);
    if (kept.empty() && create) {
      if (writeFileContent(folder, kNameFileName, name, false) != 0) return {};
    } else if (kept != name) {
      return {};
    }
  }
  return folder;
}

bool Window1Store::conversationunusable(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path folder = conversationpath(name);
  if (folder.empty() || !std::filesystem::is_directory(fconversationfolder, ec)) return false;
  // Nothing there: it could not be made, which is the disk's fault, not the name's.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return false;
  if (!std::filesystem::is_directory(folder, ec)) return true;
  if (!startswith(folder.filename().string(), kHashedPrefix)) return false;
  const std::filesystem::path file = folder / kNameFileName;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (!std::filesystem::exists(status)) return false;
  return !std::filesystem::is_regular_file(status) || getFileContent(folder, kNameFileName) != name;
}
