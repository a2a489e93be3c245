// Folder syncs and the faults of the writes that matter: noted, logged once, shown in French.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Window1Store.h"

std::string Window1Store::writefaultwords(int errnum) {
  switch (errnum) {
    case ENOSPC:
      return "Disque plein";
    case EDQUOT:
      return "Quota d\xC3\xA9pass\xC3\xA9";
    case EROFS:
      return "Disque en lecture seule";
    case EIO:
      return "Erreur d'entr\xC3\xA9" "e-sortie du disque";
    case EACCES:
    case EPERM:
      return "\xC3\x89" "criture refus\xC3\xA9" "e";
    case ENOENT:
      return "Dossier disparu";
    default:
      return "\xC3\x89" "criture impossible";
  }
}

namespace {

// A fault whose error is not known (the AES program's, told by its status alone): the folder's
// file system tells whether it is full or read-only.
int guesserror(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return EIO;
  if (st.f_flag & ST_RDONLY) return EROFS;
  if (st.f_bavail == 0 || (st.f_files != 0 && st.f_favail == 0)) return ENOSPC;
  return 0;  // nothing to see: told as a write that failed
}

}  // namespace

void Window1Store::notewrite(VeskWhere where, const std::filesystem::path& folder, int errnum) {
  if (errnum < 0) {
    errnum = guesserror(folder);
    if (errnum == 0) errnum = EIO + 100000;  // no known cause
  }
  bool began = false;
  {
    std::lock_guard<std::mutex> lock(ffaultmutex);
    Fault& f = ffaults[where == VeskWhere::data ? 0 : 1];
    if (errnum == 0) {
      // A write that works in the fault's folder, or below it, ends the fault; one elsewhere
      // (another folder of the same disk) tells nothing of it.
      const auto [end, ignored] = std::mismatch(f.folder.begin(), f.folder.end(), folder.begin(), folder.end());
      if (folder.empty() || end == f.folder.end()) f = Fault{};
      return;
    }
    began = f.errnum != errnum || f.folder != folder;
    f.errnum = errnum;
    f.folder = folder;
  }
  // The log keeps the detail, once per fault (it may itself fail to be written: the status line
  // still tells).
  if (began) {
    const std::string cause = errnum > 100000 ? "cause inconnue" : std::strerror(errnum);
    const std::string detail = folder.string() + " : " + cause;
    std::fprintf(stderr, "vesk: write failed: %s\n", detail.c_str());
    appendlogline(kLogFileName, "Erreur d'\xC3\xA9" "criture", detail);
  }
}

std::string Window1Store::writefaulttext() {
  std::lock_guard<std::mutex> lock(ffaultmutex);
  for (const Fault& f : ffaults) {
    if (f.errnum == 0) continue;
    const bool data = &f == &ffaults[0];
    return writefaultwords(f.errnum > 100000 ? 0 : f.errnum) + " : " +
           (data ? "dossier des messages " : "dossier de travail ") + f.folder.string();
  }
  return fcause;
}

void Window1Store::notecause(const std::string& text) {
  bool began = false;
  {
    std::lock_guard<std::mutex> lock(ffaultmutex);
    began = !text.empty() && text != fcause;
    fcause = text;
  }
  if (began) {
    std::fprintf(stderr, "vesk: %s\n", text.c_str());
    appendlogline(kLogFileName, "Message non enregistr\xC3\xA9", text);
  }
}

void Window1Store::tell(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "vesk: %s\n", text.c_str());
  appendlogline(kLogFileName, title, text);
  std::lock_guard<std::mutex> lock(ffaultmutex);
  fnotices.push_back(text);
}

std::vector<std::string> Window1Store::takenotices() {
  std::lock_guard<std::mutex> lock(ffaultmutex);
  return std::exchange(fnotices, {});
}
