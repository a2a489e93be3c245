// Small services the store needs from the platform, each replaceable in tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Overwrites a text that held a secret, then empties it.
void VeskWipe(std::string& text);

// Fills out with bytes of the library's secure generator (TolRandomBytes, one per process);
// 0 on success, -1 on failure.
int VeskRandomBytes(unsigned char* out, size_t len);

// Local date and time.
class VeskClock {
 public:
  virtual ~VeskClock() = default;
  virtual std::tm localnow() = 0;
};

class VeskSystemClock : public VeskClock {
 public:
  std::tm localnow() override;
};

// Password items of the user's key chain, found by service name.
class VeskKeyChain {
 public:
  virtual ~VeskKeyChain() = default;
  // True and the password when an item with that service name exists.
  virtual bool findpassword(const std::string& service, std::string& password) = 0;
  // Adds or replaces the item; true on success.
  virtual bool storepassword(const std::string& service, const std::string& label,
                             const std::string& description, const std::string& password) = 0;
  // Removes the item; true when one was removed.
  virtual bool removepassword(const std::string& service) = 0;
};

// The desktop's secret service (libsecret), items keyed by their service name.
class VeskSecretKeyChain : public VeskKeyChain {
 public:
  bool findpassword(const std::string& service, std::string& password) override;
  bool storepassword(const std::string& service, const std::string& label,
                     const std::string& description, const std::string& password) override;
  bool removepassword(const std::string& service) override;
};

// Outcome of one child-process run.
struct VeskProcessResult {
  bool started = false;   // the program was started
  bool exited = false;    // it ended by a normal exit (not a signal, not killed for time)
  bool timedout = false;  // killed because it ran past the time limit
  int status = -1;        // exit status when exited
  int signal = 0;         // the signal that ended it, when one did (not the time limit's)
  bool overflowed = false;  // killed for writing more than the runner reads (kMaxOutput)
  bool stopped = false;     // ended, or never started, because the runner was ended (a quit)
  std::string out;        // whole standard output (empty when killed for time, output or a quit)
  bool succeeded() const { return started && exited && !timedout && status == 0; }
};

using VeskEnvironment = std::vector<std::pair<std::string, std::string>>;

// Runs a program from an argument list, synchronously, without a shell.
class VeskProcessRunner {
 public:
  virtual ~VeskProcessRunner() = default;
  // program: path of the file to run; args: argv[1..]; env: variables added to
  // (or replacing those of) the client's environment.
  virtual VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                                const VeskEnvironment& env, std::chrono::milliseconds timeout) = 0;
  // Ends every program under way (a run then returns at once, stopped) and starts none until
  // resume: the client quits whatever a program does. Any thread.
  virtual void endall() {}
  virtual void resume() {}
};

// The client's environment (less any TOLVENAR_* variable) is taken once, when the runner is made:
// the client does not change it afterwards. Safe to use from several threads at once.
// A program that writes more than kMaxOutput bytes is ended and its run fails (overflowed), with
// a line on standard error. Every program leads a process group of its own, which a time-out, an
// output past the bound and endall end whole.
class VeskPosixProcessRunner : public VeskProcessRunner {
 public:
  // The most a program may write. The largest legitimate outputs: tolvenarsign's result area
  // (16 KiB), tolvenaraes in text mode on its largest input (8,191 bytes: some 11 KiB; the
  // client runs it in file mode, where it writes at most its status line), tolvenaraescryptpub's
  // element (5,000 bytes), veskimage's size line. 1 MiB leaves room for any of them.
  static constexpr size_t kMaxOutput = size_t{1} << 20;

  VeskPosixProcessRunner();
  VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                        const VeskEnvironment& env, std::chrono::milliseconds timeout) override;
  void endall() override;
  // Also forgets a quit signal.
  void resume() override;
  // From a quit signal's handler (async-signal-safe): every runner ends the programs under way
  // within a quarter of a second and starts none, though the thread that waits on one is the main
  // thread, which sees the signal only once the wait is over.
  static void quitsignalled() noexcept;

 private:
  std::vector<std::string> finherited;
  std::mutex fmutex;
  bool fended = false;
  // The programs under way (each its process group's leader) and whether endall killed them.
  std::map<pid_t, bool> frunning;
};

// The user's Documents folder (XDG), created when absent; empty path when there is none.
std::filesystem::path VeskDocumentsFolder();
// The tools folder "VeskComposants" next to the running program file, followed by "/".
std::string VeskToolsFolderPath();

// ---- the client's private work folders and its data folders' modes -----------------------------

// Where the client's work folders live: $XDG_RUNTIME_DIR when it names a folder of this user (a
// memory file system emptied at log-out), else $TMPDIR, else /tmp.
std::filesystem::path VeskWorkBase();

// A private 0700 work folder "vesk-" kind "XXXXXX" in a base folder. While the object lives the
// folder is locked (flock on the folder itself, released by the system however the process
// ends), which tells a later start that it belongs to a running client. The destructor removes
// the folder and all it holds.
class VeskWorkFolder {
 public:
  // kind: "" for the store's folder, "sons-" for the sounds', "images-" for the pictures' copies.
  explicit VeskWorkFolder(const std::string& kind, const std::filesystem::path& base = VeskWorkBase());
  ~VeskWorkFolder();
  VeskWorkFolder(const VeskWorkFolder&) = delete;
  VeskWorkFolder& operator=(const VeskWorkFolder&) = delete;
  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return fpath; }

 private:
  std::filesystem::path fpath;
  int flockfd = -1;
};

// True for the names the client gives its work folders: "vesk-", then "sons-", "images-",
// "historique-" or nothing, then six letters or digits.
bool VeskIsWorkFolderName(const std::string& name);

// Removes from base the work folders that earlier runs of the client left (a crash, a kill):
// folders (not links) with a work folder's name, owned by this user, that no running client
// holds locked. Returns how many were removed.
int VeskRemoveLeftoverWorkFolders(const std::filesystem::path& base = VeskWorkBase());

// One client per data folder: an open-file-description record lock (fcntl F_OFD_SETLK) on the
// regular file kVeskLockFileName in the folder (made 0600 when absent), which NFS (v3 through its
// lock manager, v4 itself) and SMB carry to the file server, so two workstations sharing a
// network home folder see each other's. Held while the descriptor is open and released however
// the process ends, so a killed client never blocks the next start. Returns the descriptor
// (close-on-exec), or -1 with errno EWOULDBLOCK when another client holds the lock, else why
// it could not be taken (ENOLCK, a file that does not open, ...).
int VeskLockDataFolder(const std::filesystem::path& folder);
inline constexpr const char* kVeskLockFileName = "Vesk.lock";

// True for the names of the temporary files of the atomic writes (TolReplacingFile):
// ".vesktmp-" then six letters or digits (a hidden stand-in) or twelve hexadecimal digits (a
// name given before the rename over the target).
bool VeskIsReplacementLeftoverName(const std::string& name);

// Removes what interrupted atomic writes left in the data folder: regular files with such names,
// owned by this user, in folder and its sub-folders (links are not followed). Only while the
// data folder's lock is held. Returns how many were removed.
int VeskRemoveReplacementLeftovers(const std::filesystem::path& folder);

// Makes one folder 0700 when nothing has its name; true when it is a folder afterwards.
bool VeskMakePrivateFolder(const std::filesystem::path& folder);

// Takes group and others' rights away from folder and everything in it that this user owns
// (folders 0700 at most, files 0600 at most); links are not followed.
void VeskNarrowModes(const std::filesystem::path& folder);
