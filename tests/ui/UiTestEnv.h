// A private display (Xvfb) and a private D-Bus session bus for the Qt tests and the client's
// benchmark, with the variables Qt needs set before the application object is made.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class UiTestEnv {
 public:
  UiTestEnv();
  ~UiTestEnv();
  UiTestEnv(const UiTestEnv&) = delete;
  UiTestEnv& operator=(const UiTestEnv&) = delete;

  bool ok() const { return ferror.empty(); }
  const std::string& error() const { return ferror; }
  const std::string& busaddress() const { return fbus; }
  const std::string& home() const { return fhome; }

 private:
  // Starts program with args; the program writes one line to the descriptor it is given
  // (its argument "@FD" is replaced by the descriptor's number); returns that line.
  pid_t startwithline(std::vector<std::string> args, std::string& line);

  std::string ferror;
  std::string fhome;
  std::string fbus;
  pid_t fxvfb = -1;
  pid_t fdbus = -1;
};
