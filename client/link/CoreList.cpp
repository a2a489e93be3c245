// The conversation list and the open conversation; the status line and the enable rules.
#include <algorithm>

#include "Window1Core.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

constexpr const char* kNoConversationPage =
    "<html><body><BR><BR><BR><center><I>(Aucune conversation n'est s&eacute;lectionn&eacute;e)"
    "</I></center></body></html>";

}  // namespace

void Window1Core::emptylist() {
  flistheaders.clear();
  listdeleteallrows();
}

void Window1Core::addlistheader(const std::string& text) {
  listaddrow();
  const int64_t row = listrowcount() - 1;
  setlistcell(row, 1, text);
  flistheaders.push_back(row);
}

void Window1Core::LoadConversationListFromMem() {
  emptylist();
  const int64_t count = std::min<int64_t>(fnbconversations, static_cast<int64_t>(fconversations.size()));
  for (int64_t i = 0; i < count; ++i) {
    listaddrow();
    setlistcell(i, 1, fconversations[static_cast<size_t>(i)].name);
    setlistcell(i, 2, "X");
  }
  updateconversationlistunread("");
}

std::string Window1Core::getcurrentconversation() {
  const int64_t rows = listrowcount();
  for (int64_t row = 0; row < rows; ++row) {
    if (!listrowselected(row)) continue;
    // The ISO Latin-1 round trip of names is the identity here.
    return islistheader(row) ? "" : listcell(row, 1);
  }
  return "";
}

void Window1Core::selectconversation(const std::string& name) {
  // Only the rows of the conversations in memory, not every row shown.
  const int64_t count = std::min<int64_t>(fnbconversations, listrowcount());
  for (int64_t row = 0; row < count; ++row) {
    if (!islistheader(row) && listcell(row, 1) == name) {
      listselectrow(row);
      return;
    }
  }
}

void Window1Core::selectconversationifpossible(const std::string& name) {
  // A header row is never selected as a conversation, whatever its text.
  const int64_t rows = listrowcount();
  for (int64_t row = 0; row < rows; ++row) {
    if (!islistheader(row) && listcell(row, 1) == name) {
      listselectrow(row);
      return;
    }
  }
}

int64_t Window1Core::getpositioninconversationlist(const std::string& name) {
  const int64_t rows = listrowcount();
  for (int64_t row = 0; row < rows; ++row) {
    if (listcell(row, 1) == name) return row;
  }
  return -1;
}

void Window1Core::clickconversation(const std::string& name) {
  if (name != flastconversationname) setcurrentpj({});
  flastconversationname = name;
  loadhistoryfromfolder(name);
  displayhistoryfrommem();
  if (!name.empty()) resetundread(name);
  redrawcontrol(VeskControl::listconversations);
}

void Window1Core::followopenconversation(const std::string& before) {
  const std::string now = getcurrentconversation();
  if (now != before) {
    // None open: its records go, the enable rules show the empty page and label.
    if (now.empty()) {
      fhistory.clear();
    } else {
      clickconversation(now);
    }
  }
  enabledisable();
}

void Window1Core::destructionconversationaction(const std::string& name) {
  if (!controltext(VeskControl::searchfield).empty()) {
    messagebox(
        "Pour modifier votre carnet d'adresse, utilisez le bouton 'Gestion répertoire'. "
        "Pour détruire une conversation, vous devez annuler la recherche de contact en cours");
    return;
  }
  const std::string before = getcurrentconversation();
  // No message is stored while the question is open: one arriving for this conversation would
  // be deleted unseen with it. The intake goes on once the question is answered.
  fholdintake = true;
  Deleteselectedconversation(false, name);
  fholdintake = false;
  followopenconversation(before);
}

void Window1Core::Annuaire() { showaddressbook(); }

void Window1Core::setstatus(const std::string& text, int64_t level) {
  std::string identity;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
  }
  setcontroltext(VeskControl::status, text + "    " + identity);
  switch (level) {
    case 0: setcontrolcolour(VeskControl::Rectangle1, 0xFF8888); break;
    case 1: setcontrolcolour(VeskControl::Rectangle1, 0xFF0000); break;
    case 2: setcontrolcolour(VeskControl::Rectangle1, 0x00EE00); break;
    default: break;  // the band keeps its colour
  }
  redrawcontrol(VeskControl::status);
}

void Window1Core::enabledisable() {
  auto connected = [this] { return fthreadveskconnexion && fthreadveskconnexion->isconnected(); };
  setcontrolenabled(VeskControl::BevelButton4, connected());

  if (getcurrentconversation().empty()) {
    setcontrolenabled(VeskControl::PushButtonSend, false);
    setcontroltext(VeskControl::destlabel, "");
    redrawcontrol(VeskControl::destlabel);
    loadhistoryhtml(kNoConversationPage, privatetempfolder());
    setcontrolenabled(VeskControl::delconversationbutton, false);
    setcontrolvisible(VeskControl::pjbutton, false);
    setcontrolvisible(VeskControl::delpjbutton, false);
    setcontrolvisible(VeskControl::Labelpj, false);
    setcontrolvisible(VeskControl::labelpjname, false);
    return;
  }

  setcontrolvisible(VeskControl::pjbutton, true);
  const bool pj = !fcurrentpjtosend.empty();
  setcontrolvisible(VeskControl::delpjbutton, pj);
  setcontrolvisible(VeskControl::Labelpj, pj);
  setcontrolvisible(VeskControl::labelpjname, pj);
  // Tested in this order, no further once one fails; without a send worker nothing is sent.
  const bool send = fthreadsend && !fthreadsend->isbusy() && connected() &&
                    !controltext(VeskControl::messagetosend).empty();
  setcontrolenabled(VeskControl::PushButtonSend, send);
  setcontroltext(VeskControl::destlabel, getcurrentconversation());
  redrawcontrol(VeskControl::destlabel);
  setcontrolenabled(VeskControl::delconversationbutton, true);
}
