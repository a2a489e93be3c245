// The acknowledgement queue and its batches; delivery marks from poll replies.
#include "Window1Core.h"
#include "threadack.h"

void Window1Core::ack(const std::string&) {}
bool Window1Core::ackssend() { return false; }
void Window1Core::ackconfirmed() {}
void Window1Core::ackrx(const std::string&) {}
