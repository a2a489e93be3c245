#include "threadack.h"

#include "VeskHttps.h"
#include "VeskRequest.h"
#include "Window1Core.h"

threadack::threadack(Window1Core& window) : fwindow(window) {}
threadack::~threadack() { join(); }

void threadack::Event_Run() {
  if (fetape.load() != 1) return;
  doack();
  fetape = 10;
}

void threadack::preparepayload(const std::string& acks) {
  {
    semholder hold(fwindow);
    fconnexionid = fwindow.fsemaphore->fconnexionid;
    fpassword = fwindow.fsemaphore->fpassword;
  }
  const std::string cipher = fwindow.aesutil(acks, fpassword, 0);
  fpayload = veskrequest::urlcomponent("<ID>" + fconnexionid + "</ID>" + cipher);
  fresult.clear();
  fetape = 1;
}

void threadack::doack() {
  int64_t count;
  std::vector<std::string> servers;
  std::string suffix;
  {
    semholder hold(fwindow);
    const typconnexionsdata& r = *fwindow.fsemaphore;
    count = r.fnbser;
    servers = r.fserveurs;
    suffix = r.fdefaultargs;
  }
  VeskHttpsClient client(&fwindow.fstop, fwindow.fcafile);
  fresult = veskrequest::failover(client, servers, count, "veskacks.php", suffix, "payload", fpayload,
                                  ftimeout);
}
