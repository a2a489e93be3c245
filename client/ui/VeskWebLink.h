// Links that the windows hand to the default browser, and the program that opens them.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Opens link in the default browser when it is an http or https address with a host; any other
// text is not opened. True when it was handed over.
bool veskopenweblink(const QString& link);

// While it lives, the client's hand-offs of http, https and file addresses
// (QDesktopServices::openUrl: a link to the browser, a file to its program) start opener
// (xdg-open, found in PATH when none is given) with the encoded address, as a program of its own
// that holds descriptors 0 to 2 alone (VeskStartDetached). One at a time.
class VeskLinkOpener : public QObject {
  Q_OBJECT
 public:
  explicit VeskLinkOpener(QObject* parent, QString opener = {});
  ~VeskLinkOpener() override;

 public slots:
  void open(const QUrl& url);

 private:
  QString fopener;
};
