#include "HistoryView.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "VeskWebPage.h"

void LocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!islocal(info.requestUrl())) info.block(true);
}

bool LocalOnlyInterceptor::islocal(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == HistoryView::kPageScheme || scheme == "file" || scheme == "data" || scheme == "blob" ||
         scheme == "about";
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!fview || job->requestUrl() != fview->fpageurl || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer;
  buffer->setData(fview->fpage);
  buffer->open(QIODevice::ReadOnly);
  connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
  job->reply("text/html;charset=utf-8", buffer);
}

HistoryPage::HistoryPage(QWebEngineProfile* profile, HistoryView& view) : QWebEnginePage(profile, &view), fview(view) {}

bool HistoryPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (!isMainFrame) return LocalOnlyInterceptor::islocal(url);
  if (fview.ondocumentbegin) fview.ondocumentbegin(url.toString());
  if (type == NavigationTypeLinkClicked) {
    // A jump inside the page stays; anything else leaves for the desktop's applications.
    if (url.matches(this->url(), QUrl::RemoveFragment)) return true;
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || (url.isLocalFile() && HistoryView::ispicturefile(url))) {
      QDesktopServices::openUrl(url);
    }
    return false;
  }
  // The view loads nothing but its own page.
  return !fview.fpageurl.isEmpty() && url == fview.fpageurl;
}

QWebEnginePage* HistoryPage::createWindow(WebWindowType) { return nullptr; }

HistoryView::HistoryView(QWidget* parent) : QWebEngineView(parent) {
  // Off the record: nothing of the view is kept on disk.
  auto* profile = new QWebEngineProfile(this);
  profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile));
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  fschemehandler = new PageSchemeHandler(*this, profile);
  profile->installUrlSchemeHandler(kPageScheme, fschemehandler);
  auto* page = new HistoryPage(profile, *this);
  QWebEngineSettings* settings = page->settings();
  // No page script runs: the program's own script (bubblestyle) runs in a world of its own.
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // attached pictures
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  settings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
  page->scripts().insert(bubblestyle());
  setPage(page);
  // A page that did not load, or whose renderer went away, is loaded again when asked.
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!ok) fstale = true;
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { fstale = true; });
  // Before the main window is shown: it keeps its first native window.
  vesksetuppage(page);
}

HistoryView::~HistoryView() {
  // The page goes before its profile; the profile's end may still start requests of the page.
  QWebEngineProfile* profile = page()->profile();
  fschemehandler->forgetview();
  delete page();
  veskreleaseprofile(profile);
}

QWebEngineScript HistoryView::bubblestyle() {
  // A page of thousands of bubbles (one paragraph holding a table each) is laid out only where it
  // is seen: the engine skips the bubbles away from the view and counts each at the height it
  // last had, or at a guess before it was ever shown. The style sheet is the document's own
  // before the first element is parsed. While the page is parsed its body is not shown: the page
  // comes in pieces of 64 KiB, and laying out what has come after every piece would take longer
  // than the whole parse. Once the page has loaded, the view goes to its end, where the page's
  // own load handler would take it (the page's scripts do not run).
  QWebEngineScript script;
  script.setName("vesk-bubbles");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(kScriptWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QString(R"((function () {
  var sheet = new CSSStyleSheet();
  sheet.replaceSync("body > p { content-visibility: auto; contain-intrinsic-size: auto %1px; }");
  var parsing = new CSSStyleSheet();
  parsing.replaceSync("body { display: none; }");
  document.adoptedStyleSheets = [sheet, parsing];
  document.addEventListener("DOMContentLoaded", function () { document.adoptedStyleSheets = [sheet]; });
  window.addEventListener("load", function () {
    if (document.body) window.scrollTo(0, document.body.scrollHeight);
  });
})();)")
                           .arg(kBubbleGuess));
  return script;
}

bool HistoryView::ispicturefile(const QUrl& url) {
  const QString name = url.fileName().toLower();
  return name.endsWith(".jpg") || name.endsWith(".jpeg") || name.endsWith(".png");
}

void HistoryView::registerscheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // A local scheme (no remote content may load it) whose pages may show local files (the
  // attached pictures, named by their whole file addresses).
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void HistoryView::loadpage(const std::string& html, const std::filesystem::path&) {
  const QByteArray page(html.data(), static_cast<qsizetype>(html.size()));
  if (!fpageurl.isEmpty() && !fstale && page == fpage) return;
  fstale = false;
  // Every page its own address: the engine never takes an earlier page for it.
  fpage = page;
  fpageurl = QUrl(QString("%1:historique/%2").arg(kPageScheme).arg(++fpagecount));
  load(fpageurl);
}

void HistoryView::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }

void HistoryView::dragMoveEvent(QDragMoveEvent* event) { event->ignore(); }

void HistoryView::dropEvent(QDropEvent* event) { event->ignore(); }

void HistoryView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(page()->action(QWebEnginePage::Copy));
  menu.addAction(page()->action(QWebEnginePage::SelectAll));
  menu.exec(event->globalPos());
}
