/*
 * Posts one batch of acknowledgements per run: preparepayload fills the fields and sets stage 1,
 * then Event_Run posts them and sets stage 10 once fresult is complete.
 */
#include "threadack.h"

#include "VeskHttps.h"
#include "VeskRequest.h"
#include "Window1Core.h"

threadack::threadack(Window1Core& window) : fwindow(window) {}
// The join must come here, before the members a run still uses are destroyed.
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
    fattempt = fwindow.fsemaphore->fattempt;
    fpassword = fwindow.fsemaphore->fpassword;
  }
  const std::string cipher = fwindow.aesutil(acks, fpassword, 0);
  fpayload = veskrequest::urlcomponent("<ID>" + fconnexionid + "</ID>" + cipher);
  fresult.clear();
  // Set last, because a run that sees 1 posts fpayload as it stands.
  fetape = 1;
}

void threadack::doack() {
  const auto servers = fwindow.copymessageservers();
  VeskHttpsClient client(&fwindow.fstop, fwindow.fcafile);
  client.setreach(&fwindow.freach);
  fresult = veskrequest::failover(client, servers.list, servers.count, "veskacks.php", servers.suffix, "payload",
                                  fpayload, ftimeout);
}
