#include "threadack.h"

#include "Window1Core.h"

threadack::threadack(Window1Core& window) : fwindow(window) {}
threadack::~threadack() { join(); }
void threadack::Event_Run() {}
void threadack::preparepayload(const std::string&) {}
void threadack::doack() {}
