#include "threadsend.h"

#include <fstream>

#include "StoreText.h"
#include "VeskHttps.h"
#include "VeskRequest.h"
#include "Window1Core.h"

namespace {

// The whole file, or none when it cannot be opened or read. At most limit + 1 bytes are read,
// enough to tell a file that is too large.
std::optional<std::string> readpicture(const std::filesystem::path& file, uint64_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

threadsend::threadsend(Window1Core& window) : fwindow(window) {}
threadsend::~threadsend() { join(); }

void threadsend::Event_Run() {
  if (fsendetape.load() != 1) return;
  fstored = false;
  sending();
  // An accepted message is kept at once, whatever the window does next (a close, a kill).
  if (veskrequest::accepted(fsendresult)) {
    fsentrecord = fwindow.storesentrecord(fsendresult, fmessagetsend, fpjbytes, fstored, fidentity);
    funaccepted = false;
  }
  fsendetape = 10;
}

bool threadsend::sendmessage(const std::string& text, const std::filesystem::path& pj,
                             const std::string& dest) {
  frefusal = Refusal::none;
  // The picture is read once, before the lock is taken: these bytes are sent and stored.
  std::optional<std::string> picture;
  std::error_code ec;
  if (!pj.empty() && std::filesystem::exists(pj, ec)) {
    picture = readpicture(pj, Window1Core::kAttachmentLimit);
    if (!picture) {
      frefusal = Refusal::unreadable;
      return false;
    }
    if (picture->size() > Window1Core::kAttachmentLimit) {
      frefusal = Refusal::toolarge;
      return false;
    }
  }

  // Everything but the sequence number is built before the lock is taken.
  std::string message = "<M><DS><D>" + dest + "</D></DS><DA>" + vesktext::base64encode(text) + "</DA>";
  if (picture) {
    const std::string name = pj.filename().string();
    message += "<PJ><T>" + getextensiontype(getfileextension(name)) + "</T><F>" +
               vesktext::base64encode(name) + "</F><DB>" + vesktext::base64encode(*picture) +
               "</DB></PJ>";
  }
  message += "</M>";

  std::string password, prefix, block, identity;
  {
    semholder hold(fwindow);
    typconnexionsdata& r = *fwindow.fsemaphore;
    password = r.fpassword;
    identity = r.ftolmail;
    prefix = "<ID>" + r.fconnexionid + "</ID>";
    block = "<SE>" + std::to_string(r.fsequencenum) + "</SE>" + message;
    ++r.fsequencenum;
  }

  fpj = pj;
  fpjbytes = std::move(picture);
  ftext = text;
  fidentity = identity;
  fmessagetsend = block;
  funaccepted = true;
  VeskRunState state;
  VeskProcessResult run;
  const std::string cipher = fwindow.aesutil(block, password, 0, state, &run);
  VeskWipe(password);
  if (run.stopped) {
    // The quit ended the encipherment: nothing goes, and the close keeps the message.
    frefusal = Refusal::stopped;
    return false;
  }
  fpayload = veskrequest::urlcomponent(prefix + cipher);
  fsendresult.clear();
  fsendetape = 1;
  return true;
}

void threadsend::sending() {
  VeskHttpsClient client(&fstop, fwindow.fcafile);
  client.setreach(&fwindow.freach);
  const auto servers = fwindow.copymessageservers();
  for (int64_t i = 0; i < servers.count && static_cast<size_t>(i) < servers.list.size(); ++i) {
    fpayload = veskrequest::plusto20(fpayload);
    fsendresult = client.post(servers.list[static_cast<size_t>(i)] + "vesksend.php" + servers.suffix, "payload",
                              fpayload, ftimeout);
    if (veskrequest::accepted(fsendresult)) break;
  }
}

std::optional<VeskUnconfirmedSend> threadsend::unaccepted() const {
  if (isbusy() || !funaccepted.load()) return std::nullopt;
  std::string dest;
  Window1Store::ExtractXMLBlock(fmessagetsend, "D", 1, dest);
  return VeskUnconfirmedSend{fidentity, dest, ftext, fpj};
}

std::string threadsend::getfileextension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string threadsend::getextensiontype(const std::string& ext) {
  std::string u = ext;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (u == "JPG" || u == "JPEG") return "JPEG";
  if (u == "PNG") return "PNG";
  return "";
}
