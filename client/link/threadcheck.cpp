/*
 * Polls the message servers: checkifmessage copies the session's counters from the shared record
 * and enciphers them, then Event_Run posts the result and hands fcheckresult back through the
 * stage number.
 */
#include "threadcheck.h"

#include <string>
#include <vector>

#include "VeskHttps.h"
#include "VeskRequest.h"
#include "Window1Core.h"

threadcheck::threadcheck(Window1Core& window) : fwindow(window) {}
threadcheck::~threadcheck() { join(); }

void threadcheck::Event_Run() {
  if (fchecketape.load() != 1) return;
  checking();
  fchecketape = 10;
}

void threadcheck::checkifmessage() {
  std::string block;
  {
    // One hold covers id, password and counters, so they belong to the same session; the
    // encipherment waits until the record is released.
    semholder hold(fwindow);
    typconnexionsdata& r = *fwindow.fsemaphore;
    fconnexionid = r.fconnexionid;
    fattempt = r.fattempt;
    fchecksequencenum = r.fchecksequencenum;
    fpassword = r.fpassword;
    block = "<SE>" + std::to_string(fchecksequencenum) + "</SE><ILM>" + std::to_string(r.flastidreceivedok) +
            "</ILM><ILA>" + std::to_string(r.flastackid) + "</ILA><ILS>" + std::to_string(r.flastidsentok) +
            "</ILS><LAV>-1</LAV>";
    // The request carries the number before the raise; every prepared poll raises it.
    fchecksequencenum += 1;
    // With 7 in the record, the block carries <SE>7</SE> and 8 is left here for the next poll.
    r.fchecksequencenum = fchecksequencenum;
  }
  const std::string prefix = "<ID>" + fconnexionid + "</ID>";
  fmessagetsend = block;
  // Only the block is enciphered; the connection id goes ahead of it in clear.
  const std::string cipher = fwindow.aesutil(block, fpassword, 0);
  fpayload = veskrequest::urlcomponent(prefix + cipher);
  fcheckresult.clear();
  fchecketape = 1;
}

void threadcheck::checking() {
  VeskHttpsClient client(&fwindow.fstop, fwindow.fcafile);
  client.setreach(&fwindow.freach);
  const auto servers = fwindow.copymessageservers();
  fcheckresult = veskrequest::failover(client, servers.list, servers.count, "veskcheck.php", servers.suffix,
                                       "payload", fpayload, ftimeout);
}
