// Start-up, preferences hand-off, disconnect, stop, and what the core reads of the system.
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <thread>

#include "VeskRequest.h"
#include "VeskSettings.h"
#include "Window1Core.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

Window1Core::Window1Core()
    : fdiscovery1(vesksettings::settings().discovery1),
      fdiscovery2(vesksettings::settings().discovery2),
      fcafile(vesksettings::settings().cafile),
      frequesttimeout(veskrequest::kTimeout),
      facktimeout(veskrequest::kAckTimeout) {}

Window1Core::~Window1Core() { stopworkers(); }

void Window1Core::stopworkers() {
  fstop = true;
  if (fthreadveskconnexion) fthreadveskconnexion->join();
  if (fthreadcheck) fthreadcheck->join();
  if (fthreadsend) fthreadsend->join();
  if (fthreadack) fthreadack->join();
}

void Window1Core::createworkers() {
  stopworkers();
  fstop = false;
  fthreadveskconnexion = std::make_unique<threadveskconnexion>(*this, ftestsite, &fstop);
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
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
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

bool Window1Core::Event_Open(int& exitstatus) {
  exitstatus = 0;
  return false;
}

void Window1Core::openpref(bool) {}

void Window1Core::disconnect() {}
