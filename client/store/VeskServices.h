// Small services the store needs from the platform, each replaceable in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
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
  std::string out;        // whole standard output (empty when killed for time)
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
};

// The client's environment (less any TOLVENAR_* variable) is taken once, when the runner is made:
// the client does not change it afterwards. Safe to use from several threads at once.
class VeskPosixProcessRunner : public VeskProcessRunner {
 public:
  VeskPosixProcessRunner();
  VeskProcessResult run(const std::string& program, const std::vector<std::string>& args,
                        const VeskEnvironment& env, std::chrono::milliseconds timeout) override;

 private:
  std::vector<std::string> finherited;
};

// The user's Documents folder (XDG), created when absent; empty path when there is none.
std::filesystem::path VeskDocumentsFolder();
// The tools folder "VeskComposants" next to the running program file, followed by "/".
std::string VeskToolsFolderPath();
