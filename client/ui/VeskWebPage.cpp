#include "VeskWebPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineProfile>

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
