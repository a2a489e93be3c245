/*
 * Looks up the proxy for a page's address on a thread of its own and hands the answer to the main
 * thread through a shared Pending, which a timer owned by the page polls. The main thread then
 * picks one entry, turns it into Qt's form, sets it for the whole application and calls ready, so
 * a caller that loads its page from ready does so with the proxy in place. Without a usable proxy
 * the chain ends at a log line.
 */
#include "VeskWebProxy.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeskProxy.h"
#include "VeskRequest.h"

namespace {

// Held by shared_ptr from both the lookup thread and the timer's lambda, so whichever ends last
// frees it: the detached thread can still write here after the page is gone. proxies and done are
// touched only under mutex.
struct Pending {
  std::mutex mutex;
  bool done = false;
  std::optional<std::vector<std::string>> proxies;
};

// Qt's form of a proxy URL the link chose ("" = none); nothing for a kind Qt has not.
std::optional<QNetworkProxy> qtproxy(const std::string& chosen) {
  if (chosen.empty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  const QUrl url(QString::fromStdString(chosen));
  const QString scheme = url.scheme().toLower();
  QNetworkProxy::ProxyType type;
  // The type also settles the port when the URL names none: 80 for http, 1080 for both socks5
  // spellings.
  if (scheme == QLatin1String("http")) {
    type = QNetworkProxy::HttpProxy;
  } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
    type = QNetworkProxy::Socks5Proxy;
  } else {
    return std::nullopt;
  }
  // The credentials stay with the page's answer below, not in the engine's settings.
  return QNetworkProxy(type, url.host(), static_cast<quint16>(url.port(type == QNetworkProxy::HttpProxy ? 80 : 1080)));
}

void apply(QWebEnginePage* page, const std::string& chosen, const QNetworkProxy& proxy) {
  QNetworkProxy::setApplicationProxy(proxy);
  const QUrl url(QString::fromStdString(chosen));
  const QString user = url.userName();
  const QString password = url.password();
  // On the heap, since the flag must outlive this call: the connected lambda keeps it for as long
  // as page lives.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                   [user, password, host = proxy.hostName(), answered](
                       const QUrl&, QAuthenticator* authenticator, const QString& proxyhost) {
                     // Once only: credentials the proxy refused are not sent again and again.
                     if (*answered || user.isEmpty() || proxyhost != host) {
                       *authenticator = QAuthenticator();
                       return;
                     }
                     *answered = true;
                     authenticator->setUser(user);
                     authenticator->setPassword(password);
                   });
}

}  // namespace

void veskwebproxy(QWebEnginePage* page, const QUrl& url, std::function<void()> ready) {
  auto pending = std::make_shared<Pending>();
  std::thread([pending, target = url.toString().toStdString()] {
    auto proxies = veskproxy::resolve(
        target, nullptr, std::chrono::steady_clock::now() + veskrequest::kWaitLimit);
    std::lock_guard<std::mutex> hold(pending->mutex);
    pending->proxies = std::move(proxies);
    pending->done = true;
  }).detach();
  // The main thread looks now and then: the window keeps painting, and a page gone takes its
  // timer with it.
  auto* timer = new QTimer(page);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, page, [page, timer, pending, ready = std::move(ready),
                                                   host = url.host().toStdString()] {
    std::optional<std::vector<std::string>> proxies;
    {
      std::lock_guard<std::mutex> hold(pending->mutex);
      if (!pending->done) return;
      proxies = std::move(pending->proxies);
    }
    // Stopped before ready runs: a further timeout would find done still true and go through the
    // choice again.
    timer->stop();
    timer->deleteLater();
    // An empty text is a choice too, the direct connection, and goes on to ready; only a missing
    // value ends in the log line.
    const std::optional<std::string> chosen =
        proxies ? veskproxy::choose(*proxies) : std::optional<std::string>();
    const std::optional<QNetworkProxy> proxy = chosen ? qtproxy(*chosen) : std::nullopt;
    if (!proxy) {
      veskproxy::log("vesk: page de gestion : aucun proxy utilisable vers " + host +
                     (chosen ? " (" + veskproxy::shown(*chosen) + ")" : std::string()));
      return;
    }
    apply(page, *chosen, *proxy);
    if (!chosen->empty()) {
      veskproxy::log("vesk: page de gestion : proxy " + veskproxy::shown(*chosen) + " vers " + host);
    }
    ready();
  });
  timer->start();
}
