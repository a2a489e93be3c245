// Test doubles for what the windows and the platform provide to the store.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Window1Store.h"

// A fresh folder removed with its content at the end of the test.
class TempDir {
 public:
  // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
  // pattern. If it fails, fpath stays empty.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesktest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) fpath = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failure through ec instead of throwing, which would end the
    // program if it left a destructor.
    std::filesystem::remove_all(fpath, ec);
  }
  const std::filesystem::path& path() const { return fpath; }

 private:
  std::filesystem::path fpath;
};

// Time stands still until a test changes when. The constructor takes calendar values and converts
// them to what tm expects: 2026, 12 becomes tm_year 126 and tm_mon 11. Weekday and day of the year
// are not worked out and stay 0.
class FakeClock : public VeskClock {
 public:
  std::tm when{};
  FakeClock(int year, int month = 6, int day = 15, int hour = 10, int minute = 20, int second = 30) {
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
  }
  std::tm localnow() override { return when; }
};

// Passwords are keyed by service alone; the two middle arguments of storepassword are ignored. A
// later store for the same service replaces the earlier one.
class FakeKeyChain : public VeskKeyChain {
 public:
  std::map<std::string, std::string> items;
  std::vector<std::string> lookups;
  bool failing = false;
  bool findpassword(const std::string& service, std::string& password) override {
    // Recorded before the failure test, so refused lookups are counted too. password is left
    // untouched unless an item is found.
    lookups.push_back(service);
    if (failing) return false;
    auto it = items.find(service);
    if (it == items.end()) return false;
    password = it->second;
    return true;
  }
  bool storepassword(const std::string& service, const std::string&, const std::string&,
                     const std::string& password) override {
    items[service] = password;
    return true;
  }
  bool removepassword(const std::string& service) override { return items.erase(service) > 0; }
};

// The main window as the store sees it: list rows of three cells, recorded calls.
class FakeWindow : public Window1Store {
 public:
  struct Alert {
    std::string title, text, link;
    int64_t mode;
  };
  std::vector<std::array<std::string, 3>> rows;
  // Parallel to rows by index, but checked against its own size, so a test may fill rows alone and
  // have them read as not selected.
  std::vector<bool> selected;
  std::vector<Alert> alerts;
  // What myalert returns to the store; set it beforehand to play another choice of the user.
  int64_t alertanswer = 1;
  std::string html;
  std::filesystem::path htmlbase;
  int htmlloads = 0;
  std::vector<std::string> clicks;
  int listreloads = 0;

  int64_t myalert(const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link) override {
    // Alert keeps its three strings together, so link comes before mode here, unlike in the
    // parameters.
    alerts.push_back({title, text, link, mode});
    return alertanswer;
  }
  int64_t listrowcount() override { return static_cast<int64_t>(rows.size()); }
  std::string listcell(int64_t row, int64_t column) override {
    // Cells outside the list read as empty, and writes to them are dropped, so a wrong index from
    // the store does not crash the test.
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
  void loadhistoryhtml(const std::string& text, const std::filesystem::path& base) override {
    html = text;
    htmlbase = base;
    ++htmlloads;
  }
  void clickconversation(const std::string& name) override {
    clicks.push_back(name);
    flastconversationname = name;
  }
  // Rebuilds the rows from the store's conversations, with the name in the middle cell, and loses
  // any selection. The loop is bounded by both the stored count and the real vector size, so a
  // count that is too high cannot read past the end.
  void LoadConversationListFromMem() override {
    ++listreloads;
    rows.clear();
    selected.clear();
    for (int64_t i = 0; i < fnbconversations && i < static_cast<int64_t>(fconversations.size()); ++i) {
      rows.push_back({"", std::string(fconversations[i].name), "X"});
      selected.push_back(false);
    }
  }
};
