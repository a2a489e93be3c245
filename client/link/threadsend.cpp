#include "threadsend.h"

#include "Window1Core.h"

threadsend::threadsend(Window1Core& window) : fwindow(window) {}
threadsend::~threadsend() { join(); }
void threadsend::Event_Run() {}
bool threadsend::sendmessage(const std::string&, const std::filesystem::path&, const std::string&) {
  return false;
}
void threadsend::sending() {}
std::string threadsend::getfileextension(const std::string&) { return ""; }
std::string threadsend::getextensiontype(const std::string&) { return ""; }
