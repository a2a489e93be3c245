// What the main window's controls report, handled without the widgets.
#include "Window1Core.h"

bool Window1Core::listconversations_CellClick(int64_t, int64_t) { return false; }
void Window1Core::listconversations_Change() {}
void Window1Core::HTMLViewer1_DocumentBegin(const std::string&) {}
void Window1Core::messagetosend_TextChange() {}
bool Window1Core::messagetosend_KeyDown(char32_t, bool) { return false; }
bool Window1Core::isjpegfile(const std::filesystem::path&) { return false; }
void Window1Core::messagetosend_DropObject(const std::filesystem::path&) {}
void Window1Core::PushButtonSend_Action() {}
void Window1Core::Event_Close() {}
bool Window1Core::clearselectedconvenabled() { return false; }
