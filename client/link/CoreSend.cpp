// Sending, its harvest, the attachment and the notification.
#include "Window1Core.h"
#include "threadsend.h"

void Window1Core::clicksendmessage() {}
void Window1Core::harvestsend() {}
void Window1Core::lastsentmessage(std::string& sendresult, std::string& messagesent,
                                  std::filesystem::path& picture) {
  Window1Store::lastsentmessage(sendresult, messagesent, picture);
}
void Window1Core::notification(const std::string&) {}
void Window1Core::setcurrentpj(const std::filesystem::path&) {}
void Window1Core::addfiletopj(const std::filesystem::path&) {}
std::string Window1Core::attachmentlabel(uint64_t, const std::string&) { return ""; }
