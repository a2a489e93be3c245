// Sending, its harvest, the attachment and the notification.
#include "StoreText.h"
#include "VeskRequest.h"
#include "Window1Core.h"
#include "threadsend.h"

namespace {

// "La taille des pièces jointes est limitée à 5 Mo": the limit in whole megabytes, rounded.
std::string limitmessage() {
  constexpr uint64_t mb = 1048576;
  const uint64_t whole = (Window1Core::kAttachmentLimit * 2 + mb) / (2 * mb);
  return "La taille des pi\xC3\xA8" "ces jointes est limit\xC3\xA9" "e \xC3\xA0 " + std::to_string(whole) +
         " Mo";
}

// Whether the history holds a record of the same message id as record.
bool holdsrecord(const std::vector<std::string>& history, const std::string& record) {
  std::string id, each;
  Window1Store::ExtractXMLBlock(record, "ID", 1, id);
  for (const std::string& held : history) {
    if (Window1Store::ExtractXMLBlock(held, "ID", 1, each) && each == id) return true;
  }
  return false;
}

}  // namespace

void Window1Core::clicksendmessage() {
  const std::string text = controltext(VeskControl::messagetosend);
  if (text.empty()) return;
  bool connected;
  {
    semholder hold(*this);
    connected = fsemaphore->fconnected;
  }
  const std::string dest = getcurrentconversation();
  // A reply waiting at 10 is not overwritten: its message was delivered and is still to store.
  if (!connected || !fthreadsend || fthreadsend->isbusy() || fthreadsend->fsendetape.load() == 10 ||
      dest.empty()) {
    beep();
    return;
  }
  if (!fthreadsend->sendmessage(text, fcurrentpjtosend, dest)) {
    if (fthreadsend->frefusal == threadsend::Refusal::toolarge) {
      setcurrentpj({});
      messagebox(limitmessage());
    } else if (fthreadsend->frefusal == threadsend::Refusal::unreadable) {
      beep();
    }
    return;
  }
  fthreadsend->Run();
  enabledisable();
}

void Window1Core::harvestsend() {
  if (!fthreadsend || fthreadsend->fsendetape.load() != 10) return;
  threadsend& worker = *fthreadsend;
  if (veskrequest::accepted(worker.fsendresult)) {
    // The run wrote the record as the service accepted it; one it could not write is tried again.
    bool stored = worker.fstored;
    std::string record;
    if (stored) {
      record = worker.fsentrecord;
    } else {
      record = storesentrecord(worker.fsendresult, worker.fmessagetsend, worker.fpjbytes, stored, worker.fidentity);
    }
    if (stored) {
      std::string sid;
      ExtractXMLBlock(worker.fsendresult, "SID", 1, sid);
      raisesentid(sid, worker.fidentity);
      std::string dest;
      ExtractXMLBlock(worker.fmessagetsend, "D", 1, dest);
      // Shown only in its own conversation: the user may have opened another one meanwhile. A
      // redraw since the worker wrote the record (a delivery mark, a click) read it from the
      // disk already.
      if (dest == getcurrentconversation() && !holdsrecord(fhistory, record)) fhistory.push_back(record);
      displayhistoryfrommem();
      if (fprefsendbip) soundgen(1);
      setcurrentpj({});
      // The send a close had cut went again and the service has it now.
      if (frestoredsend && worker.ftext == frestoredsend->text && worker.fidentity == frestoredsend->identity) {
        dropunconfirmedsend(frestoredsend->identity);
        frestoredsend.reset();
      }
      // The user may already be typing the next message.
      if (controltext(VeskControl::messagetosend) == worker.ftext) {
        setcontroltext(VeskControl::messagetosend, "");
      }
    } else {
      // Delivered but not kept here: the text stays in the composer to be copied.
      setcontroltext(VeskControl::errorfield, kSentNotKept);
      messagebox(std::string(kSentNotKept) + " " + writefaulttext());
    }
  } else {
    std::string errh;
    ExtractXMLBlock(worker.fsendresult, "ERRH", 1, errh);
    setcontroltext(VeskControl::errorfield, errh);
  }
  worker.fsendetape = 100;
  enabledisable();
}

void Window1Core::lastsentmessage(std::string& sendresult, std::string& messagesent,
                                  std::optional<std::string>& picture) {
  if (!fthreadsend) {
    Window1Store::lastsentmessage(sendresult, messagesent, picture);
    return;
  }
  sendresult = fthreadsend->fsendresult;
  messagesent = fthreadsend->fmessagetsend;
  picture = fthreadsend->fpjbytes;
}

void Window1Core::notification(const std::string& text) { shownotification(text); }

void Window1Core::setcurrentpj(const std::filesystem::path& file) {
  fcurrentpjtosend = file;
  std::error_code ec;
  if (!file.empty() && std::filesystem::exists(file, ec)) {
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec) setcontroltext(VeskControl::labelpjname, attachmentlabel(size, file.filename().string()));
  }
  enabledisable();
}

void Window1Core::addfiletopj(const std::filesystem::path& file) {
  if (file.empty()) return;
  setcurrentpj({});
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size > kAttachmentLimit) {
    setcurrentpj({});
    messagebox(limitmessage());
    return;
  }
  setcurrentpj(file);
}

std::string Window1Core::attachmentlabel(uint64_t size, const std::string& name) {
  constexpr uint64_t kb = 1024, mb = 1048576;
  // Whole numbers rounded half up: (2a + b) / 2b.
  if (size < mb) return "(" + std::to_string((2 * size + kb) / (2 * kb)) + " ko) " + name;
  const unsigned __int128 tenths = (static_cast<unsigned __int128>(size) * 20 + mb) / (2 * mb);
  std::string text = std::to_string(static_cast<uint64_t>(tenths / 10));
  if (tenths % 10 != 0) text += "." + std::to_string(static_cast<uint64_t>(tenths % 10));
  return "(" + text + " Mo) " + name;
}
