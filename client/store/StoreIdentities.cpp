// Each identity's own place: its last ids (the record's three, or its entry of fplaces, both in
// the preference file) and its acknowledgements waiting to be sent, which go under it alone.
//
// "TmpAck" holds those of the preference file's identity; another identity's wait in
// "Identites/<identity>/TmpAck" until it is chosen again.
#include <cerrno>
#include <map>
#include <vector>

#include "StoreText.h"
#include "Window1Store.h"

namespace {

constexpr const char* kIdentitiesFolderName = "Identites";

// The files of a folder that a batch would send: every regular file but the hidden ones.
std::vector<std::filesystem::path> ackfiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().filename().string()[0] != '.' &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(it->path(), kind))) {
      files.push_back(it->path());
    }
  }
  return files;
}

}  // namespace

std::filesystem::path Window1Store::identityackfolder(const std::string& identity) const {
  if (fveskfolder.empty() || !issafename(identity)) return {};
  return fveskfolder / kIdentitiesFolderName / identity / "TmpAck";
}

int Window1Store::moveacks(const std::filesystem::path& from, const std::filesystem::path& to, bool whole) {
  const std::vector<std::filesystem::path> files = ackfiles(from);
  if (files.empty()) return 0;
  // to and the folders between it and the data folder, the highest last.
  std::vector<std::filesystem::path> chain;
  for (std::filesystem::path folder = to; !folder.empty() && folder != fveskfolder && folder != folder.parent_path();
       folder = folder.parent_path()) {
    chain.push_back(folder);
  }
  bool made = !chain.empty();
  int error = 0;
  for (auto it = chain.rbegin(); made && it != chain.rend(); ++it) {
    errno = 0;
    made = VeskMakePrivateFolder(*it);
    // No error of its own: something else holds the folder's name.
    if (!made) error = errno != 0 ? errno : ENOTDIR;
  }
  std::vector<std::filesystem::path> moved;
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    if (made) std::filesystem::rename(file, to / file.filename(), ec);
    if (made && !ec) {
      moved.push_back(file);
    } else if (made && error == 0) {
      error = ec.value();
    }
  }
  // The names, and the folders made for them, on the disk.
  chain.push_back(fveskfolder);
  chain.push_back(from);
  for (const std::filesystem::path& folder : chain) {
    if (error == 0 && !syncfolder(folder)) error = lastwriteerror();
  }
  if (error == 0) return 0;
  if (whole) {
    // Back where they were: each file stays with its identity.
    for (const std::filesystem::path& file : moved) {
      std::error_code ec;
      std::filesystem::rename(to / file.filename(), file, ec);
    }
    syncfolder(to);
    syncfolder(from);
  }
  return error;
}

bool Window1Store::setidentity(const std::string& identity) {
  std::string previous;
  {
    semholder hold(*this);
    previous = fsemaphore->ftolmail;
  }
  if (identity == previous) return true;
  // The empty identity is nobody's: what was made under none goes on with the first one chosen.
  // So is a name that cannot be a folder's: no session ever ran under it.
  const std::filesystem::path aside = identityackfolder(previous);
  if (const int error = aside.empty() ? 0 : moveacks(fackfolder, aside, true); error != 0) {
    refuseidentity(identity, writefaultwords(error) + " : dossier " + aside.string());
    return false;
  }
  veskplace was;
  std::map<std::string, veskplace> places;
  {
    semholder hold(*this);
    typconnexionsdata& r = *fsemaphore;
    was = {r.flastidreceivedok, r.flastackid, r.flastidsentok};
    places = r.fplaces;
    if (!previous.empty()) r.fplaces[previous] = {r.flastidreceivedok, r.flastackid, r.flastidsentok};
    const auto it = r.fplaces.find(identity);
    if (it != r.fplaces.end() || !previous.empty()) {
      // Its own place, or a first one: as at a first start.
      const veskplace place = it != r.fplaces.end() ? it->second : veskplace{};
      r.flastidreceivedok = place.lastreceived;
      r.flastackid = place.lastack;
      r.flastidsentok = place.lastsent;
      if (it != r.fplaces.end()) r.fplaces.erase(it);
    }
    r.ftolmail = identity;
  }
  if (!writepreferences()) {
    // The previous identity keeps its place, all of it.
    {
      semholder hold(*this);
      typconnexionsdata& r = *fsemaphore;
      r.flastidreceivedok = was.lastreceived;
      r.flastackid = was.lastack;
      r.flastidsentok = was.lastsent;
      r.fplaces = std::move(places);
      r.ftolmail = previous;
    }
    // The file was not replaced (or not synced, and the next write names it again).
    if (!aside.empty()) moveacks(aside, fackfolder, false);
    const std::string fault = writefaulttext();
    refuseidentity(identity, fault.empty() ? "dossier " + fveskfolder.string() : fault);
    return false;
  }
  // Its acknowledgements join the queue once the preference file names it.
  restoreidentityacks();
  return true;
}

void Window1Store::refuseidentity(const std::string& identity, const std::string& cause) {
  fidentityrefusal = "Changement d'identit\xC3\xA9 refus\xC3\xA9 (" + identity + ") : " + cause;
  tell("Changement d'identit\xC3\xA9 refus\xC3\xA9", fidentityrefusal);
}

void Window1Store::restoreidentityacks() {
  std::string identity;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
  }
  const std::filesystem::path folder = identityackfolder(identity);
  std::error_code ec;
  if (folder.empty() || fackfolder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  if (moveacks(folder, fackfolder, false) != 0) return;
  // The emptied folders go (only empty ones are removed).
  std::filesystem::remove(folder, ec);
  std::filesystem::remove(folder.parent_path(), ec);
  syncfolder(folder.parent_path().parent_path());
}

void Window1Store::raisesentid(const std::string& sid, const std::string& identity) {
  bool current = true, raised = false;
  {
    semholder hold(*this);
    current = fsemaphore->ftolmail == identity;
    // Only a decimal id names a record: any other raises nothing.
    if (!vesktext::isdecimalid(sid)) return;
    const int64_t value = vesktext::leadingnumber(sid);
    if (!current && value > fsemaphore->fplaces[identity].lastsent) {
      fsemaphore->fplaces[identity].lastsent = value;
      raised = true;
    }
  }
  if (current) {
    raiselastid(sid, false);
  } else if (raised) {
    SavePreferences();
  }
}
