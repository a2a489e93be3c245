// Messages kept aside: a message that could not be stored in its conversation for a fault of its
// own (its folder unusable, the AES program crashing or hanging on it), or that has no id to be
// stored under, kept whole in the data folder's kAsideFolderName until a start can store it.
//
// One file per message, named after its id ("000012345.xml"), or "sansid-" and 16 hexadecimal
// digits of a digest of what it holds for a message without one; it holds either
//   "<REC>" the record "</REC>", then "<DB>" the picture's bytes in Base64 "</DB>" when it has
//   one: a message deciphered, ready for its conversation; or
//   "<M>" the message block as it came "</M><PW>" the connection password "</PW>": a message the
//   AES program could not decipher, with the password its texts are enciphered under.
// A record's values hold no "<" or ">" of their own, and a block no "</M>", so each element
// ends at the first closing tag of its name.
#include <algorithm>

#include "StoreText.h"
#include "Window1Store.h"

namespace {

// The element of tag that stands at pos of text: its value, and pos moved past it.
bool take(const std::string& text, size_t& pos, const std::string& tag, std::string& out) {
  const std::string open = "<" + tag + ">";
  if (text.compare(pos, open.size(), open) != 0) return false;
  const size_t close = text.find("</" + tag + ">", pos + open.size());
  if (close == std::string::npos) return false;
  out = text.substr(pos + open.size(), close - pos - open.size());
  pos = close + tag.size() + 3;
  return true;
}

bool isconnectionpassword(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::filesystem::path Window1Store::asidefolder() const {
  return fveskfolder.empty() ? std::filesystem::path() : fveskfolder / kAsideFolderName;
}

std::string Window1Store::asidefilename(const std::string& id) {
  return strndigits(vesktext::leadingnumber(id), 8) + ".xml";
}

bool Window1Store::keepaside(const std::string& block, VeskReceived& received) {
  std::string content;
  std::string stable;  // what names a message without an id: the same message, the same name
  if (received.fault == VeskIntakeFault::program) {
    std::string password;
    {
      semholder hold(*this);
      password = fsemaphore->fpassword;
    }
    content = "<M>" + block + "</M><PW>" + password + "</PW>";
    VeskWipe(password);
    // Its texts are enciphered afresh at every poll: only their length stays.
    std::string data;
    ExtractXMLBlock(block, "DA", 1, data);
    stable = received.mid + "\n" + received.sender + "\n" + received.at + "\n" + received.conversation + "\n" +
             (received.fromother ? "0" : "1") + "\n" + std::to_string(data.size());
  } else {
    content = "<REC>" + received.record + "</REC>";
    if (received.picture) content += "<DB>" + vesktext::base64encode(*received.picture) + "</DB>";
    stable = content;
  }
  const bool hasid = vesktext::isdecimalid(received.mid);
  const std::string name = hasid ? asidefilename(received.mid) : "sansid-" + sha256hex(stable).substr(0, 16) + ".xml";
  // A message sent again finds its kept copy.
  std::error_code ec;
  received.already = std::filesystem::is_regular_file(asidefolder() / name, ec);
  const bool kept = received.already || writeaside(name, content, received.sender, received.at);
  VeskWipe(content);
  if (!kept) return false;
  received.aside = true;
  received.fault = VeskIntakeFault::none;
  received.id = hasid ? received.mid : "";
  return true;
}

bool Window1Store::writeaside(const std::string& name, const std::string& content, const std::string& sender,
                              const std::string& at) {
  const std::filesystem::path folder = asidefolder();
  if (folder.empty()) return false;
  std::error_code ec;
  const bool made = !std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
  // A folder made now is on the disk before the file in it.
  if (!VeskMakePrivateFolder(folder) || (made && !syncfolder(fveskfolder))) {
    notewrite(VeskWhere::data, fveskfolder, -1);
    return false;
  }
  const bool ok = writeFileContent(folder, name, content, false) == 0 && syncfolder(folder);
  notewrite(VeskWhere::data, folder, ok ? 0 : lastwriteerror());
  if (ok) {
    tell("Message mis de c\xC3\xB4t\xC3\xA9",
         "Message de " + sender + " du " + at + " mis de c\xC3\xB4t\xC3\xA9 : dossier " + folder.string());
  }
  return ok;
}

int Window1Store::retryaside() {
  int stored = 0;
  for (const std::string& name : asidenames()) {
    VeskAsideKept kept = readaside(name);
    if (storeaside(kept)) ++stored;
  }
  return stored;
}

std::vector<std::string> Window1Store::asidenames() const {
  const std::filesystem::path folder = asidefolder();
  std::error_code ec;
  std::vector<std::string> names;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && vesktext::hasending(name, ".xml")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

VeskAsideKept Window1Store::readaside(const std::string& name) {
  VeskAsideKept kept;
  kept.name = name;
  std::string text = getFileContent(asidefolder(), name);
  size_t pos = 0;
  std::string first, second, value;
  if (take(text, pos, "REC", first)) {
    const bool whole = (pos == text.size() || (take(text, pos, "DB", second) && pos == text.size() &&
                                               (kept.picture = vesktext::base64decode(second)))) &&
                       ExtractXMLBlock(first, "SR", 1, value) && ExtractXMLBlock(first, "AT", 1, value);
    if (whole) {
      // Without an id it can never be stored: it stays, as it is.
      const bool hasid = ExtractXMLBlock(first, "ID", 1, value) && vesktext::isdecimalid(value);
      kept.form = hasid ? VeskAsideKept::Form::record : VeskAsideKept::Form::noid;
      kept.record = std::move(first);
    }
  } else if (take(text, pos, "M", first) && take(text, pos, "PW", second) && pos == text.size() &&
             isconnectionpassword(second)) {
    ExtractXMLBlock(first, "MID", 1, value);
    if (!vesktext::isdecimalid(value)) {
      kept.form = VeskAsideKept::Form::noid;
    } else {
      kept.form = VeskAsideKept::Form::message;
      kept.deciphered = decipherblock(first, second);
      kept.record = std::move(first);
      kept.password = second;
    }
  }
  VeskWipe(second);
  VeskWipe(text);
  return kept;
}

std::optional<VeskReceived> Window1Store::storeaside(VeskAsideKept& kept) {
  const std::filesystem::path folder = asidefolder();
  std::optional<VeskReceived> again;
  switch (kept.form) {
    case VeskAsideKept::Form::damaged:
      tell("Message mis de c\xC3\xB4t\xC3\xA9 illisible",
           "Message mis de c\xC3\xB4t\xC3\xA9 illisible, laiss\xC3\xA9 en place : " + (folder / kept.name).string());
      return std::nullopt;
    case VeskAsideKept::Form::noid:
      return std::nullopt;
    case VeskAsideKept::Form::record:
      again = restorerecord(kept.record, kept.picture);
      break;
    case VeskAsideKept::Form::message:
      again = takereceived(kept.record, kept.password, true, &kept.deciphered);
      // Its record and its conversation's folder are on the disk before its kept copy goes.
      if (again->fault == VeskIntakeFault::none &&
          (!syncfolder(conversationpath(again->conversation)) || !syncfolder(fconversationfolder))) {
        again->fault = VeskIntakeFault::machine;
      }
      break;
  }
  VeskWipe(kept.password);
  VeskWipe(kept.deciphered.content);
  // Not yet: it stays for the next start, and the user is told why, once.
  if (again->fault != VeskIntakeFault::none || again->id.empty()) {
    std::string cause = again->cause;
    if (cause.empty() && again->fault == VeskIntakeFault::folder) {
      cause = "Dossier de conversation inutilisable : " + conversationpath(again->conversation).string();
    }
    if (cause.empty()) cause = writefaulttext();
    tell("Message mis de c\xC3\xB4t\xC3\xA9 non enregistr\xC3\xA9",
         "Message de " + again->sender + " du " + again->at + " toujours mis de c\xC3\xB4t\xC3\xA9" +
             (cause.empty() ? "" : " : " + cause));
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::remove(folder / kept.name, ec);
  syncfolder(folder);
  if (again->fromother && !again->already) addunread(again->conversation);
  tell("Message mis de c\xC3\xB4t\xC3\xA9 enregistr\xC3\xA9",
       "Message de " + again->sender + " du " + again->at + " enregistr\xC3\xA9 dans sa conversation");
  return again;
}
