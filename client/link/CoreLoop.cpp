// The one-second loop, the poll starter and the poll intake.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Window1Core.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

// Marks a tick as running for its whole length: a tick that starts meanwhile (a timer fired
// inside a wait of this one) returns at once.
class tickscope {
 public:
  explicit tickscope(bool& flag) : fflag(flag), fentered(!flag) { fflag = true; }
  ~tickscope() {
    if (fentered) fflag = false;
  }
  tickscope(const tickscope&) = delete;
  tickscope& operator=(const tickscope&) = delete;
  bool entered() const { return fentered; }

 private:
  bool& fflag;
  bool fentered;
};

// Holds the preference file's writes for the life of a scope, then writes it once if asked.
class prefscope {
 public:
  explicit prefscope(Window1Core& w, bool& hold, bool& held) : fw(w), fhold(hold), fheld(held) {
    fhold = true;
    fheld = false;
  }
  ~prefscope() { release(); }
  void release() {
    if (!fhold) return;
    fhold = false;
    if (fheld) fw.SavePreferences();
    fheld = false;
  }
  prefscope(const prefscope&) = delete;
  prefscope& operator=(const prefscope&) = delete;

 private:
  Window1Core& fw;
  bool& fhold;
  bool& fheld;
};

// Flushes a folder's entries (names of files renamed into it) to the disk.
void syncfolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr int64_t kMaxMessagesPerReply = 10000;
constexpr double kReconnectSeconds = 30;

}  // namespace

bool Window1Core::nextelement(const std::string& text, const std::string& tag, size_t& start,
                              std::string& out) {
  out.clear();
  if (start == std::string::npos || start > text.size()) {
    start = std::string::npos;
    return false;
  }
  // The same search as one pass of ExtractXMLBlock, resumed where the previous value ended.
  size_t o = text.find("<" + tag + ">", start);
  if (o == std::string::npos) o = text.find("<" + tag + " ", start);
  const size_t g = o == std::string::npos ? o : text.find('>', o + 1);
  const size_t c = o == std::string::npos ? o : text.find("</" + tag + ">", o);
  if (g == std::string::npos || c == std::string::npos || g >= c) {
    start = std::string::npos;
    return false;
  }
  out = text.substr(g + 1, c - g - 1);
  start = c + tag.size();
  return true;
}

std::string Window1Core::receptiontext(int64_t count) {
  return "Réception de " + std::to_string(count) + (count == 1 ? " message" : " messages");
}

void Window1Core::vie() {
  tickscope tick(fintick);
  if (!tick.entered()) return;
  if (!fthreadveskconnexion || !fthreadsend || !fthreadcheck || !fthreadack) return;
  threadveskconnexion& connexion = *fthreadveskconnexion;

  // Connection seen (only a connection with servers).
  if (connexion.finitetape.load() == 100 && connexion.getnbserv() > 0) {
    int64_t expected = 100;
    connexion.finitetape.compare_exchange_strong(expected, 101);
  }

  // Status line, only when the state changes.
  const bool shown = connexion.isconnected();
  if (shown != foldconnected) {
    foldconnected = shown;
    if (!shown) {
      setstatus("Hors connexion !", 1);
    } else if (ftestsite.load()) {
      setstatus("Connexion site de test OK", 2);
    } else {
      setstatus("Connexion OK", 2);
    }
    enabledisable();
  }

  bool connected = false;
  {
    semholder hold(*this);
    connected = fsemaphore->fconnected;
  }

  // Reconnect at most once every 30 seconds, once the previous attempt's run has returned (a
  // run that a disconnect overtook may still be waiting on a server; starting the thread again
  // would wait for it on this thread).
  if (!connected && !connexion.isbusy() && !connexion.running()) {
    const double now = nowseconds();
    if (now > static_cast<double>(flastreconnexiontentative) + kReconnectSeconds) {
      connexion.initcreate();
      connexion.finitetape = 1;
      setstatus("Reconnexion...", 1);
      connexion.Run();
      flastreconnexiontentative = static_cast<int64_t>(std::trunc(now));
    }
  }

  if (connected && fthreadsend->fsendetape.load() == 10) harvestsend();

  // The search field blinks while it holds a search text.
  if (!controltext(VeskControl::searchfield).empty()) {
    fbascule = !fbascule;
    setcontrolcolour(VeskControl::searchfield, fbascule ? 0xFFDDDD : 0xFFFFFF);
  } else if (fbascule) {
    fbascule = false;
    setcontrolcolour(VeskControl::searchfield, 0xFFFFFF);
  }

  if (connected && fthreadcheck->fchecketape.load() == 10) intakepoll();

  // The next acknowledgement batch; a harvested batch leaves its worker at 100 for this tick.
  if (!fthreadack->isbusy() && fthreadack->fetape.load() != 10) {
    bool now = false;
    {
      semholder hold(*this);
      now = fsemaphore->fconnected;
    }
    if (now) ackssend();
  }

  if (connected && fthreadack->fetape.load() == 10) {
    ackconfirmed();
    fthreadack->fetape = 100;
  }
}

void Window1Core::viecheck() {
  tickscope tick(fintick);
  if (!tick.entered()) return;
  if (!fthreadcheck) return;
  bool connected = false;
  {
    semholder hold(*this);
    connected = fsemaphore->fconnected;
  }
  if (connected && !fthreadcheck->isbusy()) {
    fthreadcheck->checkifmessage();
    fthreadcheck->Run();
  }
}

void Window1Core::intakepoll() {
  threadcheck& check = *fthreadcheck;
  // The worker is done with the reply (stage 10): take it over.
  const std::string reply = std::move(check.fcheckresult);
  check.fcheckresult.clear();

  // A reply prepared under another login: its texts are enciphered under that login's
  // password. Dropped; its messages come again with the next poll.
  std::string connexionid;
  {
    semholder hold(*this);
    connexionid = fsemaphore->fconnexionid;
  }
  if (check.fconnexionid != connexionid) {
    check.fchecketape = 100;
    return;
  }

  // The store saves the preference file at every raised id: once for the whole intake here.
  prefscope prefs(*this, fholdprefs, fprefsheld);
  const std::string current = getcurrentconversation();
  int64_t count = 0;
  bool historychanged = false;
  bool fromother = false;
  bool listchanged = false;
  // Ids to acknowledge, and the conversations whose folders received their records.
  std::vector<std::string> acks;
  std::set<std::string> written;
  // Conversations marked unread by this intake (one mark is enough).
  std::set<std::string> marked;

  size_t cursor = 0;
  std::string block;
  for (int64_t i = 1; i <= kMaxMessagesPerReply && nextelement(reply, "M", cursor, block); ++i) {
    std::string tx;
    ExtractXMLBlock(block, "TX", 1, tx);
    std::string id;
    const std::string record = savereceivedmessage(block, id);
    // The AES program could not run: nothing from here on is stored, so no later id passes
    // this message, which the next poll brings again.
    if (record.empty()) break;
    // Taken in only once stored: a message whose record was not written (no room, an id that
    // is no id) is not counted, shown, marked or acknowledged; the next poll brings it again.
    if (!id.empty()) {
      // The conversation the store wrote it to: for a message from another user its group,
      // else its sender; for one of the user's own sent from elsewhere, its destination.
      std::string name;
      if (tx == "0") {
        ExtractXMLBlock(record, "G", 1, name);
        if (name.empty()) ExtractXMLBlock(record, "F", 1, name);
      } else {
        ExtractXMLBlock(record, "D", 1, name);
      }
      if (name.empty()) name = "Inconnu";
      // The ISO Latin-1 round trip of names is the identity here.
      if (tx == "0") {
        ++count;
        acks.push_back(id);
        written.insert(name);
        fromother = true;
      }
      if (name == current) {
        fhistory.push_back(record);
        historychanged = true;
      } else if (tx == "0" && marked.insert(name).second) {
        addunread(name);
      }
      if (addconversationentryifneeded(name)) listchanged = true;
    }
    keepalive();
  }

  prefs.release();
  // Every acknowledged record (and picture) is on the disk before its acknowledgement is
  // queued: the files are synced by the store, their names here, once per intake.
  if (!acks.empty()) {
    for (const std::string& name : written) {
      const std::filesystem::path folder = conversationpath(name);
      if (!folder.empty()) syncfolder(folder);
    }
    syncfolder(fconversationfolder);
    for (const std::string& id : acks) ack(id);
  }

  std::string ac;
  if (ExtractXMLBlock(reply, "AC", 1, ac)) {
    ackrx(ac);
    historychanged = true;
  }
  if (count >= 1 && fprefnotif && !appactivated()) notification(receptiontext(count));
  // With none open the view keeps the empty page.
  if (historychanged && !current.empty()) displayhistoryfrommem();
  if (listchanged && controltext(VeskControl::searchfield).empty()) {
    LoadConversationListFromMem();
    // The rebuilt list has no selection: the conversation that was open stays open.
    if (!current.empty()) selectconversationifpossible(current);
    if (getcurrentconversation() != current) followopenconversation(current);
  }
  if (fromother && fprefrxsound) soundgen(2);
  check.fchecketape = 100;
}
