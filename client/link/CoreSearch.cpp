// The address-book search: the 200 ms tick, the local matches and the directory request.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "VeskHttps.h"
#include "VeskRequest.h"
#include "VeskSearchText.h"
#include "Window1Core.h"

namespace {

// A history-view URL holding it asks for a beep.
constexpr char kMarker[] = "vesk---";
// Header rows: six blanks, then the section's title.
constexpr char kHeaderLocal[] = "      Conversations :";
constexpr char kHeaderGroups[] = "      Groupes :";
constexpr char kHeaderContacts[] = "      Contacts :";
constexpr char kEndpoint[] = "veskAnnuaire.php";
// Rows appended between two chances for the window to repaint.
constexpr int64_t kRowsPerRepaint = 2048;

// Sets a flag for the life of a scope and gives it its value back afterwards.
class flagscope {
 public:
  explicit flagscope(bool& flag) : fflag(flag), fprevious(flag) { fflag = true; }
  ~flagscope() { fflag = fprevious; }
  flagscope(const flagscope&) = delete;
  flagscope& operator=(const flagscope&) = delete;

 private:
  bool& fflag;
  bool fprevious;
};

// The rows of a result list, built from an empty list, with the set of names they show, so
// that telling whether a name is listed already costs one look-up instead of a scan of the rows.
// Header rows show no name: a result bearing a header's text is listed all the same.
class resultrows {
 public:
  explicit resultrows(Window1Core& w) : fw(w) {}

  bool shows(const std::string& name) const { return fshown.contains(name); }

  void append(const std::string& name) {
    fw.listaddrow();
    fw.setlistcell(fw.listrowcount() - 1, 1, name);
    fshown.insert(name);
    appended();
  }

  void appendheader(const char* text) {
    fw.addlistheader(text);
    appended();
  }

 private:
  void appended() {
    if (++fappended % kRowsPerRepaint == 0) fw.keepalive();
  }

  Window1Core& fw;
  std::unordered_set<std::string> fshown;
  int64_t fappended = 0;
};

// One section of the results: its header goes in just before its first row.
class resultsection {
 public:
  resultsection(resultrows& rows, const char* header) : frows(rows), fheader(header) {}

  void add(const std::string& name) {
    if (!fstarted) frows.appendheader(fheader);
    fstarted = true;
    frows.append(name);
  }

 private:
  resultrows& frows;
  const char* fheader;
  bool fstarted = false;
};

// A result name may be listed: a name goes into tagged texts as it is (the send block's
// destination, the records), so it holds no "<" or ">". Any other name has a conversation
// folder (the store maps it).
bool listable(const std::string& name) {
  return !Window1Store::conversationfoldername(name).empty() &&
         name.find_first_of("<>") == std::string::npos;
}

}  // namespace

void Window1Core::viesearch() {
  if (fintick) return;  // the window's timer is deferred while another tick runs
  flagscope tick(fintick);
  ++fviesearchcount;

  if (!flasturldocumentbegin.empty()) {
    if (flasturldocumentbegin.find(kMarker) != std::string::npos) beep();
    flasturldocumentbegin.clear();
  }

  const std::string text = controltext(VeskControl::searchfield);
  const bool still = fviesearchcount > flastsearchmodif + 2;
  if (still && (text != foldsearchfield || fsearchsuperseded)) {
    foldsearchfield = text;
    dosearch(text);
    // A search overtaken by a change keeps that change's stamp: an emptied field is answered
    // at the next tick, a new text once it has been still.
    if (!fsearchsuperseded) flastsearchmodif = fviesearchcount;
  } else if (still && fsearchwaiting) {
    // The field came back to the searched text (or to empty before any search): nothing to
    // search, so the progress label shown for the change goes.
    fsearchwaiting = false;
    setcontrolvisible(VeskControl::searchinprogress, false);
    redrawcontrol(VeskControl::searchinprogress);
  }
}

void Window1Core::dosearch(const std::string& text) {
  fsearchsuperseded = false;
  const std::string current = getcurrentconversation();
  if (text.empty()) {
    loadlisteconversationsfromfolder();
    LoadConversationListFromMem();
    selectconversationifpossible(current);
  } else if (!searchresults(text)) {
    followopenconversation(current);
    return;  // overtaken: the progress label stays for the search to come
  }
  followopenconversation(current);
  fsearchwaiting = false;
  setcontrolvisible(VeskControl::searchinprogress, false);
  redrawcontrol(VeskControl::searchinprogress);
}

bool Window1Core::searchresults(const std::string& text) {
  emptylist();
  fhistory.clear();
  resultrows rows(*this);

  resultsection local(rows, kHeaderLocal);
  const size_t conversations =
      std::min(fconversations.size(), static_cast<size_t>(std::max<int64_t>(fnbconversations, 0)));
  for (size_t i = 0; i < conversations; ++i) {
    const std::string& name = fconversations[i].name;
    if (!name.empty() && name.find(text) != std::string::npos) {
      local.add(name);
    }
  }

  bool connected = false;
  {
    semholder hold(*this);
    connected = fsemaphore->fconnected;
  }
  if (!connected) return true;

  const std::string clear = searchdirectory(text);
  if (controltext(VeskControl::searchfield) != text) {
    emptylist();
    fsearchsuperseded = true;
    return false;
  }

  std::string value;
  resultsection groups(rows, kHeaderGroups);
  vesksearch::tagvalues gs(clear, "G");
  for (int64_t n = 0; n < kMaxDirectoryNames && gs.next(value); ++n) {
    if (value.empty()) continue;
    const std::optional<std::string> name = vesksearch::groupname(value);
    if (name && listable(*name) && !rows.shows(*name)) groups.add(*name);
  }
  resultsection contacts(rows, kHeaderContacts);
  vesksearch::tagvalues cs(clear, "C");
  for (int64_t n = 0; n < kMaxDirectoryNames && cs.next(value); ++n) {
    if (!value.empty() && listable(value) && !rows.shows(value)) contacts.add(value);
  }
  return true;
}

std::string Window1Core::searchdirectory(const std::string& text) {
  std::string clear;
  std::atomic<bool> done{false};
  // The user waits: the limit counts from now, not from the last byte a server sent.
  const auto deadline = std::chrono::steady_clock::now() + fsearchlimit;
  // Everything that waits (the AES program, the requests) runs here; the window only repaints.
  std::thread request([&] {
    std::string password;
    try {
      std::string id;
      {
        semholder hold(*this);
        id = fsemaphore->fconnexionid;
        password = fsemaphore->fpassword;
      }
      const std::string block = "<SEARCH>" + vesksearch::base64lines(text) + "</SEARCH>";
      // An encryption that failed leaves the id alone in the payload; the servers refuse it.
      const std::string payload =
          veskrequest::urlcomponent("<ID>" + id + "</ID>" + aesutil(block, password, 0));

      VeskHttpsClient client(&fstop, fcafile);
      client.setreach(&freach);
      client.setdeadline(deadline);
      const auto servers = copymessageservers();
      // The first accepted reply ends the loop, whether or not it then decrypts.
      const std::string reply = veskrequest::failover(client, servers.list, servers.count, kEndpoint,
                                                      servers.suffix, "payload", payload, frequesttimeout);
      if (veskrequest::accepted(reply)) clear = aesutil(reply, password, 1);
    } catch (...) {
      clear.clear();  // out of memory on a huge reply: no results, as for a refused one
    }
    VeskWipe(password);
    done = true;
  });
  {
    flagscope wait(fintick);
    mainwait([&] { return done.load(); });
  }
  request.join();
  return clear;
}

void Window1Core::searchfield_TextChange() {
  const std::string text = controltext(VeskControl::searchfield);
  if (!text.empty()) {
    setcontroltext(VeskControl::Labelconversationlisttitle, "Carnet d'adresse : ");
    setcontrolvisible(VeskControl::searchinprogress, true);
    redrawcontrol(VeskControl::searchinprogress);
    fsearchwaiting = true;
  } else {
    setcontroltext(VeskControl::Labelconversationlisttitle, "Conversations :");
  }
  flastsearchmodif = text.empty() ? 0 : fviesearchcount;
  setcontrolvisible(VeskControl::BevelButton3, !text.empty());
  enabledisable();
}

void Window1Core::BevelButton3_Action() {
  setcontroltext(VeskControl::searchfield, "");
  // The window's field raises its own change event; the core does not count on that.
  searchfield_TextChange();
}
