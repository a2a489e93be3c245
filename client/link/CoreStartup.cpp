// Start-up, preferences hand-off, disconnect, stop, and what the core reads of the system.
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "VeskRequest.h"
#include "VeskSettings.h"
#include "WprefForm.h"
#include "Window1Core.h"
#include "threadack.h"
#include "threadaside.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

Window1Core::Window1Core()
    : fdiscovery1(vesksettings::settings().discovery1),
      fdiscovery2(vesksettings::settings().discovery2),
      fcafile(vesksettings::settings().cafile),
      frequesttimeout(veskrequest::kTimeout),
      facktimeout(veskrequest::kAckTimeout),
      fsearchlimit(veskrequest::kWaitLimit) {}

Window1Core::~Window1Core() {
  stopworkers();
  if (finstancelock >= 0) ::close(finstancelock);
  if (fgivenlock && fgivenlock->fd >= 0) ::close(fgivenlock->fd);
}

void Window1Core::stopworkers() {
  // A program under way (a login's signature, a kept message's AES run) ends now: no join below
  // waits on it, and none starts after it.
  endprograms();
  joinworkers();
}

void Window1Core::endprograms() {
  if (frunner) frunner->endall();
}

void Window1Core::joinworkers() {
  fstop = true;
  if (fthreadsend) fthreadsend->fstop = true;
  if (fthreadveskconnexion) fthreadveskconnexion->join();
  if (fthreadcheck) fthreadcheck->join();
  if (fthreadsend) fthreadsend->join();
  if (fthreadack) fthreadack->join();
  if (fthreadaside) fthreadaside->join();
}

void Window1Core::createworkers() {
  joinworkers();
  fstop = false;
  if (frunner) frunner->resume();
  fthreadaside.reset();
  // No server has failed yet: the time of the last answer starts now.
  fseenanswers = freach.answers();
  flastanswerat = nowseconds();
  fthreadveskconnexion = std::make_unique<threadveskconnexion>(*this, ftestsite, &fstop);
  fthreadveskconnexion->freach = &freach;
  fthreadveskconnexion->fdiscovery1 = fdiscovery1;
  fthreadveskconnexion->fdiscovery2 = fdiscovery2;
  fthreadveskconnexion->fcafile = fcafile;
  fthreadveskconnexion->ftimeout = frequesttimeout;
  fthreadack = std::make_unique<threadack>(*this);
  fthreadack->ftimeout = facktimeout;
  fthreadcheck = std::make_unique<threadcheck>(*this);
  fthreadcheck->ftimeout = frequesttimeout;
  fthreadsend = std::make_unique<threadsend>(*this);
  fthreadsend->ftimeout = frequesttimeout;
}

void Window1Core::mainwait(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double Window1Core::nowseconds() {
  // Monotonic: a clock set back (or forward) never holds reconnection.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::filesystem::path Window1Core::documentsfolder() { return VeskDocumentsFolder(); }

std::string Window1Core::deviceid() {
  // The first interface in index order that is not loopback and has a hardware address.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::map<int, std::string> byindex;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
    if (zero) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                  ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    byindex.emplace(ll->sll_ifindex, text);
  }
  freeifaddrs(list);
  return byindex.empty() ? "" : byindex.begin()->second;
}

std::string Window1Core::hostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string Window1Core::toolsfolder() { return VeskToolsFolderPath(); }

bool Window1Core::Event_Open(int& exitstatus) {
  exitstatus = 0;
  fprefnotif = fprefrxsound = fprefsendbip = true;
  foktorun = true;
  fbascule = false;
  setcontroltext(VeskControl::versionlabel, std::string("V ") + vesksettings::kShortVersion);
  fcurrentpjtosend.clear();

  // No worker exists yet; the record is filled under its lock all the same.
  const std::string device = deviceid();
  const std::string host = hostname();
  {
    semholder hold(*this);
    typconnexionsdata& r = *fsemaphore;
    r.fproduction = 1;
    r.fconnected = false;
    r.fpassword.clear();
    r.fpasswordpagesperso.clear();
    r.fsequencenum = 1;
    r.flastidreceivedok = -1;
    r.flastackid = -1;
    r.flastidsentok = -1;
    r.fnbserannuaire = 0;
    r.fuid = device;
    r.fcomputername = host;
    r.fcurrentpemserveur = "serveur.vesk.a.118.pem";
    r.fcurrentplateforme = 1;
  }
  foldconnected = false;
  fnbconversations = 0;

  ftolvenarexefilepath = toolsfolder();
  ftolsignexefile = std::filesystem::path(ftolvenarexefilepath).parent_path();

  // Key folder, then (only with it) the data folder and its two sub-folders, in this order.
  std::string failure;
  const std::filesystem::path documents = documentsfolder();
  std::error_code ec;
  if (documents.empty() || !std::filesystem::is_directory(documents, ec)) {
    failure = "Vesk ne peut pas démarrer : le dossier Documents est introuvable.";
  } else {
    fdocumentsfolder = documents;
    const std::filesystem::path family = documents / "TOLVENAR2";
    const std::filesystem::path keys = family / "Clefs2";
    if (VeskMakePrivateFolder(family) && VeskMakePrivateFolder(keys)) {
      fkeyfolder = keys;
    } else {
      failure = "Vesk ne peut pas démarrer : impossible de créer le dossier des clés « " + keys.string() + " ».";
    }
  }

  if (failure.empty()) {
    fveskfolder = documents / "Vesk";
    fackfolder = fveskfolder / "TmpAck";
    fconversationfolder = fveskfolder / "Conversations";
    // One client per data folder, before anything is written there.
    if (finstancelock >= 0) ::close(finstancelock);
    const DataFolderLock lock = fgivenlock ? *std::exchange(fgivenlock, std::nullopt) : lockdatafolder(documents);
    finstancelock = lock.fd;
    if (lock.error == EWOULDBLOCK) {
      const std::string open = alreadyopentext(fveskfolder);
      foktorun = false;
      std::fprintf(stderr, "%s\n", open.c_str());
      messagebox(open);
      exitstatus = 1;
      return false;
    }
    // Without the lock the client goes on, the user told why.
    if (lock.error != 0) {
      tell("Verrou impossible",
           "Verrou impossible (" + std::string(std::strerror(lock.error)) + ") : dossier " + fveskfolder.string());
    }
    for (const std::filesystem::path& folder : {fveskfolder, fackfolder, fconversationfolder}) {
      if (!VeskMakePrivateFolder(folder) && failure.empty()) {
        failure = "Vesk ne peut pas démarrer : impossible de créer le dossier de données « " + folder.string() + " ».";
      }
    }
    if (failure.empty()) {
      // The folders of a first run are on the disk before anything is stored in them.
      for (const std::filesystem::path& folder :
           {fveskfolder, fveskfolder.parent_path(), fkeyfolder, fkeyfolder.parent_path()}) {
        syncfolder(folder);
      }
      // What interrupted atomic writes left (a kill, a power cut): the lock tells no other
      // client is writing here.
      if (finstancelock >= 0) VeskRemoveReplacementLeftovers(fveskfolder);
    }
    // What earlier versions made readable by others is the user's alone from now on.
    if (failure.empty()) VeskNarrowModes(fveskfolder);

    LoadPreferences();
    // A change of identity cut before its end leaves the acknowledgements of the identity now
    // current aside.
    if (failure.empty()) restoreidentityacks();
    loadavailablekeys();
    std::string identity;
    {
      semholder hold(*this);
      identity = fsemaphore->ftolmail;
    }
    std::string password = trytogetsignaturepassword(identity);
    if (!keyisinavailablekeys(identity) || password.empty()) {
      openpref(true);
      SavePreferences();
    } else {
      semholder hold(*this);
      fsemaphore->fcertpassword = password;
    }
    VeskWipe(password);
  }

  if (!failure.empty()) {
    foktorun = false;
    std::fprintf(stderr, "%s\n", failure.c_str());
    messagebox(failure);
    exitstatus = 1;
    return false;
  }
  if (!foktorun) return false;  // the user cancelled the preferences: ends with 0

  loadlisteconversationsfromfolder();
  LoadConversationListFromMem();

  createworkers();
  fthreadveskconnexion->initcreate();
  fthreadveskconnexion->finitetape = 1;
  fthreadveskconnexion->Run();
  // The messages kept aside at an earlier run go to their conversations when they now can,
  // while the window answers.
  startaside();

  setstatus("Connexion en cours...", 0);
  enabledisable();

  if (!flastconversationname.empty()) {
    const std::string name = flastconversationname;
    selectconversation(name);
    clickconversation(name);
  }
  restoreunconfirmedsend();
  enabledisable();

  foldsearchfield.clear();
  flastsearchmodif = 0;
  fviesearchcount = 0;
  setcontrolvisible(VeskControl::searchinprogress, false);
  return true;
}

void Window1Core::startaside() {
  fthreadaside = std::make_unique<threadaside>(*this, fstop);
  fthreadaside->Run();
}

void Window1Core::restoreunconfirmedsend() {
  std::string identity;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
  }
  // Another identity's send waits for that identity.
  const std::optional<VeskUnconfirmedSend> kept = unconfirmedsend(identity);
  if (!kept) return;
  if (addconversationentryifneeded(kept->destination)) LoadConversationListFromMem();
  selectconversation(kept->destination);
  // Only in its own conversation's composer: it would go elsewhere from another one.
  if (kept->destination.empty() || getcurrentconversation() != kept->destination) return;
  clickconversation(kept->destination);
  setcontroltext(VeskControl::messagetosend, kept->text);
  setcurrentpj(kept->picture);
  setcontroltext(VeskControl::errorfield, kUnconfirmedText);
  frestoredsend = kept;
}

Window1Core::DataFolderLock Window1Core::lockdatafolder(const std::filesystem::path& documents) {
  DataFolderLock lock;
  const std::filesystem::path vesk = documents / "Vesk";
  if (documents.empty() || !VeskMakePrivateFolder(vesk)) return lock;
  lock.fd = VeskLockDataFolder(vesk);
  if (lock.fd < 0) lock.error = errno;
  return lock;
}

std::string Window1Core::alreadyopentext(const std::filesystem::path& vesk) {
  return "Vesk est déjà ouvert pour le dossier « " + vesk.string() + " » : utilisez la fenêtre déjà ouverte.";
}

void Window1Core::SavePreferences() {
  if (fholdprefs) {
    fprefsheld = true;
    return;
  }
  Window1Store::SavePreferences();
}

void Window1Core::openpref(bool duringstartup) {
  std::string identity, password;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
    password = fsemaphore->fcertpassword;
  }
  showprefwindow(duringstartup);
  bool changed = false;
  {
    semholder hold(*this);
    changed = fsemaphore->ftolmail != identity || fsemaphore->fcertpassword != password;
  }
  VeskWipe(password);
  if (changed) disconnect();
}

Window1Core::IdentityChoice Window1Core::chooseidentity(const std::string& identity, const std::string& keypassword) {
  // No tick runs inside the change: no request is prepared or taken in halfway through it.
  tickscope scope(fintick);
  if (!wprefform::tryasign(*this, identity, keypassword)) return IdentityChoice::wrongpassword;
  std::string current;
  {
    semholder hold(*this);
    current = fsemaphore->ftolmail;
  }
  if (identity != current) {
    // The session of the identity before ends first: what it still has under way is dropped
    // when it comes back, so nothing of it reaches the new identity's place. A refused change
    // leaves the identity before, whose session starts again at the next tick.
    endsession();
    if (!setidentity(identity)) return IdentityChoice::refused;
  }
  {
    semholder hold(*this);
    VeskWipe(fsemaphore->fcertpassword);
    fsemaphore->fcertpassword = keypassword;
  }
  return IdentityChoice::accepted;
}

void Window1Core::endsession() {
  dropsession();
  if (fintake) finishintake(false);
}

void Window1Core::disconnect() {
  dropsession();
  setstatus("Déconnecté", 1);
  enabledisable();
}

void Window1Core::dropsession() {
  {
    semholder hold(*this);
    fsemaphore->fconnected = false;
    // The attempt under way, if any, writes nothing back.
    fsemaphore->fattempt += 1;
    if (fthreadveskconnexion) fthreadveskconnexion->finitetape = 0;
  }
  frefusedpolls = 0;
  // The next tick logs in again without the pause, which holds between failed logins only.
  flastreconnexiontentative = 0;
}
