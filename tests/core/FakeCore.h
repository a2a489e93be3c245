// The main window's core with every window service faked: controls as a table, the list as
// rows of three cells, and a record of what the window was asked to do.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Window1Core.h"

class FakeCore : public Window1Core {
 public:
  struct Control {
    std::string text;
    bool enabled = true;
    bool visible = true;
    uint32_t colour = 0xFFFFFF;
    int redraws = 0;
  };
  struct Alert {
    std::string title, text, link;
    int64_t mode;
  };

  std::map<VeskControl, Control> controls;
  std::vector<std::array<std::string, 3>> rows;
  std::vector<bool> selected;
  std::string html;
  std::filesystem::path htmlbase;
  int htmlloads = 0;
  int beeps = 0;
  std::vector<int64_t> sounds;
  std::vector<std::string> notifications;
  std::vector<std::string> messageboxes;
  std::vector<Alert> alerts;
  int64_t alertanswer = 1;
  std::vector<bool> prefwindows;  // one entry per opening: its start-up flag
  // What the preferences window does while it is open (the user's part); default: closes.
  std::function<void(bool duringinit)> onprefwindow;
  int addressbooks = 0;
  std::function<void()> onaddressbook;
  int quitrequests = 0;
  bool activated = false;
  double clock = 1000000.0;  // nowseconds()
  std::filesystem::path documents;
  std::string device = "02:00:00:00:00:01";
  std::string host = "poste-test";
  int waits = 0;
  // toolsfolder(): the components folder the start-up takes ("" = the program's own).
  std::string tools;
  // Runs at every keepalive() (what the window may do meanwhile, such as a timer firing).
  std::function<void()> onkeepalive;
  int keepalives = 0;

  // A poll reply is taken in whole by one tick unless a test sets smaller slices.
  FakeCore() {
    fintakeslice = 1 << 30;
    fintakebudget = std::chrono::hours(1);
  }
  // intakepending() calls: the window asked for the next slice of a poll reply.
  int intakerequests = 0;
  void intakepending() override { ++intakerequests; }

  Control& control(VeskControl c) { return controls[c]; }

  std::string controltext(VeskControl c) override { return controls[c].text; }
  void setcontroltext(VeskControl c, const std::string& text) override { controls[c].text = text; }
  void setcontrolenabled(VeskControl c, bool enabled) override { controls[c].enabled = enabled; }
  void setcontrolvisible(VeskControl c, bool visible) override { controls[c].visible = visible; }
  void setcontrolcolour(VeskControl c, uint32_t rgb) override { controls[c].colour = rgb; }
  void redrawcontrol(VeskControl c) override { ++controls[c].redraws; }

  int64_t listrowcount() override { return static_cast<int64_t>(rows.size()); }
  std::string listcell(int64_t row, int64_t column) override {
    if (row < 0 || row >= listrowcount() || column < 0 || column > 2) return "";
    return rows[row][column];
  }
  void setlistcell(int64_t row, int64_t column, const std::string& text) override {
    if (row < 0 || row >= listrowcount() || column < 0 || column > 2) return;
    rows[row][column] = text;
  }
  bool listrowselected(int64_t row) override {
    return row >= 0 && row < static_cast<int64_t>(selected.size()) && selected[row];
  }
  void listdeleteallrows() override {
    rows.clear();
    selected.clear();
  }
  void listaddrow() override {
    rows.push_back({"", "", ""});
    selected.push_back(false);
  }
  void listselectrow(int64_t row) override {
    for (size_t i = 0; i < selected.size(); ++i) selected[i] = static_cast<int64_t>(i) == row;
  }

  int64_t myalert(const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link) override {
    alerts.push_back({title, text, link, mode});
    return alertanswer;
  }
  void loadhistoryhtml(const std::string& text, const std::filesystem::path& base) override {
    html = text;
    htmlbase = base;
    ++htmlloads;
  }
  void beep() override { ++beeps; }
  void soundgen(int64_t kind) override { sounds.push_back(kind); }
  bool appactivated() override { return activated; }
  void shownotification(const std::string& text) override { notifications.push_back(text); }
  void messagebox(const std::string& text) override { messageboxes.push_back(text); }
  void showprefwindow(bool duringinit) override {
    prefwindows.push_back(duringinit);
    if (onprefwindow) onprefwindow(duringinit);
  }
  void showaddressbook() override {
    ++addressbooks;
    if (onaddressbook) onaddressbook();
  }
  void requestquit() override { ++quitrequests; }
  // Runs once, at the next mainwait before it waits: what the window does meanwhile (its close).
  std::function<void()> duringwait;
  void mainwait(const std::function<bool()>& done) override {
    ++waits;
    if (duringwait) {
      const std::function<void()> act = std::move(duringwait);
      duringwait = nullptr;
      act();
    }
    Window1Core::mainwait(done);
  }
  double nowseconds() override { return clock; }
  std::filesystem::path documentsfolder() override { return documents; }
  std::string deviceid() override { return device; }
  std::string hostname() override { return host; }
  std::string toolsfolder() override { return tools.empty() ? Window1Core::toolsfolder() : tools; }
  void keepalive() override {
    ++keepalives;
    if (onkeepalive) onkeepalive();
  }

  // Selects the first row showing name, as a click would.
  bool selectname(const std::string& name) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i][1] == name) {
        listselectrow(static_cast<int64_t>(i));
        return true;
      }
    }
    return false;
  }
};

// A message an earlier run kept aside deciphered ("MisDeCote/000001001.xml", from bob to alice):
// the record a start stores from it.
inline std::string keepdecipheredaside(const std::filesystem::path& aside) {
  std::filesystem::create_directories(aside);
  const std::string record =
      "<ID>1001</ID><SR>0</SR><F>bob</F><G></G><D>alice</D><DA>U2FsdXQ=</DA><AT>2026-01-01 10:00:00</AT>";
  Window1Store::writeFileContent(aside, "000001001.xml", "<REC>" + record + "</REC>", false);
  return record;
}
