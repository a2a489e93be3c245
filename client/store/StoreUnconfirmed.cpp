// A send the service had not accepted at the close, kept in "Documents/Vesk/EnvoiNonConfirme/
// IDENTITY" (one per identity) until the composer gives it up.
//
// "envoi.xml": <I>identity</I><D>destination</D><DA>text</DA>, each in Base64, then, with a
// picture, <PJ>its file's name in the folder</PJ>; the picture beside it keeps the bytes sent.
// An earlier version kept one send, of any identity, in "EnvoiNonConfirme" itself: it is read as
// its identity's, and goes when that identity's send is kept again or dropped.
#include "StoreText.h"
#include "Window1Store.h"

namespace {

constexpr const char* kFileName = "envoi.xml";

std::string element(const std::string& text, const std::string& tag) {
  std::string value;
  Window1Store::ExtractXMLBlock(text, tag, 1, value);
  return value;
}

std::string decoded(const std::string& text, const std::string& tag) {
  return vesktext::base64decode(element(text, tag)).value_or("");
}

// The picture's name in the folder: its own when that is a safe name, else "photo" and its
// ending, so that the type it is sent with again stays the same.
std::string picturename(const std::string& name) {
  if (Window1Store::issafename(name) && name != kFileName) return name;
  const size_t dot = name.rfind('.');
  const std::string other = "photo" + (dot == std::string::npos ? "" : name.substr(dot));
  return Window1Store::issafename(other) ? other : "photo";
}

}  // namespace

std::filesystem::path Window1Store::unconfirmedfolder() const {
  return fveskfolder.empty() ? std::filesystem::path() : fveskfolder / kUnconfirmedFolderName;
}

std::filesystem::path Window1Store::unconfirmedfolder(const std::string& identity) const {
  const std::filesystem::path top = unconfirmedfolder();
  return top.empty() || !issafename(identity) ? std::filesystem::path() : top / identity;
}

std::optional<VeskUnconfirmedSend> Window1Store::readunconfirmed(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  const std::string text = getFileContent(folder, kFileName);
  if (text.empty()) return std::nullopt;
  VeskUnconfirmedSend send;
  send.identity = decoded(text, "I");
  send.destination = decoded(text, "D");
  send.text = decoded(text, "DA");
  const std::string name = element(text, "PJ");
  std::error_code ec;
  if (issafename(name) && std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / name, ec))) {
    send.picture = folder / name;
  }
  return send;
}

bool Window1Store::keepunconfirmedsend(const VeskUnconfirmedSend& send, const std::optional<std::string>& picture) {
  const std::filesystem::path folder = unconfirmedfolder(send.identity);
  if (folder.empty() || !VeskMakePrivateFolder(folder.parent_path()) || !VeskMakePrivateFolder(folder)) {
    notewrite(VeskWhere::data, folder.empty() ? fveskfolder : folder, -1);
    return false;
  }
  std::string text = "<I>" + vesktext::base64encode(send.identity) + "</I><D>" +
                     vesktext::base64encode(send.destination) + "</D><DA>" + vesktext::base64encode(send.text) +
                     "</DA>";
  std::string name;
  bool ok = true;
  if (picture) {
    name = picturename(send.picture.filename().string());
    text += "<PJ>" + name + "</PJ>";
    ok = writeFileContent(folder, name, *picture, false) == 0;
  }
  // The picture before the file that names it; then the folders' entries, up to the data folder.
  ok = ok && writeFileContent(folder, kFileName, text, false) == 0 && syncfolder(folder) &&
       syncfolder(folder.parent_path()) && syncfolder(fveskfolder);
  notewrite(VeskWhere::data, folder, ok ? 0 : lastwriteerror());
  if (!ok) return false;
  // What this identity's earlier kept send left beside it.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != kFileName && entry != name) std::filesystem::remove_all(it->path(), ec);
  }
  dropearlierunconfirmed(send.identity);
  return true;
}

std::optional<VeskUnconfirmedSend> Window1Store::unconfirmedsend(const std::string& identity) {
  if (std::optional<VeskUnconfirmedSend> send = readunconfirmed(unconfirmedfolder(identity))) {
    // Its name was the folder's: the file cannot speak for another identity.
    send->identity = identity;
    return send;
  }
  // The one send an earlier version kept, in the folder itself, is its identity's.
  std::optional<VeskUnconfirmedSend> earlier = readunconfirmed(unconfirmedfolder());
  if (earlier && earlier->identity == identity && !identity.empty()) return earlier;
  return std::nullopt;
}

void Window1Store::dropunconfirmedsend(const std::string& identity) {
  const std::filesystem::path folder = unconfirmedfolder(identity);
  std::error_code ec;
  if (!folder.empty() && std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    std::filesystem::remove_all(folder, ec);
    syncfolder(folder.parent_path());
  }
  dropearlierunconfirmed(identity);
  // The folder goes once no identity's send is kept in it.
  if (!unconfirmedfolder().empty() && std::filesystem::remove(unconfirmedfolder(), ec)) syncfolder(fveskfolder);
}

void Window1Store::dropearlierunconfirmed(const std::string& identity) {
  const std::filesystem::path top = unconfirmedfolder();
  const std::optional<VeskUnconfirmedSend> earlier = readunconfirmed(top);
  if (!earlier || earlier->identity != identity) return;
  std::error_code ec;
  if (!earlier->picture.empty()) std::filesystem::remove(earlier->picture, ec);
  std::filesystem::remove(top / kFileName, ec);
  syncfolder(top);
}
