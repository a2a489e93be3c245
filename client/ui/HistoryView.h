// HTMLViewer1, the history view: the pages the core gives are written to private files and
// loaded from them; nothing is fetched from the network; links leave for the desktop's own
// applications; no new window opens.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QTemporaryDir;
class QWebEngineProfile;

// Lets only local content through: file, data, blob and about addresses.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  static bool islocal(const QUrl& url);
};

class HistoryView;

class HistoryPage : public QWebEnginePage {
 public:
  HistoryPage(QWebEngineProfile* profile, HistoryView& view);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  HistoryView& fview;
};

class HistoryView : public QWebEngineView {
 public:
  explicit HistoryView(QWidget* parent);
  ~HistoryView() override;

  // Shows html; the page is written to a new private file, the previous one removed. The same
  // page as the one shown is not loaded again.
  void loadpage(const std::string& html, const std::filesystem::path& base);
  // The file of the page shown (empty before the first page).
  QString pagefile() const { return fpagefile; }
  // Every load the view begins, a followed link included (HTMLViewer1_DocumentBegin).
  std::function<void(const QString& url)> ondocumentbegin;

  // A picture file that a click opens in the desktop's picture viewer.
  static bool ispicturefile(const QUrl& url);

  // The style sheet every page gets: bubbles away from the view are not laid out; one never
  // shown yet counts as kBubbleGuess pixels high.
  static QWebEngineScript bubblestyle();
  static constexpr int kBubbleGuess = 60;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class HistoryPage;
  std::unique_ptr<QTemporaryDir> ffolder;
  QString fpagefile;
  std::string fhtml;
};
