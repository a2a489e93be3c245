// HTMLViewer1, the history view: the pages the core gives are served to the view from memory
// (never written to disk), under a policy that lets them show the view's pictures and their own
// style, nothing else; nothing is fetched from the network or the disk; no page script runs; no
// frame loads but the page's own; a web link leaves for the browser; no new window opens.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <map>
#include <mutex>
#include <vector>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VeskPictures.h"

class QWebEngineProfile;

class HistoryView;

// Lets only the page scheme through (the view's pages and pictures): a file, data, blob or
// network address is refused before anything is read. Belongs to the profile, like the scheme's
// handler.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  LocalOnlyInterceptor(HistoryView& view, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), fview(&view) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  void forgetview() { fview = nullptr; }

 private:
  HistoryView* fview;
};

// Serves the page shown from memory, and the pictures of its folder; any other address of the
// scheme is not found. It belongs to the profile, which outlives the view: once the view is gone
// every request is not found.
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

  // Shows html, served from memory under an address of its own, with kPolicy in front of it; base
  // is the folder of its pictures. The same page as the one shown is not loaded again.
  void loadpage(const std::string& html, const std::filesystem::path& base);
  // The address of the page shown (empty before the first page), and its text.
  QUrl pageurl() const { return fpageurl; }
  QByteArray pagehtml() const { return fpage; }
  // The scheme of the view's pages, registered once before the application object is made.
  static constexpr const char* kPageScheme = "vesk-page";
  static void registerscheme();
  // What a page may load: the pictures of the page scheme and its own style, nothing else (no
  // script, frame, font, connection, form, other picture, or base address). Served as the page's
  // first element, which the parser puts in its head; a frame written in the page itself
  // ("srcdoc") holds it too.
  static constexpr const char* kPolicy =
      "default-src 'none'; img-src vesk-page:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
  // Every load the view begins, a followed link included (HTMLViewer1_DocumentBegin).
  std::function<void(const QString& url)> ondocumentbegin;

  // The address under which a page names a picture file of its folder: "vesk-page:/image/FILE"
  // (a whole path: "vesk-page:image/FILE" would be taken relative to the page's own address).
  static std::string pictureaddress(const std::filesystem::path& picture);
  static constexpr const char* kPicturePath = "/image/";
  // The pictures: the engine gets none of a picture's own bytes, only the copy the check gives
  // (Window1 runs the picture program, VeskPictureChecker). Called off the main thread, once per
  // request; with none set, no picture is shown.
  using PictureCheck =
      std::function<VeskPictureChecker::Checked(const std::filesystem::path& picture, int boxwidth, int boxheight)>;
  void setpicturecheck(PictureCheck check) { fpicturecheck = std::move(check); }
  // The largest picture the page shows, in the page's pixels (the store's style for its IMG);
  // the copy fits it at the screen's own pixel ratio.
  static constexpr int kPictureWidth = 400;
  static constexpr int kPictureHeight = 300;
  // Every request the engine makes for a picture or outside the page scheme, and what it got:
  // "refused" (not of the page scheme), "checking" (a picture of the page's folder, being
  // checked), then "copy <file>" or "not shown".
  std::function<void(const QString& url, const QString& outcome)> onrequest;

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
  friend class LocalOnlyInterceptor;
  void servepicture(QWebEngineUrlRequestJob* job);
  void picturechecked(const std::filesystem::path& picture, const VeskPictureChecker::Checked& checked);
  void logrequest(const QString& url, const QString& outcome) {
    if (onrequest) onrequest(url, outcome);
  }
  // Where a check's answer goes back to the main thread: the view while it lives, else nowhere.
  struct Mailbox {
    std::mutex mutex;
    QObject* view = nullptr;
  };
  std::shared_ptr<Mailbox> fmailbox = std::make_shared<Mailbox>();
  PictureCheck fpicturecheck;
  std::filesystem::path fbase;  // the open conversation's folder, whose pictures the page shows
  // The requests waiting for a picture's check, by its file.
  std::map<std::filesystem::path, std::vector<QPointer<QWebEngineUrlRequestJob>>> fwaiting;
  LocalOnlyInterceptor* finterceptor = nullptr;
  PageSchemeHandler* fschemehandler = nullptr;
  QUrl fpageurl;
  QByteArray fpage;
  uint64_t fpagecount = 0;
  bool fstale = false;  // the page shown did not load, or its renderer went away
};
