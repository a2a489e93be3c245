// Conversation list and history of the open conversation, read from the conversation folders.
#include <algorithm>

#include "StoreText.h"
#include "Window1Store.h"

namespace {

// One record in the sort: its place before the sort and its numeric id.
struct typelehist {
  size_t index;
  int64_t id;
};

}  // namespace

void Window1Store::loadlisteconversationsfromfolder() {
  fnbconversations = 0;
  fconversations.clear();
  std::error_code ec;
  if (fconversationfolder.empty() || !std::filesystem::is_directory(fconversationfolder, ec)) return;

  // Item numbers count every item of the folder, skipped ones included.
  std::vector<std::pair<std::string, int64_t>> found;
  int64_t item = 0;
  for (std::filesystem::directory_iterator it(fconversationfolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++item;
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    // Only folders that keep a conversation, under the conversation's name.
    const std::optional<std::string> name = conversationnameoffolder(it->path());
    if (!name) continue;
    found.emplace_back(*name, item);
  }
  std::sort(found.begin(), found.end());
  for (const auto& [name, index] : found) addconversationtolist(index, name);
}

void Window1Store::addconversationtolist(int64_t index, const std::string& name) {
  typconversation entry;
  entry.index = index;
  entry.name = name;
  fconversations.push_back(std::move(entry));
  fnbconversations = static_cast<int64_t>(fconversations.size());
}

void Window1Store::loadhistoryfromfolder(const std::string& name) {
  fhistory.clear();
  if (name.empty()) return;
  const std::filesystem::path folder = conversationfolder(name, false);
  if (!folder.empty()) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (file.empty() || file[0] == '.' || !vesktext::hasending(file, ".vesk")) continue;
      names.push_back(file);
    }
    // A fixed load order, so that records of equal ids always come out the same way.
    std::sort(names.begin(), names.end());
    for (const auto& file : names) fhistory.push_back(getFileContent(folder, file));
  }
  sorthistory();
}

void Window1Store::sorthistory() {
  const size_t n = fhistory.size();
  std::vector<typelehist> table;
  table.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    std::string id;
    ExtractXMLBlock(fhistory[k], "ID", 1, id);
    table.push_back({k, vesktext::leadingnumber(id)});
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (table[j].id < table[i].id) std::swap(table[i], table[j]);
    }
  }
  std::vector<std::string> sorted;
  sorted.reserve(n);
  for (const auto& t : table) sorted.push_back(std::move(fhistory[t.index]));
  fhistory = std::move(sorted);
}

void Window1Store::acktohistory(const std::string& /*text*/) {
  for (auto& record : fhistory) {
    std::string a;
    if (!ExtractXMLBlock(record, "A", 1, a)) record = "<A>1</A>" + record;
  }
}
