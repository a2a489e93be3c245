#include "threadcheck.h"

#include "Window1Core.h"

threadcheck::threadcheck(Window1Core& window) : fwindow(window) {}
threadcheck::~threadcheck() { join(); }
void threadcheck::Event_Run() {}
void threadcheck::checkifmessage() {}
void threadcheck::checking() {}
