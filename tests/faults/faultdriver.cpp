// The client's core without a window, for the fault suite: the real start-up, ticks, store and
// link, with the window services stubbed. What the user would see goes into an event file, one
// line each ("status TEXT", "cleared TEXT", ...), written at once so that a SIGKILL loses none.
//
// Environment (the key password in the environment, never on the command line):
//   VESK_FAULT_DOCUMENTS   the Documents folder
//   VESK_FAULT_COMPONENTS  the "VeskComposants" folder, followed by "/"
//   VESK_FAULT_EVENTS      the event file (appended to)
//   VESK_FAULT_IDENTITY    the identity chosen in the preferences window at a first start
//   VESK_FAULT_PASSWORD    the key's password, as the key chain holds it
//   VESK_FAULT_POLLMS      milliseconds between polls (500)
//   VESK_FAULT_WAIT        when set, waits for a line on standard input once the start-up is done
//   VESK_FAULT_SENDS       how many messages to send, one after the other (0)
//   VESK_FAULT_DEST        the conversation they go to (it must be in the list)
//   VESK_FAULT_TAG         the texts are "TAG-1", "TAG-2", ...
//   VESK_FAULT_PICTURE     a JPEG file attached to every third message
// SIGTERM closes the window as a log-out does; SIGKILL is the suite's.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Window1Core.h"
#include "threadsend.h"

namespace {

std::atomic<bool> terminated{false};

std::string env(const char* name, const std::string& otherwise = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

class EnvKeyChain : public VeskKeyChain {
 public:
  explicit EnvKeyChain(std::string password) : fpassword(std::move(password)) {}
  bool findpassword(const std::string&, std::string& password) override {
    password = fpassword;
    return !password.empty();
  }
  bool storepassword(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {
    return true;
  }
  bool removepassword(const std::string&) override { return true; }

 private:
  std::string fpassword;
};

class DriverCore : public Window1Core {
 public:
  explicit DriverCore(int events) : fevents(events) {}

  void event(const std::string& kind, const std::string& text) {
    std::string line = kind + " " + text;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    line += '\n';
    // One write per line: the line is whole in the file or absent.
    if (::write(fevents, line.data(), line.size()) < 0) std::perror("event");
  }

  std::string controltext(VeskControl c) override { return fcontrols[c]; }
  void setcontroltext(VeskControl c, const std::string& text) override {
    std::string& now = fcontrols[c];
    if (c == VeskControl::status && text != now) event("status", text);
    if (c == VeskControl::messagetosend && text.empty() && !now.empty()) event("cleared", now);
    if (c == VeskControl::errorfield && !text.empty()) event("error", text);
    now = text;
  }
  void setcontrolenabled(VeskControl, bool) override {}
  void setcontrolvisible(VeskControl, bool) override {}
  void setcontrolcolour(VeskControl, uint32_t) override {}
  void redrawcontrol(VeskControl) override {}

  int64_t listrowcount() override { return static_cast<int64_t>(frows.size()); }
  std::string listcell(int64_t row, int64_t column) override {
    if (row < 0 || row >= listrowcount() || column < 0 || column > 2) return "";
    return frows[row][column];
  }
  void setlistcell(int64_t row, int64_t column, const std::string& text) override {
    if (row < 0 || row >= listrowcount() || column < 0 || column > 2) return;
    frows[row][column] = text;
  }
  bool listrowselected(int64_t row) override { return row == fselected; }
  void listdeleteallrows() override {
    frows.clear();
    fselected = -1;
  }
  void listaddrow() override { frows.push_back({"", "", ""}); }
  void listselectrow(int64_t row) override { fselected = row; }

  int64_t myalert(const std::string& title, const std::string& text, int64_t,
                  const std::string&) override {
    event("alert", title + " | " + text);
    return 1;
  }
  void loadhistoryhtml(const std::string&, const std::filesystem::path&) override {}
  void beep() override {}
  void soundgen(int64_t) override {}
  bool appactivated() override { return false; }
  void shownotification(const std::string& text) override { event("notification", text); }
  void messagebox(const std::string& text) override { event("messagebox", text); }
  void showprefwindow(bool) override {
    // The user chooses the identity and types the key's password.
    const IdentityChoice choice = chooseidentity(env("VESK_FAULT_IDENTITY"), env("VESK_FAULT_PASSWORD"));
    if (choice != IdentityChoice::accepted) event("preferences", choice == IdentityChoice::refused ? "refused" : "wrong");
  }
  void showaddressbook() override {}
  void requestquit() override { fquit = true; }
  std::filesystem::path documentsfolder() override { return env("VESK_FAULT_DOCUMENTS"); }
  std::string deviceid() override { return "02:00:00:00:00:5a"; }
  std::string hostname() override { return "poste-pannes"; }
  std::string toolsfolder() override { return env("VESK_FAULT_COMPONENTS"); }
  void intakepending() override { fintakeasked = true; }

  bool connected() {
    semholder hold(*this);
    return fsemaphore->fconnected;
  }

  std::map<VeskControl, std::string> fcontrols;
  std::vector<std::array<std::string, 3>> frows;
  int64_t fselected = -1;
  bool fquit = false;
  bool fintakeasked = false;

 private:
  int fevents;
};

}  // namespace

int main() {
  const int events = ::open(env("VESK_FAULT_EVENTS", "/dev/null").c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (events < 0) {
    std::perror("VESK_FAULT_EVENTS");
    return 2;
  }
  std::signal(SIGTERM, [](int) { terminated = true; });
  std::signal(SIGPIPE, SIG_IGN);

  const auto pollevery = std::chrono::milliseconds(std::stoi(env("VESK_FAULT_POLLMS", "500")));
  const int sends = std::stoi(env("VESK_FAULT_SENDS", "0"));
  const std::string dest = env("VESK_FAULT_DEST");
  const std::string tag = env("VESK_FAULT_TAG", "envoi");
  const std::string picture = env("VESK_FAULT_PICTURE");

  DriverCore w(events);
  w.fkeychain = std::make_unique<EnvKeyChain>(env("VESK_FAULT_PASSWORD"));
  w.frequesttimeout = std::chrono::seconds(10);
  w.facktimeout = std::chrono::seconds(5);

  // As the program does before its window: what a killed run left behind.
  VeskRemoveLeftoverWorkFolders();
  int status = 0;
  if (!w.Event_Open(status)) {
    w.event("exit", std::to_string(status));
    return status;
  }
  w.event("opened", "");
  if (!env("VESK_FAULT_WAIT").empty()) {
    std::string line;
    std::getline(std::cin, line);
  }

  using clock = std::chrono::steady_clock;
  auto nextvie = clock::now();
  auto nextcheck = clock::now() + pollevery;
  int started = 0;
  bool closing = false;
  auto nextpress = clock::now();
  while (!w.fquit) {
    const auto now = clock::now();
    if (terminated && !closing) {
      closing = true;
      w.event("closing", "");
      w.Event_Close();
      continue;
    }
    if (now >= nextvie) {
      w.vie();
      nextvie = now + std::chrono::milliseconds(100);
      // The next message once the previous one is answered and gone from the composer.
      if (!closing && started < sends && w.connected() && w.controltext(VeskControl::messagetosend).empty() &&
          !w.fthreadsend->isbusy() && w.fthreadsend->fsendetape.load() != 10) {
        if (w.getcurrentconversation() != dest) {
          w.selectconversation(dest);
          w.clickconversation(dest);
        }
        if (w.getcurrentconversation() == dest) {
          ++started;
          const std::string text = tag + "-" + std::to_string(started);
          w.setcontroltext(VeskControl::messagetosend, text);
          if (!picture.empty() && started % 3 == 0) w.setcurrentpj(picture);
          w.PushButtonSend_Action();
          w.event(w.fthreadsend->isbusy() ? "sending" : "notsent", text);
          nextpress = now + std::chrono::seconds(2);
        }
      } else if (!closing && w.connected() && !w.controltext(VeskControl::messagetosend).empty() &&
                 !w.fthreadsend->isbusy() && w.fthreadsend->fsendetape.load() != 10 && now >= nextpress) {
        // A message left in the composer: the user presses Send again a moment later.
        const std::string text = w.controltext(VeskControl::messagetosend);
        w.PushButtonSend_Action();
        w.event(w.fthreadsend->isbusy() ? "sending" : "notsent", text);
        nextpress = now + std::chrono::seconds(2);
      }
    }
    if (now >= nextcheck) {
      w.event("poll", "");
      w.viecheck();
      nextcheck = now + pollevery;
    }
    if (w.fintakeasked) {
      w.fintakeasked = false;
      w.vieintake();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  w.stopworkers();
  w.event("exit", "0");
  return 0;
}
