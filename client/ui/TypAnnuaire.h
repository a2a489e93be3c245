// The address-book management window: the directory server's page in a private web view,
// "Terminé" to return to the conversation list.
#pragma once

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QWebEnginePage>

class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class Window1Core;

// The page of the management window: stays on the directory server's host, hands every other
// http or https address to the default browser, opens no window, and accepts a certificate
// the engine does not know only when it verifies against the system's or the extra certificates.
class TypAnnuairePage : public QWebEnginePage {
 public:
  TypAnnuairePage(QWebEngineProfile* profile, QObject* parent);

  // The directory server's host name ("" before a page is set).
  QString fhost;
  // Certificates trusted beside the system's.
  QList<QSslCertificate> fextracertificates;

  // True when a certificate chain verifies, with its host name, against the system's and the
  // extra certificates.
  static bool verifies(const QList<QSslCertificate>& chain, const QString& host,
                       const QList<QSslCertificate>& extra);

  // Where a navigation leaving the page goes: in the view (true) or the default browser (false).
  bool staysinview(const QUrl& url) const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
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
};
