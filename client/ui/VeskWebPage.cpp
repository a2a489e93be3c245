#include "VeskWebPage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineProfile>

void veskwebengineflags() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* flag : {"--js-flags=--jitless", "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"}) {
    if (!flags.contains(flag)) flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void vesksetuppage(QWebEnginePage* page) {
  // Running a script sets the page up; an empty one does nothing else and loads nothing.
  page->runJavaScript(QString());
}

namespace {

int releasedalive = 0;  // profiles given to veskreleaseprofile and not deleted yet

}  // namespace

void veskreleaseprofile(QWebEngineProfile* profile) {
  ++releasedalive;
  QObject::connect(profile, &QObject::destroyed, [] { --releasedalive; });
  profile->setParent(nullptr);
  profile->deleteLater();
}

int veskendwebpages() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return releasedalive;
}
