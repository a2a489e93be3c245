// The one-second loop, the poll starter and the poll intake.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Window1Core.h"
#include "threadack.h"
#include "threadaside.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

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

constexpr int64_t kMaxMessagesPerReply = 10000;
constexpr double kNoticeSeconds = 60;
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

  // Status line, only when the state changes. A write fault is told while it lasts, once, in
  // place of the connection's state, which comes back when writing works again. A session
  // whose servers no longer answer says so until one does.
  const bool shown = connexion.isconnected();
  const bool lost = unreachable();
  const std::string fault = writefaulttext();
  const bool connchanged = shown != foldconnected;
  const bool reachchanged = shown && lost != foldunreachable;
  const bool noticeover = fnoticeuntil != 0 && nowseconds() >= fnoticeuntil;
  if (lost != foldunreachable) {
    std::fprintf(stderr, lost ? "vesk: aucun serveur ne r\xC3\xA9pond depuis %.0f s : service injoignable\n"
                              : "vesk: le service r\xC3\xA9pond de nouveau\n",
                 kUnreachableSeconds);
  }
  if (connchanged || reachchanged || fault != fshownfault || noticeover) {
    fnoticeuntil = 0;
    foldconnected = shown;
    fshownfault = fault;
    if (!fault.empty()) {
      setstatus(fault, 1);
    } else if (!shown) {
      setstatus("Hors connexion !", 1);
    } else if (lost) {
      setstatus(kUnreachableText, 1);
    } else if (ftestsite.load()) {
      setstatus("Connexion site de test OK", 2);
    } else {
      setstatus("Connexion OK", 2);
    }
    if (connchanged) enabledisable();
  }
  foldunreachable = lost;
  // What the user is told once (a message kept aside) stays a while, or until the state changes.
  const std::vector<std::string> notices = takenotices();
  if (!notices.empty()) {
    setstatus(notices.back(), 1);
    fnoticeuntil = nowseconds() + kNoticeSeconds;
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
    if (flastreconnexiontentative == 0 ||
        now > static_cast<double>(flastreconnexiontentative) + kReconnectSeconds) {
      connexion.initcreate();
      connexion.finitetape = 1;
      // A write fault under way keeps the line.
      if (fshownfault.empty()) setstatus("Reconnexion...", 1);
      connexion.Run();
      flastreconnexiontentative = static_cast<int64_t>(std::trunc(now));
    }
  }

  // A send's answer is taken in connected or not: its record is already on the disk.
  if (fthreadsend->fsendetape.load() == 10) harvestsend();

  harvestaside();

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

bool Window1Core::unreachable() {
  const double now = nowseconds();
  const uint64_t answers = freach.answers();
  if (answers != fseenanswers) {
    fseenanswers = answers;
    flastanswerat = now;
  }
  return !freach.lastanswered() && now - flastanswerat >= kUnreachableSeconds;
}

void Window1Core::harvestaside() {
  // While the question of a deletion is open, nothing goes into a conversation.
  if (!fthreadaside || fholdintake) return;
  std::vector<VeskAsideKept> read = fthreadaside->take();
  if (read.empty()) return;
  const std::string current = getcurrentconversation();
  bool listchanged = false;
  bool historychanged = false;
  for (VeskAsideKept& kept : read) {
    const std::optional<VeskReceived> stored = storeaside(kept);
    if (!stored) continue;
    if (addconversationentryifneeded(stored->conversation)) listchanged = true;
    if (stored->conversation == current && !current.empty() && !stored->already) {
      fhistory.push_back(stored->record);
      historychanged = true;
      // The open conversation is being read.
      if (stored->fromother) resetundread(current);
    }
  }
  if (historychanged) {
    sorthistory();
    displayhistoryfrommem();
  }
  if (listchanged && controltext(VeskControl::searchfield).empty()) {
    LoadConversationListFromMem();
    if (!current.empty()) selectconversationifpossible(current);
    if (getcurrentconversation() != current) followopenconversation(current);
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
  // No new poll while a reply waits for the intake or is partly taken in: it would drop the
  // reply, or ask again for the rest of it. Every tick of vie takes a waiting reply in.
  if (connected && !fthreadcheck->isbusy() && fthreadcheck->fchecketape.load() != 10 && !fintake) {
    fthreadcheck->checkifmessage();
    fthreadcheck->Run();
  }
}

void Window1Core::vieintake() {
  tickscope tick(fintick);
  if (!tick.entered()) return;
  if (!fintake || !fthreadcheck) return;
  bool connected = false;
  {
    semholder hold(*this);
    connected = fsemaphore->fconnected;
  }
  // While disconnected the reply waits at its stage, as a whole reply does.
  if (connected && fthreadcheck->fchecketape.load() == 10) intakepoll();
}

void Window1Core::intakepoll() {
  // The reply waits at its stage; the next tick takes it (or its rest) in.
  if (fholdintake) return;
  threadcheck& check = *fthreadcheck;
  if (!fintake) {
    // The worker is done with the reply (stage 10): take it over. The stage stays at 10 until
    // the whole reply is in, so no new poll starts meanwhile.
    fintake = std::make_unique<intakestate>();
    fintake->reply = std::move(check.fcheckresult);
    check.fcheckresult.clear();
    fintake->connexionid = check.fconnexionid;
    fintake->attempt = check.fattempt;
    fintake->current = getcurrentconversation();
  }
  intakestate& in = *fintake;

  // A reply asked under another login or a session that ended since (another identity's, maybe):
  // its texts are enciphered under that login's password, its ids are another place's. The rest
  // of it is dropped; its messages come again with the next poll, which asks for what follows
  // the last message stored.
  std::string connexionid;
  int64_t attempt = 0;
  {
    semholder hold(*this);
    connexionid = fsemaphore->fconnexionid;
    attempt = fsemaphore->fattempt;
  }
  if (in.connexionid != connexionid || in.attempt != attempt) {
    finishintake(false);
    return;
  }

  // The user may have opened another conversation since the previous slice: its records so far
  // came from the disk, the later ones go to its history in memory.
  const std::string current = getcurrentconversation();
  if (current != in.current) {
    in.current = current;
    in.marked.clear();
    in.historychanged = false;
  }

  // The ids of the messages stored are raised here, once their acknowledgements are on the
  // disk: the preference file is written once for the slice.
  prefscope prefs(*this, fholdprefs, fprefsheld);
  // The messages of this slice, in reply order: those stored (or found stored, or kept aside),
  // with whether each is from another user (acknowledged, raising the last received id), and
  // those that failed alone, which hold back every id after them.
  struct taken {
    std::string id;
    bool fromother;
    bool failed;
  };
  std::vector<taken> done;
  std::set<std::string> written;

  const auto until = std::chrono::steady_clock::now() + fintakebudget;
  bool ended = false;
  std::string block;
  for (int64_t n = 0;; ++n) {
    if (n > 0 && (n >= fintakeslice || std::chrono::steady_clock::now() >= until)) {
      // A reply whose last message this slice took is at its end now, not one slice later.
      size_t next = in.cursor;
      ended = !nextelement(in.reply, "M", next, block);
      break;
    }
    if (!nextelement(in.reply, "M", in.cursor, block)) {
      ended = true;
      break;
    }
    ++in.taken;
    VeskReceived got = takereceived(block);
    if (got.deciphered) in.deciphered = true;
    // Does the program decipher other texts? A text of the client's own tells when none of the
    // reply's did.
    if (got.fault == VeskIntakeFault::program && !in.deciphered) in.deciphered = aesworks();
    if (got.fault == VeskIntakeFault::folder || got.fault == VeskIntakeFault::program) {
      // The AES program that fails on every text is a fault of this machine.
      if (got.fault == VeskIntakeFault::program && !in.deciphered) {
        in.cause = got.cause + " : " + ftolvenarexefilepath + "tolvenaraes";
        ended = true;
        break;
      }
      // A fault of this message alone: the others go on; at its third poll in a row it is kept
      // aside (and then taken in as stored), else it holds back every id after it.
      if (in.failing.insert(got.mid).second && ++ffailedalone[got.mid] >= kAsidePolls) {
        if (!keepaside(block, got)) {
          ended = true;
          break;
        }
        ffailedalone.erase(got.mid);
      } else {
        // The status line names the first of them, which holds the most back.
        if (in.cause.empty()) {
          in.cause = got.cause +
                     (got.fault == VeskIntakeFault::program ? " : message de " + got.sender + " du " + got.at : "");
        }
        done.push_back({got.mid, got.fromother, true});
      }
    } else if (got.fault == VeskIntakeFault::machine) {
      // A fault of this machine (the AES program could not run or write, the picture, the
      // record or its folder could not be written): nothing from here on is stored, so no id
      // passes this message, which the next poll brings again.
      ended = true;
      break;
    }
    // A message kept aside (or whose id is no id, kept aside with none) is counted and shown
    // nowhere.
    if (!got.id.empty()) done.push_back({got.id, got.fromother, false});
    if (!got.id.empty() && !got.aside) {
      const std::string& name = got.conversation;
      written.insert(name);
      // A message sent again whose record is on the disk (its acknowledgement was lost) is
      // acknowledged again and nothing else: the user has it already.
      if (!got.already) {
        if (got.fromother) {
          ++in.count;
          in.fromother = true;
        }
        // The ISO Latin-1 round trip of names is the identity here.
        if (name == current) {
          fhistory.push_back(got.record);
          in.historychanged = true;
        } else if (got.fromother && in.marked.insert(name).second) {
          addunread(name);
        }
        if (addconversationentryifneeded(name)) in.listchanged = true;
      }
    }
    if (in.taken >= kMaxMessagesPerReply) {
      ended = true;
      break;
    }
  }

  // Each step is on the disk before the next relies on it: the records and pictures (synced by
  // the store) and their names, then the acknowledgements and theirs, then the ids. A message
  // kept aside is synced with its folder already.
  size_t acked = 0;  // how many of the messages have their acknowledgements on the disk
  if (!done.empty()) {
    bool durable = true;
    for (const std::string& name : written) {
      const std::filesystem::path folder = conversationpath(name);
      if (!syncfolder(folder)) {
        notewrite(VeskWhere::data, folder, lastwriteerror());
        durable = false;
      }
    }
    if (durable && !written.empty() && !syncfolder(fconversationfolder)) {
      notewrite(VeskWhere::data, fconversationfolder, lastwriteerror());
      durable = false;
    }
    bool queued = false;
    for (; durable && acked < done.size(); ++acked) {
      if (done[acked].failed || !done[acked].fromother) continue;
      if (!ack(done[acked].id)) break;
      queued = true;
    }
    if (queued && !syncfolder(fackfolder)) {
      notewrite(VeskWhere::data, fackfolder, lastwriteerror());
      acked = 0;
    }
    // A message not acknowledged on the disk holds every id after it back: it comes again.
    if (acked < done.size()) ended = true;
  }
  // No id passes a message that failed alone, in this slice or an earlier one.
  for (size_t i = 0; i < acked && !in.blocked; ++i) {
    if (done[i].failed) {
      in.blocked = true;
    } else {
      raiselastid(done[i].id, done[i].fromother);
    }
  }
  prefs.release();

  if (ended) {
    finishintake(true);
  } else {
    intakepending();
  }
}

void Window1Core::finishintake(bool whole) {
  const std::unique_ptr<intakestate> done = std::move(fintake);
  const intakestate& in = *done;
  if (whole) {
    // A message counts its polls in a row: one this reply did not see fail alone starts again.
    std::erase_if(ffailedalone, [&](const auto& entry) { return !in.failing.contains(entry.first); });
    notecause(in.cause);
  }
  bool historychanged = in.historychanged;
  std::string ac;
  // The delivery marks of a dropped reply come again with the next poll.
  if (whole && ExtractXMLBlock(in.reply, "AC", 1, ac)) {
    ackrx(ac);
    historychanged = true;
  }
  if (in.count >= 1 && fprefnotif && !appactivated()) notification(receptiontext(in.count));
  // The conversation open now (the user may have opened another during the intake); with none
  // open the view keeps the empty page.
  const std::string current = getcurrentconversation();
  if (historychanged && !current.empty()) displayhistoryfrommem();
  if (in.listchanged && controltext(VeskControl::searchfield).empty()) {
    LoadConversationListFromMem();
    // The rebuilt list has no selection: the conversation that was open stays open.
    if (!current.empty()) selectconversationifpossible(current);
    if (getcurrentconversation() != current) followopenconversation(current);
  }
  if (in.fromother && fprefrxsound) soundgen(2);
  fthreadcheck->fchecketape = 100;
  // A reply of an earlier login tells nothing of this one.
  if (whole) noterefusal(in.reply);
}

void Window1Core::noterefusal(const std::string& reply) {
  std::string err, message;
  // An absent or empty "ERR", or "0", is a poll like any other, messages or not.
  const bool refused = ExtractXMLBlock(reply, "ERR", 1, err) && !err.empty() && err != "0" &&
                       !ExtractXMLBlock(reply, "M", 1, message);
  frefusedpolls = refused ? frefusedpolls + 1 : 0;
  if (frefusedpolls < kRefusalsEndingSession) return;
  std::fprintf(stderr, "vesk: le service refuse la session (relevés refusés) : nouvelle connexion\n");
  dropsession();
}
