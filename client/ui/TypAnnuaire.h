// The address-book management window: the directory server's page in a private web view,
// "Terminé" to return to the conversation list.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class Window1Core;

// What the management page may fetch: https from the directory server's host and port, and what
// the page makes itself (data, blob, about). Every other request is refused before it leaves.
class TypAnnuaireInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  // The directory page's address (empty before a page is set: nothing goes out).
  QUrl fdirectory;
};

// The page of the management window: stays on the directory server's host (https), hands a
// link the user clicked to another http or https address to the default browser, opens no
// window, asks for no permission and downloads nothing; accepts a certificate the engine does
// not know only when it verifies against the system's or the extra certificates.
class TypAnnuairePage : public QWebEnginePage {
 public:
  TypAnnuairePage(QWebEngineProfile* profile, QObject* parent);

  // The directory server's address: its host and port ("" before a page is set).
  QString fhost;
  int fport = 443;
  // Certificates trusted beside the system's.
  QList<QSslCertificate> fextracertificates;

  // True when a certificate chain verifies, with its host name, against the system's and the
  // extra certificates.
  static bool verifies(const QList<QSslCertificate>& chain, const QString& host,
                       const QList<QSslCertificate>& extra);

  // True for an https address of the directory server's host and port.
  bool staysinview(const QUrl& url) const;
  static bool ondirectory(const QUrl& url, const QString& host, int port);

  // The user pressed a mouse button or a key in the view a moment ago: only then may a link
  // leave for the default browser.
  void userinput() { finput.start(); }
  bool userjustacted() const { return finput.isValid() && finput.elapsed() < kUserActionMs; }
  static constexpr int kUserActionMs = 5000;
  // A link that asked for a window: to the view on the directory server, else to the browser
  // when the user just acted.
  void followlink(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QElapsedTimer finput;
};

class TypAnnuaire : public QDialog {
 public:
  explicit TypAnnuaire(QWidget* parent = nullptr);
  ~TypAnnuaire() override;

  // Builds the page URL for the main window's connection and starts loading it.
  void initcreate(Window1Core& parent);

  Window1Core* fparrentwindow = nullptr;
  QString furl;

  QPushButton* PushButton1;
  QWebEngineView* HTMLViewer1;
  QPushButton* PushButton2;
  TypAnnuairePage* fpage;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PushButton1_Action();
  void PushButton2_Action();
  void layoutcontrols();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWebEngineProfile* fprofile;
  TypAnnuaireInterceptor* finterceptor;
};
