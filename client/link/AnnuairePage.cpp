/*
 * Builds the address-book page's URL from a snapshot of the session record, with the given time
 * encrypted as part of the payload.
 */
#include "AnnuairePage.h"

#include <cstdio>

#include "VeskRequest.h"
#include "Window1Store.h"

namespace annuairepage {

std::string sqldatetime(const std::tm& t) {
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string clearblock(const std::tm& t) { return "<T>" + sqldatetime(t) + "</T> "; }

std::string pageurl(const std::string& directory, const std::string& suffix,
                    const std::string& connexionid, const std::string& cipher) {
  // The later URL encoding escapes the percent sign again: a "+" in cipher becomes "%20", then
  // "%2520".
  const std::string payload = "<ID>" + connexionid + "</ID>" + veskrequest::plusto20(cipher);
  return directory + "veskGestionAnnuaire.php" + suffix + "&payload=" +
         veskrequest::urlcomponent(payload);
}

Page buildpage(Window1Store& core, const std::tm& now) {
  Page page;
  bool connected = false;
  std::string suffix, password, connexionid, directory;
  {
    // The hold ends with this block, so the AES program runs without it, on copies.
    semholder hold(core);
    const typconnexionsdata& r = *core.fsemaphore;
    connected = r.fconnected;
    suffix = r.fdefaultargs;
    password = r.fpasswordpagesperso;
    connexionid = r.fconnexionid;
    // The count alone is not enough: front() on an empty list is undefined.
    if (connected && r.fnbserannuaire > 0 && !r.fserveursannuaire.empty()) {
      directory = r.fserveursannuaire.front();
    }
  }
  if (!connected || directory.empty()) {
    // Both exits wipe the password copy; here load stays false and url empty.
    VeskWipe(password);
    return page;
  }
  const std::string cipher = core.aesutil(clearblock(now), password, 0);
  VeskWipe(password);
  page.load = true;
  page.url = pageurl(directory, suffix, connexionid, cipher);
  page.directory = directory;
  return page;
}

}  // namespace annuairepage
