#include "VeskWebPage.h"

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineProfile>

void vesksetuppage(QWebEnginePage* page) {
  // Running a script sets the page up; an empty one does nothing else and loads nothing.
  page->runJavaScript(QString());
}

void veskreleaseprofile(QWebEngineProfile* profile) {
  profile->setParent(nullptr);
  profile->deleteLater();
}
