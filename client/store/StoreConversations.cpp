// Conversation list entries, unread marks, deletion of a conversation, free record names.
#include <algorithm>
#include <cstdint>

#include "StoreText.h"
#include "Window1Store.h"

namespace {

constexpr const char* kUnreadMark = "\xE2\x80\xA2";  // U+2022

void replaceall(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

void Window1Store::addunread(const std::string& name) {
  const std::filesystem::path folder = conversationfolder(name, true);
  if (folder.empty()) return;
  writeFileContent(folder, kUnreadFileName, "<UN>1</UN>", false);
  updateconversationlistunread(name);
}

void Window1Store::resetundread(const std::string& name) {
  const std::filesystem::path folder = conversationfolder(name, true);
  if (folder.empty()) return;
  writeFileContent(folder, kUnreadFileName, "", false);
  updateconversationlistunread(name);
}

bool Window1Store::islistheader(int64_t row) {
  return row >= 0 && row < listrowcount() &&
         std::find(flistheaders.begin(), flistheaders.end(), row) != flistheaders.end();
}

void Window1Store::updateconversationlistunread(const std::string& name) {
  for (int64_t row = 0; row < listrowcount(); ++row) {
    if (islistheader(row)) continue;
    const std::string text = listcell(row, 1);
    if (!name.empty() && text != name) continue;
    std::string mark;
    const std::filesystem::path folder = conversationfolder(text, false);
    if (!folder.empty() && !getFileContent(folder, kUnreadFileName).empty()) mark = kUnreadMark;
    setlistcell(row, 0, mark);
    if (!name.empty()) break;
  }
}

bool Window1Store::addconversationentryifneeded(const std::string& name) {
  const std::string wanted = name.empty() ? "Inconnu" : name;
  const size_t count = std::min(fconversations.size(), static_cast<size_t>(std::max<int64_t>(fnbconversations, 0)));
  for (size_t i = 0; i < count; ++i) {
    if (fconversations[i].name == wanted) return false;
  }
  const std::filesystem::path folder = conversationfolder(wanted, true);
  if (!folder.empty()) addconversationtolist(fnbconversations, wanted);
  return true;
}

void Window1Store::Deleteselectedconversation(bool /*flag*/, const std::string& name) {
  int64_t match = -1;
  for (int64_t row = 0; row < listrowcount(); ++row) {
    if (name.empty()) {
      if (!listrowselected(row)) continue;
      // The selected row; a header is no conversation.
      if (!islistheader(row)) match = row;
      break;
    }
    if (!islistheader(row) && listcell(row, 1) == name) {
      match = row;
      break;
    }
  }
  if (match < 0) return;
  // The name is taken now: the list may change while the question is shown.
  const std::string target = listcell(match, 1);
  std::error_code ec;
  const std::filesystem::path folder = conversationpath(target);
  if (folder.empty() || !std::filesystem::is_directory(fconversationfolder, ec)) return;
  const std::filesystem::file_status before = std::filesystem::symlink_status(folder, ec);
  if (!std::filesystem::is_directory(before) && !std::filesystem::is_symlink(before)) return;

  std::string question = "Voulez-vous r\xC3\xA9" "ellement effacer la conversation \"\xC2\xA7\" ?";
  replaceall(question, "\xC2\xA7", target);
  if (myalert("Destruction d'une conversation", question, 2, "") != 1) return;

  const std::filesystem::file_status status = std::filesystem::symlink_status(folder, ec);
  if (std::filesystem::is_symlink(status)) {
    // A linked conversation folder: the link goes, what it points at stays.
    std::filesystem::remove(folder, ec);
  } else if (std::filesystem::is_directory(status)) {
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      // Entries are taken as they are: a link is a file here, never followed.
      if (!it->is_symlink(kind) && it->is_directory(kind)) continue;
      files.push_back(it->path());
    }
    for (const auto& file : files) {
      std::error_code rm;
      std::filesystem::remove(file, rm);
    }
    // Left in place when a sub-folder remains.
    std::filesystem::remove(folder, ec);
  }
  loadlisteconversationsfromfolder();
  LoadConversationListFromMem();
  clickconversation("");
}

std::string Window1Store::getuniquefilename(const std::filesystem::path& folder) {
  std::string result;
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::string ending = ".vesk";
    auto reference = std::find_if(names.rbegin(), names.rend(),
                                  [&](const std::string& n) { return vesktext::hasending(n, ending); });
    if (reference != names.rend()) {
      const int64_t start = vesktext::leadingnumber(reference->substr(0, reference->size() - ending.size()));
      const int64_t last = start > INT64_MAX - 10000 ? INT64_MAX : start + 10000;
      for (int64_t k = start;; ++k) {
        const std::string candidate = getveskfilename(std::to_string(k));
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder / candidate, ec))) {
          result = candidate;
          break;
        }
        if (k == last) break;
      }
    }
  }
  return result.empty() ? "000000001.vesk" : result;
}
