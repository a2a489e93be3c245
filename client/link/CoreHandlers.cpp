// What the main window's controls report, handled without the widgets.
#include <chrono>

#include "StoreText.h"
#include "VeskRequest.h"
#include "Window1Core.h"
#include "threadsend.h"

bool Window1Core::listconversations_CellClick(int64_t row, int64_t column) {
  if (row < 0 || row >= listrowcount() || islistheader(row)) return false;
  const std::string name = listcell(row, 1);
  if (name.empty()) return false;
  // The selection change of the same click may have opened it already.
  if (!(listrowselected(row) && name == flastconversationname)) clickconversation(name);
  if (column == 2) destructionconversationaction(name);
  return false;
}

void Window1Core::listconversations_Change() {
  // Whatever moved the selection, the selected conversation is the one shown; a header row
  // opens nothing.
  const std::string name = getcurrentconversation();
  if (name.empty()) {
    fhistory.clear();
  } else {
    clickconversation(name);
  }
  enabledisable();
}

void Window1Core::HTMLViewer1_DocumentBegin(const std::string& url) { flasturldocumentbegin = url; }

void Window1Core::messagetosend_TextChange() {
  setcontroltext(VeskControl::errorfield, "");
  enabledisable();
}

bool Window1Core::messagetosend_KeyDown(char32_t key, bool alt) {
  if ((key != U'\r' && key != U'\n') || alt) return false;
  if (vesktext::utf8chars(controltext(VeskControl::messagetosend)).size() < 2) return false;
  clicksendmessage();
  return true;
}

bool Window1Core::isjpegfile(const std::filesystem::path& file) {
  if (file.empty()) return false;
  std::error_code ec;
  // A file, not a folder nor a device or pipe that reading the picture would block on.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  const std::string name = file.filename().string();
  return vesktext::hasending(name, ".jpg") || vesktext::hasending(name, ".jpeg");
}

void Window1Core::messagetosend_DropObject(const std::filesystem::path& file) {
  if (!isjpegfile(file)) return;
  addfiletopj(file);
  setcontrolcolour(VeskControl::messagetosend, 0xFFFFFF);
}

void Window1Core::PushButtonSend_Action() { clicksendmessage(); }

void Window1Core::Event_Close() {
  // Every request under way ends now, and every program on every runner, so that no wait of the
  // window (the search's, a kept message's) holds the quit back. A send under way was enciphered
  // before it went: it gets a moment for its answer, and an accepted one is recorded.
  fstop = true;
  endprograms();
  if (fthreadsend && fthreadsend->isbusy()) {
    const auto until = std::chrono::steady_clock::now() + fclosesendwait;
    mainwait([this, until] { return !fthreadsend->isbusy() || std::chrono::steady_clock::now() >= until; });
    if (fthreadsend->isbusy()) {
      // No answer yet: the request ends (within 200 ms), unless the answer comes meanwhile.
      fthreadsend->fstop = true;
      mainwait([this] { return !fthreadsend->isbusy(); });
    }
  }
  // A send the service has not accepted, however it ended (before the close, during the wait, cut
  // by it, or never gone), may be at the service or not: it waits in its composer for the next
  // start, with a word. An accepted one was recorded by its run.
  const std::optional<VeskUnconfirmedSend> unaccepted = fthreadsend ? fthreadsend->unaccepted() : std::nullopt;
  if (unaccepted) keepunconfirmedsend(*unaccepted, fthreadsend->fpjbytes);
  if (frestoredsend && controltext(VeskControl::messagetosend) != frestoredsend->text &&
      !(unaccepted && unaccepted->identity == frestoredsend->identity)) {
    // The user gave up the send kept at the start (a send of the same identity kept now replaced it).
    dropunconfirmedsend(frestoredsend->identity);
  }
  if (fthreadsend && fthreadsend->fsendetape.load() == 10) harvestsend();
  SavePreferences();
  requestquit();
}

bool Window1Core::clearselectedconvenabled() {
  const int64_t rows = listrowcount();
  for (int64_t row = 0; row < rows; ++row) {
    if (listrowselected(row)) return !islistheader(row);
  }
  return false;
}
