#include "VeskWebLink.h"

#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>

#include "VeskDetached.h"

namespace {

constexpr const char* kSchemes[] = {"http", "https", "file"};

}  // namespace

bool veskopenweblink(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  return QDesktopServices::openUrl(url);
}

VeskLinkOpener::VeskLinkOpener(QObject* parent, QString opener) : QObject(parent), fopener(std::move(opener)) {
  // Qt's own hand-off would start the opener with every descriptor the client holds.
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

VeskLinkOpener::~VeskLinkOpener() {
  for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void VeskLinkOpener::open(const QUrl& url) {
  const QString opener =
      fopener.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-open")) : fopener;
  if (opener.isEmpty() || !url.isValid()) return;
  // The address as one argument, never an option: it begins with its scheme.
  VeskStartDetached(QFile::encodeName(opener).toStdString(), {url.toEncoded().toStdString()});
}
