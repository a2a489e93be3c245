// Connection record: the one lock of the client together with the fields it guards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where an identity stands with the service: the last ids it gave, -1 before any.
struct veskplace {
  int64_t lastreceived = -1;
  int64_t lastack = -1;
  int64_t lastsent = -1;
};

class typconnexionsdata {
 public:
  typconnexionsdata() = default;
  typconnexionsdata(const typconnexionsdata&) = delete;
  typconnexionsdata& operator=(const typconnexionsdata&) = delete;

  // Takes the single permit when it is free; true when taken.
  bool TrySignal() { return fmutex.try_lock(); }
  // Waits for the permit.
  void Signal() { fmutex.lock(); }
  // Gives the permit back; only its holder calls it.
  void Release() { fmutex.unlock(); }

  // Fields below are read and written only while the permit is held.
  bool fconnected = false;
  std::string ftolmail;
  std::string fconnexionid;
  std::string fdefaultargs;
  int64_t fnbser = 0;
  std::string fpassword;
  std::string fpasswordpagesperso;
  std::vector<std::string> fserveurs;
  int64_t fproduction = 1;
  int64_t fsequencenum = 1;
  std::string fcurrentpemserveur = "serveur.vesk.a.118.pem";
  int64_t fcurrentplateforme = 1;
  std::string fcertpassword;
  int64_t fchecksequencenum = 0;
  std::string fuid;
  std::string fcomputername;
  int64_t flastidreceivedok = -1;
  std::vector<std::string> fserveursannuaire;
  int64_t fnbserannuaire = 0;
  int64_t flastackid = -1;
  int64_t flastidsentok = -1;
  // The places of the other identities used here, kept for when they come back (the current
  // one's are the three ids above).
  std::map<std::string, veskplace> fplaces;
  // Raised by every disconnect: a connection attempt writes back only while it still holds the
  // value it started with, so an attempt overtaken by a disconnect changes nothing.
  int64_t fattempt = 0;

 private:
  std::mutex fmutex;
};

// Owner of the connection record and its lock; the main window derives from it.
class Window1Record {
 public:
  Window1Record() : fsemaphore(std::make_unique<typconnexionsdata>()) {}
  virtual ~Window1Record() = default;
  Window1Record(const Window1Record&) = delete;
  Window1Record& operator=(const Window1Record&) = delete;

  // Takes the record's permit; never nested.
  void semlock();
  // Releases the permit taken by semlock on the same thread.
  void semunlock();

  // What a request loop over the message servers needs, copied under the permit.
  struct messageservers {
    int64_t count = 0;
    std::vector<std::string> list;
    std::string suffix;
  };
  messageservers copymessageservers();

  std::unique_ptr<typconnexionsdata> fsemaphore;
};

// Holds the record's permit for the life of a scope.
class semholder {
 public:
  explicit semholder(Window1Record& w) : fw(w) { fw.semlock(); }
  ~semholder() { fw.semunlock(); }
  semholder(const semholder&) = delete;
  semholder& operator=(const semholder&) = delete;

 private:
  Window1Record& fw;
};
