// HTMLViewer1, the history view: the pages the core gives are served to the view from memory
// (never written to disk); nothing is fetched from the network; no page script runs; links leave
// for the desktop's own applications; no new window opens.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWebEngineProfile;

// Lets only local content through: the view's own pages, file, data, blob and about addresses.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  static bool islocal(const QUrl& url);
};

class HistoryView;

// Serves the page shown from memory; any other address of the scheme is not found. It belongs to
// the profile, which outlives the view: once the view is gone every request is not found.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(HistoryView& view, QObject* parent) : QWebEngineUrlSchemeHandler(parent), fview(&view) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;
  void forgetview() { fview = nullptr; }

 private:
  HistoryView* fview;
};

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

  // Shows html, served from memory under an address of its own. The same page as the one shown
  // is not loaded again.
  void loadpage(const std::string& html, const std::filesystem::path& base);
  // The address of the page shown (empty before the first page), and its text.
  QUrl pageurl() const { return fpageurl; }
  QByteArray pagehtml() const { return fpage; }
  // The scheme of the view's pages, registered once before the application object is made.
  static constexpr const char* kPageScheme = "vesk-page";
  static void registerscheme();
  // Every load the view begins, a followed link included (HTMLViewer1_DocumentBegin).
  std::function<void(const QString& url)> ondocumentbegin;

  // A picture file that a click opens in the desktop's picture viewer.
  static bool ispicturefile(const QUrl& url);

  // The style sheet every page gets: bubbles away from the view are not laid out; one never
  // shown yet counts as kBubbleGuess pixels high. The loaded page is shown from its end.
  static QWebEngineScript bubblestyle();
  // The world of the program's own script, apart from the page's (which runs none).
  static constexpr quint32 kScriptWorld = QWebEngineScript::ApplicationWorld;
  static constexpr int kBubbleGuess = 60;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // A file dropped on the view is not followed.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  friend class HistoryPage;
  friend class PageSchemeHandler;
  PageSchemeHandler* fschemehandler = nullptr;
  QUrl fpageurl;
  QByteArray fpage;
  uint64_t fpagecount = 0;
  bool fstale = false;  // the page shown did not load, or its renderer went away
};
