// A small HTTPS server on the loopback address for the address-book page: it records the
// target of every request it receives and answers each with the page given for its path.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSslServer>
#include <QStringList>

class TestHttpsServer {
 public:
  // Certificate and key files (PEM) of the server.
  TestHttpsServer(const QString& certificatefile, const QString& keyfile);
  bool listening() const { return fserver.isListening(); }
  quint16 port() const { return fserver.serverPort(); }
  // "https://localhost:<port>/".
  QString baseurl() const;

  // Request targets in arrival order ("/veskGestionAnnuaire.php?version=1..."), the engine's
  // own requests for "/favicon.ico" aside.
  QStringList targets;
  // Number of TLS handshakes that completed.
  int handshakes = 0;
  // Body of the page served for a path; other paths get 404.
  QMap<QString, QByteArray> pages;

 private:
  QSslServer fserver;
};
