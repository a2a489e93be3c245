/*
 * Serves pages held in memory over TLS on a loopback port. The constructor loads the certificate
 * and key, then gives every accepted socket a handler that gathers bytes until the headers are
 * complete, records the target, writes one reply and closes. The handlers run from the Qt event
 * loop, so a test has to keep that loop turning while it waits for a request.
 */
#include "TestHttpsServer.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>

namespace {

QByteArray readall(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

TestHttpsServer::TestHttpsServer(const QString& certificatefile, const QString& keyfile) {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setLocalCertificate(QSslCertificate(readall(certificatefile), QSsl::Pem));
  conf.setPrivateKey(QSslKey(readall(keyfile), QSsl::Rsa, QSsl::Pem));
  conf.setPeerVerifyMode(QSslSocket::VerifyNone);
  fserver.setSslConfiguration(conf);
  QObject::connect(&fserver, &QTcpServer::pendingConnectionAvailable, &fserver, [this] {
    // One signal can stand for several queued connections, so the queue is drained until it gives
    // null.
    while (QTcpSocket* next = fserver.nextPendingConnection()) {
      auto* socket = static_cast<QSslSocket*>(next);
      ++handshakes;
      // Shared with the readyRead handler, because the headers may arrive in several pieces.
      auto request = std::make_shared<QByteArray>();
      QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n")) return;
        const QByteArray line = request->left(request->indexOf("\r\n"));
        const QList<QByteArray> parts = line.split(' ');
        const QString target = parts.size() >= 2 ? QString::fromLatin1(parts[1]) : QString();
        // Without a query indexOf gives -1 and left(-1) keeps the whole target, so "/interne"
        // stays as it is.
        const QString path = target.left(target.indexOf(QLatin1Char('?')));
        if (path != QLatin1String("/favicon.ico")) targets << target;
        QByteArray reply;
        if (pages.contains(path)) {
          const QByteArray body = pages.value(path);
          reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
          reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // Emptied so that bytes arriving after the answer don't match the old headers again.
        request->clear();
        socket->write(reply);
        socket->disconnectFromHost();
      });
    }
  });
  fserver.listen(QHostAddress::LocalHost, 0);
}

QString TestHttpsServer::baseurl() const {
  return QStringLiteral("https://localhost:%1/").arg(fserver.serverPort());
}
