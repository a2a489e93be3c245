// The main window without its widgets: start-up, the three ticks and the four workers, the
// conversation list, the status line and enable rules, the attachment, sending,
// acknowledgements and the address-book search.
// Window1 (client/ui) derives from it and provides the window services below; tests fake them.
// Methods live in one .cpp file per topic: CoreStartup, CoreLoop, CoreList, CoreSend, CoreAcks,
// CoreSearch, CoreHandlers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "VeskHttps.h"
#include "Window1Store.h"

class threadaside;
class threadveskconnexion;
class threadcheck;
class threadsend;
class threadack;

// The main window's controls that the core reads or changes.
enum class VeskControl {
  listconversations,
  HTMLViewer1,
  messagetosend,
  PushButtonSend,
  Rectangle1,
  status,
  Labelconversationlisttitle,
  destlabel,
  versionlabel,
  delconversationbutton,
  searchfield,
  BevelButton3,
  searchinprogress,
  BevelButton4,
  errorfield,
  Label2,
  pjbutton,
  Labelpj,
  labelpjname,
  delpjbutton,
  Canvas1,
};

class Window1Core : public Window1Store {
 public:
  Window1Core();
  // Stops and joins the workers.
  ~Window1Core() override;

  // ---- window services (the Qt window provides them; tests fake them) --------------------
  virtual std::string controltext(VeskControl control) = 0;
  virtual void setcontroltext(VeskControl control, const std::string& text) = 0;
  virtual void setcontrolenabled(VeskControl control, bool enabled) = 0;
  virtual void setcontrolvisible(VeskControl control, bool visible) = 0;
  // Background of a text control or label, fill of the status band; 0xRRGGBB.
  virtual void setcontrolcolour(VeskControl control, uint32_t rgb) = 0;
  // Redraws a control at once.
  virtual void redrawcontrol(VeskControl control) = 0;
  // listconversations, beside the store's row count, cells and selection test. The core empties
  // it through emptylist, which also forgets the header rows.
  virtual void listdeleteallrows() = 0;
  // Appends a row of three empty cells.
  virtual void listaddrow() = 0;
  // Selects that row (and only that one).
  virtual void listselectrow(int64_t row) = 0;
  virtual void beep() = 0;
  // App.soundgen: 1 the send sound, anything else the receive sound.
  virtual void soundgen(int64_t kind) = 0;
  // App.factivated: the application is in front.
  virtual bool appactivated() = 0;
  // The desktop notification titled "Vesk" and the red band over the application's icon.
  virtual void shownotification(const std::string& text) = 0;
  // A modal message box with one OK button.
  virtual void messagebox(const std::string& text) = 0;
  // The preferences window, modal; returns once it has closed.
  virtual void showprefwindow(bool duringinit) = 0;
  // The address-book management window, modal; returns once it has closed.
  virtual void showaddressbook() = 0;
  // App.fquitrequest: the application quits at its next two-second tick.
  virtual void requestquit() = 0;
  // Waits on the main thread until done() holds. The window keeps repainting meanwhile, takes
  // no user input and runs no tick. The default sleeps in short steps.
  virtual void mainwait(const std::function<bool()>& done);
  // Lets the window repaint during long work on the main thread.
  virtual void keepalive() {}
  // A poll reply is partly taken in: the window calls vieintake() again soon, after its event
  // loop has turned (input, paints, other timers). The default does nothing: the next vie()
  // goes on with the reply.
  virtual void intakepending() {}
  // Seconds of a monotonic clock, for the reconnect rule.
  virtual double nowseconds();
  // What the start-up reads of the system.
  virtual std::filesystem::path documentsfolder();
  virtual std::string deviceid();
  virtual std::string hostname();
  // The tools folder "VeskComposants" beside the program file, followed by "/".
  virtual std::string toolsfolder();

  // ---- start-up, preferences hand-off, stop -----------------------------------------------
  // The main window's Open event. True: the program runs on. False: it ends with exitstatus
  // (0 when the user cancelled the preferences at start-up, 1 when folders could not be made or
  // another client holds the data folder).
  bool Event_Open(int& exitstatus);
  // One client per data folder: the lock of "Documents/Vesk" (VeskLockDataFolder; the folder made
  // 0700 when absent). fd -1 when not held; error 0 (the folder could not be made: the start-up
  // tells), EWOULDBLOCK when another client holds it, else why it could not be taken.
  struct DataFolderLock {
    int fd = -1;
    int error = 0;
  };
  static DataFolderLock lockdatafolder(const std::filesystem::path& documents);
  // What a second start on a data folder says, in its box and on standard error; it ends with 1.
  static std::string alreadyopentext(const std::filesystem::path& vesk);
  // The lock taken before any window existed (main): the start-up uses it, and takes one itself
  // only when none was given.
  void givelock(DataFolderLock lock) { fgivenlock = lock; }
  void openpref(bool duringstartup);
  // The preferences window's OK with that identity and key password (in the key password's
  // form). Nothing moves before the signature program signs with them; then, for another
  // identity, the session ends (no request of it runs or is taken in any more) before the
  // identity's place is taken (setidentity). accepted: the record holds both; wrongpassword and
  // refused (the place could not be taken: told, in fidentityrefusal too): nothing changed.
  enum class IdentityChoice { accepted, wrongpassword, refused };
  IdentityChoice chooseidentity(const std::string& identity, const std::string& keypassword);
  // The session dropped (dropsession), "Déconnecté" shown.
  void disconnect();
  // Writes the preference file, or, during a poll intake, once at its end.
  void SavePreferences() override;
  // Told when the service accepted a message whose record could not be written.
  static constexpr const char* kSentNotKept =
      "Message remis au serveur mais non enregistr\xC3\xA9 sur ce poste : copiez-en le texte.";
  // Under the composer at the start after a close that cut a send before its answer.
  static constexpr const char* kUnconfirmedText =
      "Envoi non confirm\xC3\xA9 : v\xC3\xA9rifiez s'il a \xC3\xA9t\xC3\xA9 re\xC3\xA7u avant de l'envoyer \xC3\xA0 "
      "nouveau";
  // The status line's text while no server answers.
  static constexpr const char* kUnreachableText = "Service injoignable";
  // How long no server may have answered, a request having failed since, before the status line
  // says so (its ticks and a poll's failure after 10 s of silence or of a trickle under the floor,
  // veskrequest::kFloorWindow, keep it within 20 s).
  static constexpr double kUnreachableSeconds = 15;
  // The longest a close waits for the answer of a send under way: the program ends within 3 s.
  static constexpr std::chrono::milliseconds kCloseSendWait{2000};
  std::chrono::milliseconds fclosesendwait = kCloseSendWait;
  // Stops every request under way, ends every program under way (and starts no other), and
  // joins the workers; called once when the program quits.
  void stopworkers();
  // Ends every program under way on every runner of the window, and starts none until the next
  // createworkers: a run returns at once, stopped. Any wait on one (the search's, a kept
  // message's, the login's) then ends. The window adds its picture checks' runner.
  virtual void endprograms();
  // The four workers, idle, with the settings and time-outs above (start-up's steps 16 and 17
  // make them through this; tests that skip the start-up call it themselves).
  void createworkers();
  // The kept messages' worker, started once the four are made: it reads and deciphers them, and
  // the one-second tick stores them (harvestaside).
  void startaside();

  // ---- the ticks ------------------------------------------------------------------------------
  void vie();        // every 1000 ms
  void viecheck();   // every 6000 ms
  void viesearch();  // every 200 ms
  // The next slice of a poll reply partly taken in (asked for by intakepending()); the same
  // conditions as the one-second tick's intake, and like a tick it never runs inside another.
  void vieintake();
  // A poll reply is partly taken in; it stays at stage 10 until all of it is in.
  bool intakeunderway() const { return fintake != nullptr; }
  // A slice of the intake ends after this many messages or once this time has passed, whichever
  // comes first (at least one message per slice).
  static constexpr int64_t kIntakeSlice = 256;
  static constexpr std::chrono::milliseconds kIntakeBudget{50};
  int64_t fintakeslice = kIntakeSlice;
  std::chrono::milliseconds fintakebudget = kIntakeBudget;
  // The values of tag in text one after the other, each as ExtractXMLBlock(text, tag, i) finds
  // it for i = 1, 2, ..., without scanning from the start for every i. start: 0 before the
  // first call; false (out empty) at the first value that is absent, and every call after it.
  static bool nextelement(const std::string& text, const std::string& tag, size_t& start,
                          std::string& out);
  // The text of a poll notification for count messages.
  static std::string receptiontext(int64_t count);

  // ---- conversation list and selection ------------------------------------------------------
  // Empties listconversations and forgets its header rows: the list is emptied only so.
  void emptylist();
  // Appends a header row of search results showing text; only such rows are headers.
  void addlistheader(const std::string& text);
  void LoadConversationListFromMem() override;
  std::string getcurrentconversation();
  void selectconversation(const std::string& name);
  void selectconversationifpossible(const std::string& name);
  int64_t getpositioninconversationlist(const std::string& name);
  void clickconversation(const std::string& name) override;
  // After the core changed the list or its selection (before: the open conversation until
  // then): the history, the destination label and the enable rules follow the open one.
  void followopenconversation(const std::string& before);
  void destructionconversationaction(const std::string& name);
  void Annuaire();

  // ---- status line and enable rules -------------------------------------------------------
  void setstatus(const std::string& text, int64_t level);
  void enabledisable();

  // ---- notification and attachment -------------------------------------------------------
  void notification(const std::string& text);
  // The attachment of the next message; an empty path: none.
  void setcurrentpj(const std::filesystem::path& file);
  void addfiletopj(const std::filesystem::path& file);
  // "(12 ko) name", "(1.5 Mo) name".
  static std::string attachmentlabel(uint64_t size, const std::string& name);
  static constexpr uint64_t kAttachmentLimit = 5000000;

  // ---- send, acknowledgements, delivery marks --------------------------------------------
  void clicksendmessage();
  // Queues the acknowledgement file of a stored message (synced; its folder is the caller's to
  // sync): false when it could not be written.
  bool ack(const std::string& id);
  bool ackssend();
  void ackconfirmed();
  void ackrx(const std::string& ac);
  // The send worker's reply, block and attachment bytes, for the store.
  void lastsentmessage(std::string& sendresult, std::string& messagesent,
                       std::optional<std::string>& picture) override;

  // ---- address-book search ------------------------------------------------------------------
  void dosearch(const std::string& text);
  // The most elements of each kind ("G", "C") read from a directory reply.
  static constexpr int64_t kMaxDirectoryNames = 10000;

  // ---- handlers the window calls ----------------------------------------------------------
  bool listconversations_CellClick(int64_t row, int64_t column);
  void listconversations_Change();
  void HTMLViewer1_DocumentBegin(const std::string& url);
  void messagetosend_TextChange();
  // key: the character typed; alt: the Alt (Option) modifier. True when the key sent.
  bool messagetosend_KeyDown(char32_t key, bool alt);
  // The drag test: a file, not a folder, whose name ends with ".jpg" or ".jpeg" (any case).
  static bool isjpegfile(const std::filesystem::path& file);
  void messagetosend_DropObject(const std::filesystem::path& file);
  void PushButtonSend_Action();
  void searchfield_TextChange();
  void BevelButton3_Action();
  void Event_Close();
  // Menu enabling: the delete item is enabled when a conversation's row is selected.
  bool clearselectedconvenabled();

  // ---- members ------------------------------------------------------------------------------
  std::unique_ptr<threadveskconnexion> fthreadveskconnexion;
  std::unique_ptr<threadack> fthreadack;
  std::unique_ptr<threadcheck> fthreadcheck;
  std::unique_ptr<threadsend> fthreadsend;
  std::unique_ptr<threadaside> fthreadaside;
  // Whether the servers answer: every request of the workers and the search notes it.
  VeskReach freach;

  bool foktorun = true;
  std::filesystem::path ftolsignexefile;
  std::filesystem::path fcurrentpjtosend;
  bool foldconnected = false;
  // Seconds (nowseconds, truncated) of the last connection attempt; 0: the next tick may start
  // one at once.
  int64_t flastreconnexiontentative = 0;
  bool fbascule = false;
  std::string foldsearchfield;
  int64_t flastsearchmodif = 0;
  int64_t fviesearchcount = 0;
  std::string flasturldocumentbegin;

  // App.ftestsite: discovery named the test platform (set by the connection thread).
  std::atomic<bool> ftestsite{false};
  // Raised once to end every request under way.
  std::atomic<bool> fstop{false};
  // The data folder's lock (VeskLockDataFolder), held for the client's life; -1 when none.
  int finstancelock = -1;
  // The lock main took before the window, for the start-up (none: the start-up takes it).
  std::optional<DataFolderLock> fgivenlock;
  // The write fault the status line tells ("" : none).
  std::string fshownfault;
  // Until when (nowseconds) the status line tells what the user is told once; 0: it does not.
  double fnoticeuntil = 0;
  // Set while the question of a conversation's deletion is open: the intake waits.
  bool fholdintake = false;
  // The kept send the start put back in the composer (none: none was).
  std::optional<VeskUnconfirmedSend> frestoredsend;

  // The service's settings as read at start (tests point them at the stand-in service).
  std::string fdiscovery1;
  std::string fdiscovery2;
  std::string fcafile;
  // Time-outs of the requests; tests shorten them.
  std::chrono::milliseconds frequesttimeout;
  std::chrono::milliseconds facktimeout;
  // The longest the window waits for the directory request, from its start (every server).
  std::chrono::milliseconds fsearchlimit;

 protected:
  // Set while a tick, or a wait inside one, runs: no tick starts inside another.
  bool fintick = false;
  // Marks a tick (or what no tick may cut, such as a change of identity) as running for its
  // whole length: a tick that starts meanwhile (a timer fired inside a wait of this one) returns
  // at once.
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

  // The session ends (dropsession) and the poll reply partly taken in, if any, is dropped.
  void endsession();

  // The connection ends: not connected, the attempt under way overtaken, the connection thread
  // idle, and the next tick logs in again at once.
  void dropsession();
  // Poll replies in a row that the service refused (no message, an "ERR" other than "0").
  int64_t frefusedpolls = 0;
  // So many refusals in a row tell that the service no longer knows the session (a restart).
  static constexpr int64_t kRefusalsEndingSession = 2;
  // Notes whether a poll reply taken in whole was such a refusal; ends the session at the
  // second in a row.
  void noterefusal(const std::string& reply);

  // Set during a poll intake: the preference file is written once, at its end.
  bool fholdprefs = false;
  bool fprefsheld = false;

  // The steps of vie that belong to other topics.
  void harvestsend();
  // Stores the kept messages the aside worker has read (not while the intake waits).
  void harvestaside();
  // Whether no server has answered for kUnreachableSeconds, a request having failed since; read
  // at every tick (the time of an answer is the tick's that first sees it).
  bool unreachable();
  uint64_t fseenanswers = 0;
  double flastanswerat = 0;
  bool foldunreachable = false;
  // Joins the workers after stopping their requests.
  void joinworkers();
  // The send a close cut before its answer, back in its conversation's composer (start-up).
  void restoreunconfirmedsend();
  // One slice of the poll intake (the first one takes the reply over from the worker).
  void intakepoll();

  // A poll reply partly taken in: where the next slice starts and what the end must do once.
  struct intakestate {
    std::string reply;
    std::string connexionid;  // the login the reply was asked under
    int64_t attempt = -1;     // and the connection attempt
    size_t cursor = 0;        // where the next "M" element is looked for
    int64_t taken = 0;        // "M" elements taken in so far
    std::string current;      // the open conversation at the previous slice
    std::set<std::string> marked;  // conversations marked unread since it was opened
    int64_t count = 0;
    bool historychanged = false;
    bool fromother = false;
    bool listchanged = false;
    bool deciphered = false;        // the AES program deciphered a text (of the reply, or its own)
    std::set<std::string> failing;  // ids of the messages that failed alone in the reply
    bool blocked = false;           // one of them holds back every id after it
    std::string cause;              // why the first of them failed ("" : none did)
  };
  // How many polls in a row each message has failed alone (a fault of its own while the others
  // are stored); at kAsidePolls it is kept aside.
  std::map<std::string, int> ffailedalone;
  static constexpr int kAsidePolls = 3;
  std::unique_ptr<intakestate> fintake;
  // Ends the intake: the reply's delivery marks (whole: the reply was taken in to its end, not
  // dropped), one notification, one redraw, one sound, stage 100.
  void finishintake(bool whole);

 private:
  // Address-book search. The result rows for a non-empty text; false when the field changed
  // while the directory request ran: the rows are dropped and the next tick searches again.
  bool searchresults(const std::string& text);
  // The directory request, on a thread of its own while the main thread waits; the reply's
  // clear text, "" when no server accepted or the accepted reply did not decrypt.
  std::string searchdirectory(const std::string& text);
  // The last search's results were dropped because the field changed during its request.
  bool fsearchsuperseded = false;
  // The progress label is shown for a change of the field that no search has answered yet.
  bool fsearchwaiting = false;
};
