#include "TypAnnuaire.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QSslConfiguration>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineView>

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

// Takes the first navigation of a page that asked for a new window and sends it where the
// management page's own links go; the page itself is never shown.
class TypNewWindowCatcher : public QWebEnginePage {
 public:
  TypNewWindowCatcher(QWebEngineProfile* profile, TypAnnuairePage* owner)
      : QWebEnginePage(profile, owner), fowner(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame) return false;
    if (fowner->staysinview(url)) {
      fowner->load(url);
    } else {
      veskopenweblink(url.toString());
    }
    deleteLater();
    return false;
  }

 private:
  TypAnnuairePage* fowner;
};

}  // namespace

TypAnnuairePage::TypAnnuairePage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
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

bool TypAnnuairePage::staysinview(const QUrl& url) const {
  return isweb(url) && !fhost.isEmpty() && url.host().compare(fhost, Qt::CaseInsensitive) == 0;
}

bool TypAnnuairePage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                              bool isMainFrame) {
  if (!isMainFrame) return true;
  // Typed: a page the window itself loads (the placeholder, the directory page).
  if (type == NavigationTypeTyped || staysinview(url)) return true;
  // A link away from the directory server goes to the default browser.
  if (type != NavigationTypeReload && type != NavigationTypeBackForward) {
    veskopenweblink(url.toString());
  }
  return false;
}

QWebEnginePage* TypAnnuairePage::createWindow(WebWindowType) {
  return new TypNewWindowCatcher(profile(), this);
}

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
