// The acknowledgement queue and its batches; delivery marks from poll replies.
#include <algorithm>
#include <set>
#include <vector>

#include "StoreText.h"
#include "Window1Core.h"
#include "threadack.h"

namespace {

constexpr int64_t kMaxEntries = 1000;
// Long loops let the window repaint once every so many steps.
constexpr int64_t kStepsPerRepaint = 100;

bool isdirectory(const std::filesystem::path& folder) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// A value that may be spliced into a record: no tag and no entity can come in with it.
bool plainvalue(const std::string& text) { return text.find_first_of("<>&") == std::string::npos; }

}  // namespace

bool Window1Core::ack(const std::string& id) {
  // Only a message id names a queue file: never "", never a path.
  if (!vesktext::isdecimalid(id)) return false;
  const bool ok = writeFileContent(fackfolder, id + ".ack", "<A>" + id + "</A>", false) == 0;
  notewrite(VeskWhere::data, fackfolder, ok ? 0 : lastwriteerror());
  return ok;
}

bool Window1Core::ackssend() {
  if (!fthreadack || fthreadack->isbusy() || fthreadack->fetape.load() == 10) return false;
  if (!isdirectory(fackfolder)) return false;
  // The file system's order is arbitrary: the queue is taken in name order, each file put in
  // front of those before it, so the batch lists the files in reverse name order (built here by
  // appending in that order).
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fackfolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  std::sort(names.rbegin(), names.rend());
  std::string batch;
  int64_t count = 0;
  int64_t steps = 0;
  for (const std::string& name : names) {
    const std::string content = getFileContent(fackfolder, name);
    if (!content.empty()) {
      batch += content;
      ++count;
    }
    if (++steps % kStepsPerRepaint == 0) keepalive();
  }
  if (count > 0) {
    batch += "<QTE>" + std::to_string(count) + "</QTE>";
    fthreadack->preparepayload(batch);
    fthreadack->Run();
  }
  return false;
}

void Window1Core::ackconfirmed() {
  if (!fthreadack || !isdirectory(fackfolder)) return;
  const std::string reply = fthreadack->fresult;
  std::string password;
  {
    semholder hold(*this);
    // A batch of a session that ended since: its files may be aside with their identity now,
    // and the queue another identity's. The files left come again in a later batch.
    if (fthreadack->fattempt != fsemaphore->fattempt || fthreadack->fconnexionid != fsemaphore->fconnexionid) {
      return;
    }
    password = fsemaphore->fpassword;
  }
  const std::string clear = aesutil(reply, password, 1);
  VeskWipe(password);
  for (int64_t i = 1; i <= kMaxEntries; ++i) {
    std::string id;
    // When the i-th element is absent, so is every later one.
    if (!ExtractXMLBlock(clear, "A", i, id)) break;
    if (vesktext::isdecimalid(id)) {
      std::error_code ec;
      const std::filesystem::path file = fackfolder / (id + ".ack");
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
        std::filesystem::remove(file, ec);
      }
    }
    if (i % kStepsPerRepaint == 0) keepalive();
  }
}

void Window1Core::ackrx(const std::string& ac) {
  const std::string current = getcurrentconversation();
  std::string password;
  {
    semholder hold(*this);
    password = fsemaphore->fpassword;
  }
  const std::string clear = aesutil(ac, password, 1);
  VeskWipe(password);
  std::string ila;
  ExtractXMLBlock(clear, "ILA", 1, ila);

  bool redraw = false;
  // Every mark on the disk, or the last acknowledged id stays: the service sends the marks again.
  bool marked = true;
  std::set<std::filesystem::path> touched;
  int64_t steps = 0;
  for (int64_t i = 1; i <= kMaxEntries; ++i) {
    std::string entry;
    if (!ExtractXMLBlock(clear, "L", i, entry)) break;
    std::string g, n;
    ExtractXMLBlock(entry, "G", 1, g);
    ExtractXMLBlock(entry, "N", 1, n);
    const std::string name = g.empty() ? n : g;
    // The acknowledging user's name goes into records: it must bring no tag with it.
    if (name.empty() || !plainvalue(n)) continue;
    // Every name maps to a folder of its own; none is found for a conversation not kept here.
    const std::filesystem::path folder = conversationfolder(name, false);
    if (folder.empty()) continue;
    for (int64_t j = 1; j <= kMaxEntries; ++j) {
      std::string id;
      if (!ExtractXMLBlock(entry, "A", j, id)) break;
      if (!vesktext::isdecimalid(id)) continue;
      const std::string file = getveskfilename(id);
      const std::string text = getFileContent(folder, file);
      std::string mark;
      if (!text.empty() && !ExtractXMLBlock(text, "A", 1, mark)) {
        if (writeFileContent(folder, file, "<AC><A>" + id + "</A><AN>" + n + "</AN></AC>" + text, false) != 0) {
          notewrite(VeskWhere::data, folder, lastwriteerror());
          marked = false;
        } else {
          touched.insert(folder);
        }
        if (name == current) redraw = true;
      }
      if (++steps % kStepsPerRepaint == 0) keepalive();
    }
  }
  if (redraw) {
    loadhistoryfromfolder(current);
    displayhistoryfrommem();
  }
  for (const std::filesystem::path& folder : touched) {
    if (!syncfolder(folder)) {
      notewrite(VeskWhere::data, folder, lastwriteerror());
      marked = false;
    }
  }
  if (!ila.empty() && marked) {
    {
      semholder hold(*this);
      fsemaphore->flastackid = vesktext::leadingnumber(ila);
    }
    SavePreferences();
  }
}
