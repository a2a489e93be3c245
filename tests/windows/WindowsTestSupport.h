// What the window tests share: a core with private folders and the real programs, a fixed
// clock, an in-memory key chain, a catcher of the links handed to the default browser, and
// waiting for Qt.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "FakeCore.h"

// A private folder (0700) removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return fpath; }

 private:
  std::filesystem::path fpath;
};

class FixedClock : public VeskClock {
 public:
  explicit FixedClock(const std::tm& t) : ft(t) {}
  std::tm localnow() override { return ft; }
  std::tm ft;
};

// year, month 1-12, day, hours, minutes, seconds.
std::tm localtm(int year, int month, int day, int hour, int minute, int second);

// Key-chain items in memory; with fail set, every call fails as a locked or absent chain does.
class MemoryKeyChain : public VeskKeyChain {
 public:
  struct Item {
    std::string label, description, password;
  };
  std::map<std::string, Item> items;
  std::vector<std::string> calls;  // "find service", "remove service", "store service"
  bool fail = false;

  bool findpassword(const std::string& service, std::string& password) override;
  bool storepassword(const std::string& service, const std::string& label,
                     const std::string& description, const std::string& password) override;
  bool removepassword(const std::string& service) override;
};

// The main window's core with its folders in a private temporary folder and a tools folder
// holding the real tolvenarsign and tolvenaraes.
class WindowsCore : public FakeCore {
 public:
  WindowsCore();
  // The test signature key under identity's key-file name of this year.
  void installkey(const std::string& identity);
  void setrecord(const std::string& identity, const std::string& keypassword);
  std::string recordidentity();
  std::string recordpassword();

  TempFolder root;
};

// The key password of the test signature key, in its stored form.
std::string testkeypassword();
// A fixture file made by the build.
std::string fixture(const std::string& name);

// Catches every URL handed to the default browser for the http, https, file and javascript
// schemes while it lives, so that nothing leaves the test.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  LinkCatcher();
  ~LinkCatcher() override;
  QStringList urls;

 public slots:
  void open(const QUrl& url);
};

// Readable QString values in test messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Runs the event loop until done() holds or ms milliseconds have passed; done()'s value. The
// default is long enough for a window on a busy machine.
bool waitfor(const std::function<bool()>& done, int ms = 60000);
// Long enough for the web engine on a busy machine.
inline constexpr int kWebWait = 120000;
