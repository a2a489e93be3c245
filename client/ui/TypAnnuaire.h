// The address-book management window: the directory server's page in a private web view,
// "Terminé" to return to the conversation list.
#pragma once

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>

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

// Where the client's own script, in a world of its own, tells the page that a click or key of
// the user begins (before the page's handlers and anything the click makes the page do) and
// then which link it was on: its address, or "" for anything else (another element, a click the
// page cancelled). The page's script cannot reach it, nor make a click the browser's own.
class TypAnnuaireClicks : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void began() { onbegan(); }
  Q_INVOKABLE void clicked(const QString& url) { onclicked(QUrl(url)); }
  std::function<void()> onbegan;
  std::function<void(const QUrl&)> onclicked;
};

// The page of the management window: stays on the directory server's host (https), hands a
// link to another http or https address to the default browser only from the navigation the
// user's click or key on that very link made, opens no window, asks for no permission and
// downloads nothing; accepts a certificate the engine does not know only when it verifies
// against the system's or the extra certificates.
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

  // The client's script: the user's clicks on links, told to TypAnnuaireClicks.
  static QWebEngineScript clickscript();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  // A user's click is paired with the very next navigation of the view, in whichever order the
  // two reports come: the browser gets the address when the navigation is a link's away from the
  // directory server (or a window the user's action asked for) to the very link clicked, once.
  // Any other navigation, or a click on nothing, ends the click with nothing handed; a navigation
  // with no click begun before it hands nothing.
  void clickbegan();
  void userclicked(const QUrl& url);
  // Every navigation of the view; away: the address of a link's navigation off the directory
  // server, empty for any other.
  void navigated(const QUrl& away);
  void pair();
  bool fclicking = false;  // a click began: its link and its navigation are awaited
  bool fnavigated = false;
  bool freported = false;
  QUrl fasked;    // the click's navigation, when it is a link's away
  QUrl fclicked;  // the link of the click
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

  QWebEngineProfile* fprofile;
  TypAnnuaireInterceptor* finterceptor;
};
