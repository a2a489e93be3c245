// Message records and attachment files in the conversation folders.
#include "StoreText.h"
#include "Window1Store.h"

namespace {

std::string element(const std::string& text, const std::string& tag) {
  std::string value;
  Window1Store::ExtractXMLBlock(text, tag, 1, value);
  return value;
}

// The first element of tag standing at the text's own level: the value of every element before
// it is passed over whole, so a tag written inside another element's value is never taken for
// one of the text's own. False and "" when there is none.
bool ownelement(const std::string& text, const std::string& tag, std::string& out) {
  out.clear();
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    const size_t end = text.find('>', pos + 1);
    if (end == std::string::npos) break;
    const std::string name = text.substr(pos + 1, end - pos - 1);
    const std::string bare = name.substr(0, name.find(' '));
    if (bare.empty() || bare[0] == '/') {
      pos = end + 1;  // a closing tag without its opening one
      continue;
    }
    const size_t close = text.find("</" + bare + ">", end + 1);
    if (close == std::string::npos) {
      pos = end + 1;  // an opening tag without its closing one
      continue;
    }
    if (bare == tag) {
      out = text.substr(end + 1, close - end - 1);
      return true;
    }
    pos = close + bare.size() + 3;
  }
  return false;
}

std::string ownelement(const std::string& text, const std::string& tag) {
  std::string value;
  ownelement(text, tag, value);
  return value;
}

// A value from outside as the record may hold it: without "<" and ">", so it can neither carry a
// tag into the record nor close the element it stands in.
std::string withouttags(std::string value) {
  std::erase_if(value, [](char c) { return c == '<' || c == '>'; });
  return value;
}

// The attachment element of a record and the name of its file. A type that is not a picture
// the client stores is kept as the empty type, so the record carries no foreign text.
struct Attachment {
  bool present = false;
  std::string type;
  std::string filename;
  std::string recordelement;
};

Attachment attachmentof(const std::string& pj, bool found, const std::string& id) {
  Attachment a;
  if (!found) return a;
  a.present = true;
  const std::string type = ownelement(pj, "T");
  a.type = vesktext::ispicturetype(type) ? type : "";
  a.filename = Window1Store::strndigits(vesktext::leadingnumber(id), 8) + "." + a.type;
  a.recordelement = "<PJ><UF>" + a.filename + "</UF><F>" + vesktext::asbase64(ownelement(pj, "F")) +
                    "</F><T>" + a.type + "</T></PJ>";
  return a;
}

// A record of that message is on the disk already: a whole record under the same id, of the same
// kind (from another user, or one of the user's own).
bool kept(const std::string& stored, const std::string& mid, const std::string& tx) {
  std::string id, sr, at;
  if (!Window1Store::ExtractXMLBlock(stored, "ID", 1, id) || !vesktext::isdecimalid(id)) return false;
  if (vesktext::leadingnumber(id) != vesktext::leadingnumber(mid)) return false;
  if (!Window1Store::ExtractXMLBlock(stored, "SR", 1, sr) || (sr == "0") != (tx == "0")) return false;
  return Window1Store::ExtractXMLBlock(stored, "AT", 1, at);
}

}  // namespace

std::string Window1Store::strndigits(int64_t number, int64_t width) {
  std::string text = std::to_string(number);
  // Widths beyond any file name are taken as that bound.
  const int64_t w = width > 64 ? 64 : width;
  if (w >= 0 && static_cast<int64_t>(text.size()) <= w) {
    text.insert(0, static_cast<size_t>(w) + 1 - text.size(), '0');
  }
  return text;
}

std::string Window1Store::getveskfilename(const std::string& id) {
  return strndigits(vesktext::leadingnumber(id), 8) + ".vesk";
}

void Window1Store::lastsentmessage(std::string& sendresult, std::string& messagesent,
                                   std::optional<std::string>& picture) {
  sendresult.clear();
  messagesent.clear();
  picture.reset();
}

std::string Window1Store::savesentmessagetofile() {
  std::string sendresult, messagesent;
  std::optional<std::string> picture;
  lastsentmessage(sendresult, messagesent, picture);
  return savesentmessagetofile(sendresult, messagesent, picture);
}

std::string Window1Store::savesentmessagetofile(const std::string& sendresult,
                                                const std::string& messagesent,
                                                const std::optional<std::string>& picture) {
  bool stored = false;
  return savesentmessagetofile(sendresult, messagesent, picture, stored);
}

std::string Window1Store::savesentmessagetofile(const std::string& sendresult,
                                                const std::string& messagesent,
                                                const std::optional<std::string>& picture, bool& stored) {
  const std::string record = storesentrecord(sendresult, messagesent, picture, stored);
  // The last sent id names a record on the disk only.
  if (stored) raiselastid(withouttags(element(sendresult, "SID")), false);
  return record;
}

std::string Window1Store::storesentrecord(const std::string& sendresult, const std::string& messagesent,
                                          const std::optional<std::string>& picture, bool& stored) {
  std::string identity;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
  }
  return storesentrecord(sendresult, messagesent, picture, stored, identity);
}

std::string Window1Store::storesentrecord(const std::string& sendresult, const std::string& messagesent,
                                          const std::optional<std::string>& picture, bool& stored,
                                          const std::string& identity) {
  stored = false;
  // The server's values never carry a tag into the record.
  const std::string sid = withouttags(element(sendresult, "SID"));
  const std::string at = withouttags(element(sendresult, "AT"));
  const std::string destination = element(messagesent, "D");
  const std::string text = vesktext::asbase64(element(messagesent, "DA"));
  std::string pj;
  const bool haspj = ExtractXMLBlock(messagesent, "PJ", 1, pj);
  const Attachment attachment = attachmentof(pj, haspj, sid);

  const std::string record = "<ID>" + sid + "</ID><SR>1</SR><F>" + identity + "</F><D>" + destination +
                             "</D><DA>" + text + "</DA><AT>" + at + "</AT>" + attachment.recordelement;
  const bool withpicture = attachment.present && !attachment.type.empty() && picture;

  // Accepted without an id to be stored under: kept aside, never under a made-up name.
  if (!vesktext::isdecimalid(sid)) {
    VeskReceived sent;
    sent.mid = sid;
    sent.sender = identity;
    sent.at = vesktext::oneline(at, kToldLength);
    sent.fromother = false;
    sent.record = record;
    if (withpicture) sent.picture = picture;
    stored = keepaside("", sent);
    return record;
  }
  const std::filesystem::path folder = conversationfolder(destination, true);
  if (folder.empty()) {
    notewrite(VeskWhere::data, conversationpath(destination).parent_path(), -1);
    return record;
  }
  stored = writerecord(folder, sid, record, attachment.filename, withpicture ? picture : std::nullopt, true);
  return record;
}

bool Window1Store::writerecord(const std::filesystem::path& folder, const std::string& id, const std::string& record,
                               const std::string& picturename, const std::optional<std::string>& picture,
                               bool syncfolders) {
  // The picture first: a record on the disk always has its picture beside it, so a message
  // whose record is found there again is whole.
  bool ok = !picture || writeFileContent(folder, picturename, *picture, false) == 0;
  ok = ok && writeFileContent(folder, getveskfilename(id), record, false) == 0;
  ok = ok && (!syncfolders || (syncfolder(folder) && syncfolder(fconversationfolder)));
  notewrite(VeskWhere::data, folder, ok ? 0 : lastwriteerror());
  return ok;
}

std::string Window1Store::savereceivedmessage(const std::string& block, std::string& id) {
  bool already = false;
  return savereceivedmessage(block, id, already);
}

std::string Window1Store::savereceivedmessage(const std::string& block, std::string& id, bool& already) {
  const VeskReceived received = takereceived(block);
  id = received.aside ? "" : received.id;
  already = received.already;
  if (received.fault != VeskIntakeFault::none) return "";
  raiselastid(id, received.fromother);
  return received.record;
}

VeskReceived Window1Store::takereceived(const std::string& block) {
  std::string password;
  {
    semholder hold(*this);
    password = fsemaphore->fpassword;
  }
  VeskReceived received = takereceived(block, password, false);
  VeskWipe(password);
  return received;
}

VeskReceived Window1Store::takereceived(const std::string& block, const std::string& password, bool fromaside,
                                        const VeskDeciphered* given) {
  VeskReceived r;
  // Every value is the block's own element, never one written inside another value; the header
  // values lose any "<" and ">" they hold.
  r.mid = withouttags(ownelement(block, "MID"));
  std::string sender = withouttags(ownelement(block, "F"));
  std::string destination = withouttags(ownelement(block, "D"));
  r.at = withouttags(ownelement(block, "AT"));
  const std::string data = ownelement(block, "DA");
  const std::string group = withouttags(ownelement(block, "G"));
  const std::string tx = withouttags(ownelement(block, "TX"));
  if (sender.empty()) sender = "Inconnu";
  if (destination.empty()) destination = "Inconnu";
  r.sender = vesktext::oneline(sender, kToldLength);
  r.at = vesktext::oneline(r.at, kToldLength);
  r.fromother = tx == "0";
  r.conversation = r.fromother ? (group.empty() ? sender : group) : destination;
  // An id that is no id can never be stored in a conversation: such a message is kept aside.
  const bool hasid = vesktext::isdecimalid(r.mid);

  // A message the service sends again (its acknowledgement was lost): the record on the disk
  // stays as it is, delivery mark included, and is given back as it stands; one kept aside
  // stays there, for a start to store.
  if (hasid) {
    const std::filesystem::path folder = conversationfolder(r.conversation, false);
    if (!folder.empty()) {
      std::string stored = getFileContent(folder, getveskfilename(r.mid));
      if (kept(stored, r.mid, tx)) {
        r.already = true;
        r.id = r.mid;
        r.record = std::move(stored);
        return r;
      }
    }
    std::error_code ec;
    if (!fromaside && std::filesystem::is_regular_file(asidefolder() / asidefilename(r.mid), ec)) {
      r.already = r.aside = true;
      r.id = r.mid;
      return r;
    }
  }

  std::string content;
  VeskRunState state = VeskRunState::ok;
  VeskProcessResult run;
  if (!data.empty() && given) {
    content = given->content;
    state = given->state;
    run = given->run;
  } else if (!data.empty()) {
    content = aesutil(data, password, 1, state, &run);
  }
  if (state == VeskRunState::notrun) {
    // A fault of this machine (noted by aesutil), or the client quitting: the message waits for
    // the next poll.
    if (!run.started || run.exited || run.stopped) {
      r.fault = VeskIntakeFault::machine;
      return r;
    }
    // The program crashed, hung or wrote without end on this text: maybe on this one alone.
    r.fault = VeskIntakeFault::program;
    r.cause = run.timedout      ? "Programme de d\xC3\xA9" "chiffrement sans r\xC3\xA9ponse"
              : run.overflowed ? "Programme de d\xC3\xA9" "chiffrement arr\xC3\xAAt\xC3\xA9 (sortie trop longue)"
                               : "Programme de d\xC3\xA9" "chiffrement arr\xC3\xAAt\xC3\xA9 (signal " +
                                     std::to_string(run.signal) + ")";
    if (!hasid && !keepaside(block, r)) r.fault = VeskIntakeFault::machine;
    return r;
  }
  r.deciphered = state == VeskRunState::ok && !data.empty();

  std::string pj;
  const bool haspj = ownelement(content, "PJ", pj);
  const Attachment attachment = attachmentof(pj, haspj, r.mid);

  std::string text;
  if (!content.empty()) {
    text = vesktext::asbase64(ownelement(content, "DA"));
  } else if (!data.empty()) {
    text = kUndecryptable;
  }
  VeskWipe(content);

  r.record = "<ID>" + r.mid + "</ID><SR>" + tx + "</SR><F>" + sender + "</F><G>" + group + "</G><D>" +
             destination + "</D><DA>" + text + "</DA><AT>" + r.at + "</AT>" + attachment.recordelement;
  const std::string bytes64 = ownelement(pj, "DB");
  if (attachment.present && !attachment.type.empty() && !bytes64.empty()) r.picture = vesktext::base64decode(bytes64);

  if (!hasid) {
    if (!keepaside(block, r)) r.fault = VeskIntakeFault::machine;
    return r;
  }
  const std::filesystem::path folder = conversationfolder(r.conversation, true);
  if (folder.empty()) {
    if (conversationunusable(r.conversation)) {
      r.fault = VeskIntakeFault::folder;
      r.cause = "Dossier de conversation inutilisable : " + conversationpath(r.conversation).string();
    } else {
      notewrite(VeskWhere::data, fconversationfolder, -1);
      r.fault = VeskIntakeFault::machine;
    }
    return r;
  }
  // A picture or a record that could not be written is a fault of the disk: the message waits
  // at the service.
  if (!writerecord(folder, r.mid, r.record, attachment.filename, r.picture, false)) {
    r.fault = VeskIntakeFault::machine;
    return r;
  }
  r.picture.reset();
  r.id = r.mid;
  return r;
}

VeskDeciphered Window1Store::decipherblock(const std::string& block, const std::string& password) {
  VeskDeciphered d;
  const std::string data = ownelement(block, "DA");
  if (data.empty()) {
    d.state = VeskRunState::ok;
    return d;
  }
  d.content = aesutil(data, password, 1, d.state, &d.run);
  return d;
}

VeskReceived Window1Store::restorerecord(const std::string& record, const std::optional<std::string>& picture) {
  VeskReceived r;
  std::string tx, group, destination, picturename;
  ExtractXMLBlock(record, "ID", 1, r.mid);
  ExtractXMLBlock(record, "SR", 1, tx);
  std::string sender;
  ExtractXMLBlock(record, "F", 1, sender);
  ExtractXMLBlock(record, "G", 1, group);
  ExtractXMLBlock(record, "D", 1, destination);
  ExtractXMLBlock(record, "AT", 1, r.at);
  ExtractXMLBlock(record, "UF", 1, picturename);
  r.sender = vesktext::oneline(sender, kToldLength);
  r.at = vesktext::oneline(r.at, kToldLength);
  r.fromother = tx == "0";
  r.conversation = r.fromother ? (group.empty() ? sender : group) : destination;
  r.record = record;
  const std::filesystem::path folder = conversationfolder(r.conversation, true);
  if (folder.empty()) {
    r.fault = conversationunusable(r.conversation) ? VeskIntakeFault::folder : VeskIntakeFault::machine;
    if (r.fault == VeskIntakeFault::machine) notewrite(VeskWhere::data, fconversationfolder, -1);
    return r;
  }
  if (kept(getFileContent(folder, getveskfilename(r.mid)), r.mid, tx)) {
    r.already = true;
  } else {
    const bool withpicture = picture && vesktext::isattachmentfilename(picturename);
    if (!writerecord(folder, r.mid, record, picturename, withpicture ? picture : std::nullopt, true)) {
      r.fault = VeskIntakeFault::machine;
      return r;
    }
  }
  r.id = r.mid;
  return r;
}

void Window1Store::raiselastid(const std::string& mid, bool fromother) {
  if (!vesktext::isdecimalid(mid)) return;
  const int64_t value = vesktext::leadingnumber(mid);
  bool raised = false;
  {
    semholder hold(*this);
    int64_t& last = fromother ? fsemaphore->flastidreceivedok : fsemaphore->flastidsentok;
    if (value > last) {
      last = value;
      raised = true;
    }
  }
  if (raised) SavePreferences();
}
