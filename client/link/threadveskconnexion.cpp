#include "threadveskconnexion.h"

#include "Window1Store.h"

threadveskconnexion::threadveskconnexion(Window1Store& window, std::atomic<bool>& testsite,
                                         const std::atomic<bool>* stop)
    : fwindow(window), ftestsite(testsite), fstop(stop) {}

threadveskconnexion::~threadveskconnexion() { join(); }

void threadveskconnexion::initcreate() {
  finitetape = 0;
  initproperties();
}
void threadveskconnexion::initproperties() {}
void threadveskconnexion::Event_Run() {}
void threadveskconnexion::rechercheservdispo() {}
bool threadveskconnexion::setserveursdispos(const std::string&) { return false; }
void threadveskconnexion::connexion() {}
int64_t threadveskconnexion::getnbserv() {
  semholder hold(fwindow);
  return fwindow.fsemaphore->fnbser;
}
bool threadveskconnexion::isconnected() {
  semholder hold(fwindow);
  return fwindow.fsemaphore->fconnected;
}
void threadveskconnexion::AppendLogFile(const std::string&, const std::string&) {}
