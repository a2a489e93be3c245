#include "Window1Store.h"

#include <sys/stat.h>
#include <unistd.h>

Window1Store::Window1Store()
    : fclock(std::make_unique<VeskSystemClock>()),
      fkeychain(std::make_unique<VeskSecretKeyChain>()),
      frunner(std::make_unique<VeskPosixProcessRunner>()) {}

Window1Store::~Window1Store() {
  // The work folders hold nothing after a call; the private folder, when it is ours, goes with
  // fownworkfolder.
  std::error_code ec;
  for (const auto& folder : fworkfolders) std::filesystem::remove_all(folder, ec);
}

bool Window1Store::issafename(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name[0] == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::filesystem::path Window1Store::privatetempfolder() {
  std::lock_guard<std::mutex> hold(ftempmutex);
  if (ftempfolder.empty()) {
    // In the user's runtime folder when there is one; locked for as long as this client runs.
    auto folder = std::make_unique<VeskWorkFolder>("");
    if (folder->path().empty()) return {};
    ftempfolder = folder->path();
    fownworkfolder = std::move(folder);
  }
  return ftempfolder;
}

std::filesystem::path Window1Store::takeworkfolder() {
  const std::filesystem::path base = privatetempfolder();
  if (base.empty()) return {};
  {
    std::lock_guard<std::mutex> hold(ftempmutex);
    // A folder made inside an earlier private folder is not taken for this one.
    while (!ffreeworkfolders.empty()) {
      std::filesystem::path folder = std::move(ffreeworkfolders.back());
      ffreeworkfolders.pop_back();
      if (folder.parent_path() == base) return folder;
    }
  }
  // Calls at the same time each get a folder of their own.
  std::string pattern = (base / "aes-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  std::filesystem::path folder(buf.data());
  std::lock_guard<std::mutex> hold(ftempmutex);
  fworkfolders.push_back(folder);
  return folder;
}

void Window1Store::giveworkfolder(const std::filesystem::path& folder, bool empty) {
  if (!empty) return;
  std::lock_guard<std::mutex> hold(ftempmutex);
  ffreeworkfolders.push_back(folder);
}

VeskProcessResult Window1Store::runtool(const std::string& toolname,
                                        const std::vector<std::string>& args,
                                        const VeskEnvironment& env) {
  if (!frunner) return {};
  return frunner->run(ftolvenarexefilepath + toolname, args, env, fprogramtimeout);
}

Window1Store::FolderState Window1Store::setupfolders(const std::filesystem::path& documents) {
  FolderState state;
  ftolvenarexefilepath = VeskToolsFolderPath();
  if (documents.empty()) return state;
  fdocumentsfolder = documents;
  fkeyfolder = documents / "TOLVENAR2" / "Clefs2";
  fveskfolder = documents / "Vesk";
  fconversationfolder = fveskfolder / "Conversations";
  fackfolder = fveskfolder / "TmpAck";
  std::error_code ec;
  std::filesystem::create_directories(fkeyfolder, ec);
  state.keyfolder = std::filesystem::is_directory(fkeyfolder, ec);
  // The data folders are the user's alone.
  for (const auto& folder : {fveskfolder, fconversationfolder, fackfolder}) VeskMakePrivateFolder(folder);
  state.datafolders = std::filesystem::is_directory(fconversationfolder, ec) &&
                      std::filesystem::is_directory(fackfolder, ec);
  return state;
}
