// The conversation list and the open conversation; the status line and the enable rules.
#include "Window1Core.h"

void Window1Core::LoadConversationListFromMem() {}
std::string Window1Core::getcurrentconversation() { return ""; }
void Window1Core::selectconversation(const std::string&) {}
void Window1Core::selectconversationifpossible(const std::string&) {}
int64_t Window1Core::getpositioninconversationlist(const std::string&) { return -1; }
void Window1Core::clickconversation(const std::string&) {}
void Window1Core::destructionconversationaction(const std::string&) {}
void Window1Core::Annuaire() {}
void Window1Core::setstatus(const std::string&, int64_t) {}
void Window1Core::enabledisable() {}
