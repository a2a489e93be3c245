#include "TypAnnuaire.h"

#include <QFile>
#include <QPushButton>
#include <QResizeEvent>
#include <QSslConfiguration>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

#include "AnnuairePage.h"
#include "VeskWebLink.h"
#include "VeskWebPage.h"
#include "VeskWebProxy.h"
#include "VeskWindows.h"
#include "Window1Core.h"

namespace {

bool isweb(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

}  // namespace

void TypAnnuaireInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const QString scheme = url.scheme().toLower();
  // What the page makes itself reaches no host; a frame must come from the directory server.
  const bool own = (scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
                    scheme == QLatin1String("about")) &&
                   info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
  if (own) return;
  if (fdirectory.isEmpty() ||
      !TypAnnuairePage::ondirectory(url, fdirectory.host(), fdirectory.port(443))) {
    info.block(true);
  }
}

TypAnnuairePage::TypAnnuairePage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  QWebEngineSettings* settings = this->settings();
  // The page's own scripts run (the service's page needs them); nothing beyond what it shows.
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  settings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  // WebRTC sends no UDP: the engine's command line (veskwebengineflags) decides for every page.
  // Every permission refused: camera, microphone, location, notifications, clipboard, screen.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  connect(this, &QWebEnginePage::permissionRequested, this,
          [](QWebEnginePermission permission) { permission.deny(); });
#else
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
#endif
  connect(this, &QWebEnginePage::fullScreenRequested, this,
          [](QWebEngineFullScreenRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  // A window the page asks for is never made; a link with a target that the user clicked is
  // followed as a clicked link.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            if (!request.isUserInitiated()) return;
            if (staysinview(request.requestedUrl())) {
              load(request.requestedUrl());
            } else {
              navigated(isweb(request.requestedUrl()) ? request.requestedUrl() : QUrl());
            }
          });
  // The user's clicks on links, seen by the client's script in a world of its own (the page's
  // scripts cannot reach it): the browser gets only the link of the user's own action.
  auto* clicks = new TypAnnuaireClicks(this);
  clicks->onbegan = [this] { clickbegan(); };
  clicks->onclicked = [this](const QUrl& url) { userclicked(url); };
  auto* channel = new QWebChannel(this);
  channel->registerObject(QStringLiteral("clicks"), clicks);
  setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  scripts().insert(clickscript());
  connect(this, &QWebEnginePage::certificateError, this,
          [this](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError answer = error;
            // Only an unknown issuer can be made good: the web engine does not read the system's
            // trust store, where a site puts its own authority, nor the extra certificates. The
            // chain must then verify completely (issuer, dates, host name) against them.
            if (answer.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                verifies(answer.certificateChain(), answer.url().host(), fextracertificates)) {
              answer.acceptCertificate();
            } else {
              answer.rejectCertificate();
            }
          });
}

bool TypAnnuairePage::verifies(const QList<QSslCertificate>& chain, const QString& host,
                               const QList<QSslCertificate>& extra) {
  if (chain.isEmpty() || host.isEmpty()) return false;
  // QSslCertificate::verify trusts the default configuration's certificates: the system's and
  // the extra ones are added for this one call.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration withextra = saved;
  withextra.addCaCertificates(QSslConfiguration::systemCaCertificates());
  withextra.addCaCertificates(extra);
  QSslConfiguration::setDefaultConfiguration(withextra);
  const QList<QSslError> errors = QSslCertificate::verify(chain, host);
  QSslConfiguration::setDefaultConfiguration(saved);
  return errors.isEmpty();
}

bool TypAnnuairePage::ondirectory(const QUrl& url, const QString& host, int port) {
  return !host.isEmpty() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         url.host().compare(host, Qt::CaseInsensitive) == 0 && url.port(443) == port;
}

bool TypAnnuairePage::staysinview(const QUrl& url) const { return ondirectory(url, fhost, fport); }

QWebEngineScript TypAnnuairePage::clickscript() {
  // Qt's client of the channel, then the listener. A click or a key on a link ends in a click
  // event the browser made itself (isTrusted), which the page sees only after this world, the
  // first to listen: its beginning is told at once, before any navigation it leads to; the link
  // once the page's handlers have run, unless one cancelled the click. A click anywhere else
  // tells "".
  QFile channelapi(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channelapi.open(QIODevice::ReadOnly);
  QWebEngineScript script;
  script.setName(QStringLiteral("vesk-clicks"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QString::fromUtf8(channelapi.readAll()) + QStringLiteral(R"(
(function () {
  var clicks = null;
  new QWebChannel(qt.webChannelTransport, function (channel) { clicks = channel.objects.clicks; });
  function clicked(event) {
    if (!event.isTrusted || !clicks) return;
    clicks.began();
    var link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    var url = link && typeof link.href === "string" ? link.href : "";
    setTimeout(function () {
      clicks.clicked(event.defaultPrevented ? "" : url);
    }, 0);
  }
  window.addEventListener("click", clicked, true);
  window.addEventListener("auxclick", clicked, true);
})();)"));
  return script;
}

void TypAnnuairePage::clickbegan() {
  fclicking = true;
  fnavigated = freported = false;
  fasked.clear();
  fclicked.clear();
}

void TypAnnuairePage::userclicked(const QUrl& url) {
  if (!fclicking || freported) return;
  freported = true;
  fclicked = url;
  pair();
}

void TypAnnuairePage::navigated(const QUrl& away) {
  if (!fclicking || fnavigated) return;
  fnavigated = true;
  fasked = away;
  pair();
}

void TypAnnuairePage::pair() {
  if (!fnavigated || !freported) return;
  const bool handed = !fasked.isEmpty() && fasked == fclicked;
  const QUrl link = fasked;
  fclicking = false;
  fasked.clear();
  fclicked.clear();
  if (handed) veskopenweblink(link.toString());
}

bool TypAnnuairePage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                              bool isMainFrame) {
  // A frame from elsewhere is refused here as well as by the profile's interceptor.
  if (!isMainFrame) return staysinview(url) || url.scheme() == QLatin1String("about");
  // Typed: a page the window itself loads (the placeholder, the directory page).
  const bool stays = type == NavigationTypeTyped || staysinview(url);
  // Away from the directory server nothing loads: the navigation of a link the user clicked
  // goes to the default browser; a page that moves itself elsewhere goes nowhere.
  navigated(!stays && type == NavigationTypeLinkClicked && isweb(url) ? url : QUrl());
  return stays;
}

QWebEnginePage* TypAnnuairePage::createWindow(WebWindowType) { return nullptr; }

TypAnnuaire::TypAnnuaire(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Gestion du carnet d'adresses"));
  resize(944, 848);
  setMinimumSize(64, 64);
  setMaximumSize(32000, 32000);

  PushButton1 = new QPushButton(QStringLiteral("Terminé"), this);
  PushButton1->setDefault(true);

  // A profile without a storage name keeps nothing once the window is gone.
  fprofile = new QWebEngineProfile(this);
  finterceptor = new TypAnnuaireInterceptor(fprofile);
  fprofile->setUrlRequestInterceptor(finterceptor);
  fprofile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  fprofile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  // Nothing the page offers is saved.
  connect(fprofile, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });
  fpage = new TypAnnuairePage(fprofile, this);
  HTMLViewer1 = new QWebEngineView(this);
  HTMLViewer1->setPage(fpage);
  // Before the window is shown, even when it stays empty.
  vesksetuppage(fpage);

  PushButton2 = new QPushButton(QStringLiteral("Retourner à l'accueil"), this);
  PushButton2->setAutoDefault(false);
  PushButton2->setVisible(false);

  connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
  connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Action(); });
  layoutcontrols();
}

TypAnnuaire::~TypAnnuaire() {
  // The page goes before its profile.
  delete HTMLViewer1;
  HTMLViewer1 = nullptr;
  delete fpage;
  fpage = nullptr;
  veskreleaseprofile(fprofile);
  fprofile = nullptr;
}

void TypAnnuaire::initcreate(Window1Core& parent) {
  const std::tm now = parent.fclock ? parent.fclock->localnow() : std::tm{};
  fparrentwindow = &parent;
  const annuairepage::Page page = annuairepage::buildpage(parent, now);
  // Not connected, or no directory server: the view stays empty.
  if (!page.load) return;

  const QUrl directory(QString::fromStdString(page.directory));
  fpage->fhost = directory.host();
  fpage->fport = directory.port(443);
  finterceptor->fdirectory = directory;
  if (!parent.fcafile.empty()) {
    fpage->fextracertificates =
        QSslCertificate::fromPath(QString::fromStdString(parent.fcafile), QSsl::Pem,
                                  QSslCertificate::PatternSyntax::FixedString);
  }
  furl = QString::fromStdString(page.url);

  // The placeholder shows while the page is fetched: the page is asked for once it is shown.
  auto pending = std::make_shared<QMetaObject::Connection>();
  *pending = connect(fpage, &QWebEnginePage::loadFinished, this, [this, pending](bool) {
    disconnect(*pending);
    // Through the workstation's proxy, as the link's requests.
    veskwebproxy(fpage, QUrl(furl, QUrl::StrictMode),
                 [this] { HTMLViewer1->load(QUrl(furl, QUrl::StrictMode)); });
  });
  HTMLViewer1->setHtml(QString::fromUtf8(annuairepage::kPlaceholder));
}

void TypAnnuaire::PushButton1_Action() {
  if (fparrentwindow != nullptr) {
    if (!fparrentwindow->controltext(VeskControl::searchfield).empty()) {
      // The main window's list comes back with its next search tick.
      fparrentwindow->setcontroltext(VeskControl::searchfield, "");
    } else {
      fparrentwindow->dosearch("");
    }
  }
  accept();
}

void TypAnnuaire::PushButton2_Action() {
  if (furl.isEmpty()) return;
  HTMLViewer1->load(QUrl(furl, QUrl::StrictMode));
}

void TypAnnuaire::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutcontrols();
}

void TypAnnuaire::layoutcontrols() {
  const int w = width();
  const int h = height();
  HTMLViewer1->setGeometry(8, 8, w - 16, h - 60);
  PushButton1->setGeometry(w - 100, h - 40, 80, 20);
  PushButton2->setGeometry(8, h - 40, 160, 20);
}

void veskaddressbook(QWidget* parent, Window1Core& core) {
  TypAnnuaire window(parent);
  window.initcreate(core);
  window.exec();
}
