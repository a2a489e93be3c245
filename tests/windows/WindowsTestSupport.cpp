/*
 * Builds the surroundings a window test runs in: a temporary folder tree laid out as the core's
 * folders, key-chain items held in a map, and a receiver for links meant for the browser.
 * WindowsCore creates its tree under its own TempFolder, so the paths it hands to the core last as
 * long as that object does.
 */
#include "WindowsTestSupport.h"

#include <QDesktopServices>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

TempFolder::TempFolder() {
  // mkdtemp writes the final name over the X's, hence the modifiable string and the copy into
  // fpath afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-windows-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  fpath = pattern;
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(fpath, ec);
}

std::tm localtm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // struct tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

bool MemoryKeyChain::findpassword(const std::string& service, std::string& password) {
  // Recorded before the fail check, so refused calls appear in the list too.
  calls.push_back("find " + service);
  if (fail) return false;
  auto it = items.find(service);
  if (it == items.end()) return false;
  password = it->second.password;
  return true;
}

bool MemoryKeyChain::storepassword(const std::string& service, const std::string& label,
                                   const std::string& description, const std::string& password) {
  calls.push_back("store " + service);
  if (fail) return false;
  items[service] = {label, description, password};
  return true;
}

bool MemoryKeyChain::removepassword(const std::string& service) {
  calls.push_back("remove " + service);
  if (fail) return false;
  return items.erase(service) > 0;
}

std::string fixture(const std::string& name) { return std::string(WINDOWS_FIXTURES) + name; }

std::string testkeypassword() { return WINDOWS_KEY_PASSWORD; }

WindowsCore::WindowsCore() {
  namespace fs = std::filesystem;
  fs::permissions(root.path(), fs::perms::owner_all, fs::perm_options::replace);
  fkeyfolder = root.path() / "TOLVENAR2" / "Clefs2";
  fveskfolder = root.path() / "Vesk";
  fconversationfolder = fveskfolder / "Conversations";
  fackfolder = fveskfolder / "TmpAck";
  fs::create_directories(fkeyfolder);
  fs::create_directories(fconversationfolder);
  fs::create_directories(fackfolder);
  const fs::path tools = root.path() / "VeskComposants";
  fs::create_directories(tools);
  // Links rather than copies: removing the temporary tree deletes the links and leaves the
  // programs they point to.
  fs::create_symlink(TOLVENARSIGN_PATH, tools / "tolvenarsign");
  fs::create_symlink(TOLVENARAES_PATH, tools / "tolvenaraes");
  ftolvenarexefilepath = tools.string() + "/";
  documents = root.path();
  fdocumentsfolder = root.path();
}

void WindowsCore::installkey(const std::string& identity) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // tm_year goes in as it is, so in 2025 the name ends in ".z.125.key".
  const std::string name = identity + ".z." + std::to_string(t.tm_year) + ".key";
  std::filesystem::copy_file(fixture("sign.key"), fkeyfolder / name);
}

void WindowsCore::setrecord(const std::string& identity, const std::string& keypassword) {
  // Both fields change under one hold, so recordidentity and recordpassword can't read between the
  // two writes.
  semholder hold(*this);
  fsemaphore->ftolmail = identity;
  fsemaphore->fcertpassword = keypassword;
}

std::string WindowsCore::recordidentity() {
  semholder hold(*this);
  // The returned copy is made before hold is destroyed, so the read is still covered.
  return fsemaphore->ftolmail;
}

std::string WindowsCore::recordpassword() {
  semholder hold(*this);
  return fsemaphore->fcertpassword;
}

LinkCatcher::LinkCatcher() {
  for (const char* scheme : {"http", "https", "file", "javascript", "ftp"}) {
    // Qt calls the handler by its name, so open has to remain a slot.
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
}

LinkCatcher::~LinkCatcher() {
  // Has to match the constructor's list, or a scheme would stay routed here after the test.
  for (const char* scheme : {"http", "https", "file", "javascript", "ftp"}) {
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
}

void LinkCatcher::open(const QUrl& url) { urls.append(url.toString(QUrl::FullyEncoded)); }

bool waitfor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }
