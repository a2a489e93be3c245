#include "VeskWebPage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

void veskwebengineflags() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* flag : {"--js-flags=--jitless", "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"}) {
    if (!flags.contains(flag)) flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

namespace {

int releasedalive = 0;  // profiles given to veskreleaseprofile and not deleted yet

// The engine started by vesksetuppage, and whether a page of it has finished a load since.
bool enginestarted = false;
bool enginesettled = false;

// How long the end waits for the engine to settle: a loaded machine's first load is well within.
constexpr int kSettleWait = 10000;  // ms

}  // namespace

void vesksetuppage(QWebEnginePage* page) {
  enginestarted = true;
  QObject::connect(page, &QWebEnginePage::loadFinished, [] { enginesettled = true; });
  // Running a script sets the page up; an empty one does nothing else and loads nothing.
  page->runJavaScript(QString());
}

void veskreleaseprofile(QWebEngineProfile* profile) {
  ++releasedalive;
  QObject::connect(profile, &QObject::destroyed, [] { --releasedalive; });
  profile->setParent(nullptr);
  profile->deleteLater();
}

namespace {

// An engine started whose pages never finished a load may still be starting its renderer when
// the application ends, and the engine's own end then crashes (seen with Qt 6.8). One load of an
// empty document, in a profile of its own that keeps nothing, lets it finish starting.
void settleengine() {
  auto* profile = new QWebEngineProfile;  // off the record
  auto* page = new QWebEnginePage(profile);
  QEventLoop loop;
  QObject::connect(page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kSettleWait, &loop, &QEventLoop::quit);
  page->setHtml(QString());
  loop.exec();
  delete page;
  veskreleaseprofile(profile);
}

}  // namespace

int veskendwebpages() {
  if (enginestarted && !enginesettled) settleengine();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return releasedalive;
}
