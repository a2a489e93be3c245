// The main window's GUI-free part: local store, program bridge, preference file, keys.
// Window1 (client/ui) derives from this class and provides the window operations below.
// Methods live in one .cpp file per topic (StoreXmlFiles, StoreBridge, StorePreferences,
// StoreKeys, ...); tests use the doubles of tests/client/FakeWindow.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeskServices.h"
#include "typconnexionsdata.h"

// One entry of the conversation list: the conversation's name as UTF-8 text, whole.
struct typconversation {
  int64_t index = 0;
  std::string name;
};

// A send the service had not accepted at the close: what the composer held when it was sent.
struct VeskUnconfirmedSend {
  std::string identity;
  std::string destination;
  std::string text;
  // The kept copy of the picture (empty: none).
  std::filesystem::path picture;
};

// How a program run through the bridge ended.
enum class VeskRunState {
  ok,       // the program ran and gave its result
  refused,  // the program ran and refused (bad password, bad input, no key ...)
  notrun,   // the program could not be run or did not finish (local failure)
};

// Why a message of a poll reply could not be stored.
enum class VeskIntakeFault {
  none,     // stored, found stored, or kept aside
  machine,  // a fault of this machine (noted by notewrite): no message may pass it
  folder,   // its conversation's folder, or the name file in it, is unusable: its own fault
  program,  // the AES program crashed or ran past its time on its text
};

// What became of one message block of a poll reply (Window1Store::takereceived).
struct VeskReceived {
  std::string mid;           // the block's id, as it came (without "<" and ">")
  std::string sender;        // its sender and the service's time as the user is told them
  std::string at;            // (one line each, at most Window1Store::kToldLength characters)
  std::string conversation;  // the conversation it belongs to
  bool fromother = true;     // from another user (TX "0"), else one of the user's own
  std::string record;        // its record: stored, found, kept aside, or as it would be stored
  std::string id;            // its id once its record, or its kept copy, is on the disk
  bool already = false;      // its record, or its kept copy, was on the disk already
  bool aside = false;        // it is kept aside, not in its conversation
  bool deciphered = false;   // the AES program deciphered its text
  VeskIntakeFault fault = VeskIntakeFault::none;
  std::string cause;         // folder, program: what went wrong, in the status line's words
  std::optional<std::string> picture;  // the picture's bytes while not stored, to keep aside
};

// What the AES program made of a text, for a caller that ran it elsewhere (another thread).
struct VeskDeciphered {
  std::string content;
  VeskRunState state = VeskRunState::notrun;
  VeskProcessResult run;
};

// A kept message as a start reads it from its file (Window1Store::readaside), its text already
// deciphered when it was kept as it came: what storeaside stores.
struct VeskAsideKept {
  std::string name;  // its file in the kept messages' folder
  enum class Form {
    damaged,  // neither of the two forms: told and left
    noid,     // kept without a decimal id: it stays, as it is
    record,   // "<REC>": the record and its picture
    message,  // "<M>" and "<PW>": the block as it came, deciphered here
  } form = Form::damaged;
  std::string record;  // the record, or the block
  std::optional<std::string> picture;
  std::string password;  // the block's texts are enciphered under it
  VeskDeciphered deciphered;
};

class Window1Store : public Window1Record {
 public:
  Window1Store();
  ~Window1Store() override;

  // ---- what the windows provide (faked in tests) -------------------------------------
  // App.myalert: modal alert; 1 OK, 2 Cancel, 0 closed.
  virtual int64_t myalert(const std::string& title, const std::string& text, int64_t mode,
                          const std::string& link) = 0;
  // listconversations: rows from 0, columns 0 (unread mark), 1 (name), 2 (delete mark).
  virtual int64_t listrowcount() = 0;
  virtual std::string listcell(int64_t row, int64_t column) = 0;
  virtual void setlistcell(int64_t row, int64_t column, const std::string& text) = 0;
  virtual bool listrowselected(int64_t row) = 0;
  // HTMLViewer1: shows an HTML text with a base folder.
  virtual void loadhistoryhtml(const std::string& html, const std::filesystem::path& base) = 0;
  // The address under which the history page names a picture file of its base folder: the
  // file's own address, unless the view serves pictures under addresses of its own.
  virtual std::string historypictureurl(const std::filesystem::path& picture);
  virtual void clickconversation(const std::string& name) = 0;
  virtual void LoadConversationListFromMem() = 0;

  // Sets the folder members from the Documents folder and the program's location and creates
  // the key folder, the data folder and its two sub-folders when absent; tells which exist.
  struct FolderState {
    bool keyfolder = false;
    bool datafolders = false;
  };
  FolderState setupfolders(const std::filesystem::path& documents);

  // ---- tag extractor and text files ---------------------------------------------------
  static bool ExtractXMLBlock(const std::string& text, const std::string& tag, int64_t n,
                              std::string& out);
  // Replaces the file by the library's one rule. durable: the data must survive a crash (synced
  // before it takes the name); false only for files deleted right after use.
  // A folder that is not set or no longer exists fails the write.
  static int64_t writeFileContent(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& text, bool lock, bool durable = true);
  // The system's error of this thread's last failed writeFileContent or syncfolder (-1: none
  // known).
  static int lastwriteerror();
  // Flushes a folder's entries (the names of files placed in it) to the disk: false when the
  // folder does not open or the sync fails, which counts as a failed write.
  static bool syncfolder(const std::filesystem::path& folder);
  static std::string getFileContent(const std::filesystem::path& folder, const std::string& name);
  // A name from outside that may become one path component ("/", "\", NUL, ".", ".." and a
  // leading "." refused).
  static bool issafename(const std::string& name);

  // ---- program bridge -------------------------------------------------------------------
  static std::string generateaespass();
  std::string signprivate(const std::string& text);
  std::string signprivate(const std::string& text, VeskRunState& state);
  // The same with that identity and key password, whatever the record holds (the password is
  // wiped).
  std::string signprivate(const std::string& text, const std::string& identity, std::string password,
                          VeskRunState& state);
  std::string cryptaeclefpub(const std::string& text);
  std::string cryptaeclefpub(const std::string& text, VeskRunState& state);
  std::string aesutil(const std::string& data, const std::string& password, int64_t mode);
  // run: how the program's run ended (none when it was not run).
  std::string aesutil(const std::string& data, const std::string& password, int64_t mode,
                      VeskRunState& state, VeskProcessResult* run = nullptr);
  // The AES program enciphers and deciphers a text of its own: false when it fails on every text.
  bool aesworks();
  // How an AES program run ended: refused only for a refusal of the text itself (wrong key,
  // damaged form); any fault of this machine (no start, a time-out, a signal, a status of a
  // local fault or one the program does not give for a text) is notrun.
  static VeskRunState aesstateof(const VeskProcessResult& result);
  // The exit statuses of each kind, as aesstateof tells them.
  static std::vector<int> aeslocalfaultstatuses();
  static std::vector<int> aesrefusalstatuses();

  // ---- write faults -------------------------------------------------------------------------
  // Where a write went: the data folder ("Documents/Vesk") or the runtime folder of the work
  // files (the AES program's input and output).
  enum class VeskWhere { data, runtime };
  // Notes the outcome of a write that mattered: errnum 0 for a success, else the system's error
  // (-1 when none is known: the folder's state is read to tell it). A fault is logged once, when
  // it begins; a success in its folder or below it ends it (an empty folder: any success). Any
  // thread.
  void notewrite(VeskWhere where, const std::filesystem::path& folder, int errnum);
  // The status line's text for the fault under way ("Disque plein : ..."), "" when none: a
  // write fault first, then the cause noted by notecause.
  std::string writefaulttext();
  // What keeps messages from being stored that is no write fault (a conversation's folder, the
  // AES program's crash), in the status line's words; "" when there is none any more.
  void notecause(const std::string& text);
  // Tells the user once: the log (and standard error) at once, the status line at the core's
  // next tick. Any thread.
  void tell(const std::string& title, const std::string& text);
  // What tell queued for the status line since the last call, oldest first.
  std::vector<std::string> takenotices();
  // The French words for a write's system error, as the status line shows them.
  static std::string writefaultwords(int errnum);

  // ---- preference file ------------------------------------------------------------------
  // Virtual: the main window groups the writes of one poll intake into one. Synced with its
  // folder; a failure is noted (notewrite).
  virtual void SavePreferences();
  // The write itself, at once; false when the file is not on the disk.
  bool writepreferences();
  void LoadPreferences();

  // ---- identities ---------------------------------------------------------------------------
  // The identity chosen in the preferences: the current one's place is kept for its return, and
  // the chosen one starts from its own (the first time: as at a first start; from the empty
  // identity, nobody's, with what the record holds). The preference file is written at once.
  // Whole or not at all: false when the current identity's acknowledgements cannot go aside or
  // the preference file cannot be written; then nothing moved and the user is told (tell).
  bool setidentity(const std::string& identity);
  // What the last refused change told ("Changement d'identité refusé ...").
  std::string fidentityrefusal;
  // Brings the current identity's acknowledgements waiting aside into the queue (start-up).
  void restoreidentityacks();
  // Where an identity's acknowledgements wait while another one is current; empty path for a
  // name that cannot be a folder's.
  std::filesystem::path identityackfolder(const std::string& identity) const;
  // Raises the last sent id of the identity a send was made under (the current one's, or the
  // one kept for it) and saves the preference file when it rose.
  void raisesentid(const std::string& sid, const std::string& identity);

  // ---- keys, key chain, log file --------------------------------------------------------
  void loadavailablekeys();
  bool keyisinavailablekeys(const std::string& identity);
  std::string trytogetsignaturepassword(const std::string& identity);
  void AppendLogFile2(const std::string& text1, const std::string& text2);
  // Appends "date time<TAB>text1<TAB>text2" and a line feed to the file name in Documents.
  void appendlogline(const std::string& filename, const std::string& text1,
                     const std::string& text2);

  // ---- message records ----------------------------------------------------------------
  // The number in decimal, zeros in front until it is longer than width.
  static std::string strndigits(int64_t number, int64_t width);
  // Record file name of a message id: its number in at least nine digits and ".vesk".
  static std::string getveskfilename(const std::string& id);
  // Stores the message of the last accepted send (lastsentmessage) and returns its record.
  std::string savesentmessagetofile();
  // picture: the attached picture's bytes as they were sent (none: no picture). The picture,
  // then the record, each synced, then their folders; only then the last sent id is raised and
  // saved. stored tells whether the record is on the disk.
  std::string savesentmessagetofile(const std::string& sendresult, const std::string& messagesent,
                                    const std::optional<std::string>& picture);
  std::string savesentmessagetofile(const std::string& sendresult, const std::string& messagesent,
                                    const std::optional<std::string>& picture, bool& stored);
  // The same without raising the last sent id (for the send worker's thread): the record and its
  // picture durable in their folder. The record; stored as above. A send accepted without an id
  // (an empty or non-decimal SID) is kept aside whole: stored then tells it is kept there.
  std::string storesentrecord(const std::string& sendresult, const std::string& messagesent,
                              const std::optional<std::string>& picture, bool& stored);
  // The same under the identity the message was sent under (the sender of its record).
  std::string storesentrecord(const std::string& sendresult, const std::string& messagesent,
                              const std::optional<std::string>& picture, bool& stored,
                              const std::string& identity);
  // Stores one message block of a poll reply in its conversation, raising no id. A message whose
  // id is no id is kept aside at once (once: one sent again finds its kept copy); a message that
  // cannot be stored tells why (fault), and what keepaside needs to keep it.
  VeskReceived takereceived(const std::string& block);
  // Keeps a message that could not be stored for a fault of its own (folder, program) in the
  // kept messages' folder, whole and synced: deciphered when only its storing failed, else as
  // it came with the password that deciphers it. True when it is on the disk (received.id then
  // holds its id and the user is told); a fault of the disk is noted.
  bool keepaside(const std::string& block, VeskReceived& received);
  // The kept messages' folder ("" when the data folder is not set), and the file that keeps a
  // message with a decimal id there.
  std::filesystem::path asidefolder() const;
  static std::string asidefilename(const std::string& id);
  // Tries every kept message again: one that can now be stored goes to its conversation (unread
  // when from another user) and leaves the folder, once; one that cannot stays and is told, and a
  // damaged one is told and left. How many were stored. The same as storeaside(readaside(name))
  // for each of asidenames().
  int retryaside();
  // The kept messages' files, in name order (any thread).
  std::vector<std::string> asidenames() const;
  // Reads one and, for a message kept as it came, runs the AES program once on its text: the only
  // step that waits on a program, for a thread other than the main one. Any thread.
  VeskAsideKept readaside(const std::string& name);
  // Stores what readaside read (main thread): the message as stored (its record, conversation,
  // whether it was there already) when it is, else none; what fails is told, once per call.
  std::optional<VeskReceived> storeaside(VeskAsideKept& kept);
  static constexpr const char* kAsideFolderName = "MisDeCote";
  static constexpr size_t kToldLength = 100;

  // Stores one message block of a poll reply (takereceived) and raises the last id; returns its
  // record, and id is the message id once the record is written, else "". An empty record means
  // a fault (takereceived's): the message is not stored and must not be acknowledged, nor any id
  // raised past it, so that the next poll brings it again. A record with an empty id is a
  // message that can never be stored (its id is not decimal): it is kept aside.
  std::string savereceivedmessage(const std::string& block, std::string& id);
  // The same; already tells that the message's record was on the disk (a message sent again): it
  // is left as it is and returned, and id holds the message id.
  std::string savereceivedmessage(const std::string& block, std::string& id, bool& already);
  // The send worker's last send: its reply, its clear message block and the bytes of the
  // attached picture as sent (none: no picture). Window1 reads them from its send worker.
  virtual void lastsentmessage(std::string& sendresult, std::string& messagesent,
                               std::optional<std::string>& picture);

  // ---- a send without an answer ------------------------------------------------------------
  // Keeps it (the picture's bytes as sent, under the name of send.picture) in its identity's
  // folder of the data folder, durable, in place of that identity's kept before (another
  // identity's stays); false when it could not be written (noted).
  bool keepunconfirmedsend(const VeskUnconfirmedSend& send, const std::optional<std::string>& picture);
  // The send kept for identity, if any.
  std::optional<VeskUnconfirmedSend> unconfirmedsend(const std::string& identity);
  void dropunconfirmedsend(const std::string& identity);
  // "EnvoiNonConfirme", and an identity's folder in it (empty for a name that cannot be a folder's).
  std::filesystem::path unconfirmedfolder() const;
  std::filesystem::path unconfirmedfolder(const std::string& identity) const;
  static constexpr const char* kUnconfirmedFolderName = "EnvoiNonConfirme";

  // ---- conversation names and their folders ----------------------------------------------
  // The folder name that keeps a conversation; "" for the empty name, which none keeps. A safe
  // name of at most kFolderNameMax bytes keeps its own; any other gets one beginning with ".".
  static std::string conversationfoldername(const std::string& name);
  // The conversation a folder of the conversations folder keeps; none when it keeps none.
  std::optional<std::string> conversationnameoffolder(const std::filesystem::path& folder);
  // Where the conversation's folder is, whether or not it exists; empty path: it has none.
  std::filesystem::path conversationpath(const std::string& name);
  // The folder of a conversation, made when absent and create is set; empty path when the
  // name has no folder or the folder does not exist (afterwards).
  std::filesystem::path conversationfolder(const std::string& name, bool create);
  static constexpr size_t kFolderNameMax = 255;
  // The 64 lower-case hexadecimal digits of a text's SHA-256.
  static std::string sha256hex(const std::string& text);
  // The file that keeps a long name in its folder (the folder name holds its digest).
  static constexpr const char* kNameFileName = "nom.txt";

  // ---- conversation list and history ----------------------------------------------------
  void loadlisteconversationsfromfolder();
  void addconversationtolist(int64_t index, const std::string& name);
  void loadhistoryfromfolder(const std::string& name);
  void sorthistory();
  void acktohistory(const std::string& text);

  // ---- history page -----------------------------------------------------------------------
  void displayhistoryfrommem();
  std::string convertlignetohtml(const std::string& record);
  static std::string encodeToHTML(const std::string& text);

  // ---- list entries, unread marks, deletion -----------------------------------------------
  void addunread(const std::string& name);
  void resetundread(const std::string& name);
  void updateconversationlistunread(const std::string& name);
  // A header row of search results, known by where the core put it (never by its text): it is
  // never a conversation, never marked, never deleted.
  bool islistheader(int64_t row);
  bool addconversationentryifneeded(const std::string& name);
  void Deleteselectedconversation(bool flag, const std::string& name);
  static std::string getuniquefilename(const std::filesystem::path& folder);

  // ---- members ----------------------------------------------------------------------------
  // Folders (empty path: not set). ftolvenarexefilepath ends with "/".
  std::string ftolvenarexefilepath;
  std::filesystem::path fdocumentsfolder;
  std::filesystem::path fkeyfolder;
  std::filesystem::path fveskfolder;
  std::filesystem::path fconversationfolder;
  std::filesystem::path fackfolder;
  // Private 0700 folder for the AES program's files; made on first use when empty (a locked work
  // folder, see VeskWorkFolder).
  std::filesystem::path ftempfolder;

  std::vector<typconversation> fconversations;
  int64_t fnbconversations = 0;
  // The header rows of listconversations, as the core appended them; forgotten with the rows.
  std::vector<int64_t> flistheaders;
  std::vector<std::string> fhistory;
  std::string flastconversationname;
  bool fprefnotif = true;
  bool fprefrxsound = true;
  bool fprefsendbip = true;
  std::vector<std::string> favailablekeys;

  // Services; replaced in tests.
  std::unique_ptr<VeskClock> fclock;
  std::unique_ptr<VeskKeyChain> fkeychain;
  std::unique_ptr<VeskProcessRunner> frunner;
  // Longest run of one program before it is killed.
  std::chrono::milliseconds fprogramtimeout{std::chrono::seconds(60)};

  static constexpr const char* kPrefFileName = "Vesk.pref";
  static constexpr const char* kKeyChainPrefix = "Vesk2 - signature - ";
  static constexpr const char* kLogFileName = "vesk2.log";
  static constexpr const char* kUnreadFileName = "nbunread.xml";
  static constexpr const char* kUndecryptable = "##Message ind\xC3\xA9" "cryptable !##";

 protected:
  // Runs one program of the tools folder; secrets go in env.
  VeskProcessResult runtool(const std::string& toolname, const std::vector<std::string>& args,
                            const VeskEnvironment& env);
  std::filesystem::path privatetempfolder();
  // A work folder of aesutil inside the private folder, for one call at a time: made once and
  // reused (making and removing a folder at every call costs more than the call). Given back
  // empty by giveworkfolder; one that could not be emptied is not used again.
  std::filesystem::path takeworkfolder();
  void giveworkfolder(const std::filesystem::path& folder, bool empty);
  // Raises the last received (fromother) or last sent id to a stored message's id, and saves the
  // preference file when it rose; a text that is no id raises nothing.
  void raiselastid(const std::string& mid, bool fromother);
  // The kept send of a folder, as written there.
  std::optional<VeskUnconfirmedSend> readunconfirmed(const std::filesystem::path& folder);
  // The send an earlier version kept in "EnvoiNonConfirme" itself, when it is identity's.
  void dropearlierunconfirmed(const std::string& identity);
  // Moves the acknowledgement files of from into to (made 0700 when absent, with the folders up to
  // the data folder), both synced. 0 when every one moved and all is synced; else the system's
  // error, and, with whole, those moved go back to from (a file is never removed).
  int moveacks(const std::filesystem::path& from, const std::filesystem::path& to, bool whole);
  // An identity change refused for cause (in the status line's words): told once, and logged.
  void refuseidentity(const std::string& identity, const std::string& cause);

 private:
  std::mutex ftempmutex;
  std::unique_ptr<VeskWorkFolder> fownworkfolder;
  std::vector<std::filesystem::path> ffreeworkfolders;  // ready for a call
  std::vector<std::filesystem::path> fworkfolders;      // every one made, removed at the end
  std::mutex ffaultmutex;
  struct Fault {
    int errnum = 0;  // 0: none under way
    std::filesystem::path folder;
  };
  Fault ffaults[2];  // by VeskWhere
  std::string fcause;                 // notecause's text
  std::vector<std::string> fnotices;  // tell's texts not yet shown
  // Writes a kept message's file into the kept messages' folder, synced with the folder, and
  // tells the user once by sender and time. False (noted) when it could not be written.
  bool writeaside(const std::string& name, const std::string& content, const std::string& sender,
                  const std::string& at);
  // The folder a conversation would have is taken by something it cannot use: a file, or a
  // name file that names another conversation.
  bool conversationunusable(const std::string& name);
  // A kept record, with its picture, into its conversation (synced, names too), unless a whole
  // record of it is there already; what became of it, as takereceived tells it.
  VeskReceived restorerecord(const std::string& record, const std::optional<std::string>& picture);
  // takereceived with the password the block's texts are enciphered under; fromaside: the block
  // is a kept message's, whose kept copy is no reason to leave it there.
  // given: the AES program's run on the block's text, made beforehand (none: made here).
  VeskReceived takereceived(const std::string& block, const std::string& password, bool fromaside,
                            const VeskDeciphered* given = nullptr);
  // The AES program's run on the text of a message block, as takereceived makes it.
  VeskDeciphered decipherblock(const std::string& block, const std::string& password);
  // Writes a record and its picture (first: a record on the disk has its picture beside it)
  // into a conversation's folder, each synced, with syncfolders their names too. False (noted)
  // when a write failed.
  bool writerecord(const std::filesystem::path& folder, const std::string& id, const std::string& record,
                   const std::string& picturename, const std::optional<std::string>& picture, bool syncfolders);
  // The size of the AES program's input when its run failed for want of room or of a writable
  // folder: a run at least as large ends the runtime folder's fault (a small one may still fit a
  // folder that a message's text does not).
  std::atomic<size_t> faesfaultsize{0};
};
