// The workstation's proxy for a web view that reaches the network (the management page).
#pragma once

#include <functional>

class QUrl;
class QWebEnginePage;

// Finds the proxy for url as the link does (VeskProxy.h), off the main thread, makes it the web
// engine's (Qt's application proxy, which the engine follows), has page answer the proxy's
// request for credentials once with those of the proxy's URL, then calls ready, never after
// page is gone. A proxy the web engine cannot use gives a line in the log and no call.
void veskwebproxy(QWebEnginePage* page, const QUrl& url, std::function<void()> ready);
