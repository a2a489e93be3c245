#include "HistoryView.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

void LocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!islocal(info.requestUrl())) info.block(true);
}

bool LocalOnlyInterceptor::islocal(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == "file" || scheme == "data" || scheme == "blob" || scheme == "about";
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
  // The view loads nothing but its own pages.
  return url.isLocalFile() && !fview.fpagefile.isEmpty() && url.toLocalFile() == fview.fpagefile;
}

QWebEnginePage* HistoryPage::createWindow(WebWindowType) { return nullptr; }

HistoryView::HistoryView(QWidget* parent) : QWebEngineView(parent) {
  // Off the record: nothing of the view is kept on disk.
  auto* profile = new QWebEngineProfile(this);
  profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile));
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  auto* page = new HistoryPage(profile, *this);
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);  // the page scrolls itself down
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // attached pictures
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  page->scripts().insert(bubblestyle());
  setPage(page);
  // A page that did not load, or whose renderer went away, is loaded again when asked.
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!ok) fhtml.clear();
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { fhtml.clear(); });
}

HistoryView::~HistoryView() {
  // The page goes before its profile.
  delete page();
}

QWebEngineScript HistoryView::bubblestyle() {
  // A page of thousands of bubbles (one paragraph holding a table each) is laid out only where it
  // is seen: the engine skips the bubbles away from the view and counts each at the height it
  // last had, or at a guess before it was ever shown. The style sheet is the document's own
  // before the first element is parsed.
  QWebEngineScript script;
  script.setName("vesk-bubbles");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QString(R"((function () {
  var sheet = new CSSStyleSheet();
  sheet.replaceSync("body > p { content-visibility: auto; contain-intrinsic-size: auto %1px; }");
  document.adoptedStyleSheets = [sheet];
})();)")
                           .arg(kBubbleGuess));
  return script;
}

bool HistoryView::ispicturefile(const QUrl& url) {
  const QString name = url.fileName().toLower();
  return name.endsWith(".jpg") || name.endsWith(".jpeg") || name.endsWith(".png");
}

void HistoryView::loadpage(const std::string& html, const std::filesystem::path&) {
  // The page refers to its pictures by whole file addresses, so it may live in a folder of
  // its own.
  if (!fpagefile.isEmpty() && html == fhtml) return;
  if (!ffolder) ffolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vesk-historique-XXXXXX");
  if (!ffolder->isValid()) return;
  QTemporaryFile file(ffolder->filePath("pageXXXXXX.html"));
  file.setAutoRemove(false);
  if (!file.open()) return;
  const bool written = file.write(html.data(), static_cast<qint64>(html.size())) == static_cast<qint64>(html.size());
  file.close();
  if (!written) {
    file.remove();
    return;
  }
  if (!fpagefile.isEmpty()) QFile::remove(fpagefile);
  fpagefile = file.fileName();
  fhtml = html;
  load(QUrl::fromLocalFile(fpagefile));
}

void HistoryView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(page()->action(QWebEnginePage::Copy));
  menu.addAction(page()->action(QWebEnginePage::SelectAll));
  menu.exec(event->globalPos());
}
