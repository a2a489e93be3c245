// The address-book search: the 200 ms tick, the local matches and the directory request.
#include "Window1Core.h"

void Window1Core::viesearch() {}
void Window1Core::dosearch(const std::string&) {}
void Window1Core::searchfield_TextChange() {}
void Window1Core::BevelButton3_Action() {}
