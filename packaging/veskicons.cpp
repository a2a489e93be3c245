// Draws the program's logo into an icon theme folder: DIR/NxN/apps/NAME.png at every usual size.
#include <QDir>
#include <QString>
#include <cstdio>

#include "VeskLogo.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: veskicons folder name\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int size : kVeskLogoSizes) {
    // One arg() call: a "%1" in the folder's own path is left as it is.
    const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder, QString::number(size));
    const QString file = apps + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(apps) || !vesklogoimage(size).save(file, "PNG")) {
      std::fprintf(stderr, "veskicons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
