#include "VeskWebLink.h"

#include <QDesktopServices>
#include <QUrl>

bool veskopenweblink(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  return QDesktopServices::openUrl(url);
}
