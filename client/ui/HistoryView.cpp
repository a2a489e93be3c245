#include "HistoryView.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "StoreText.h"
#include "VeskWebLink.h"
#include "VeskWebPage.h"

void LocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (url.scheme().compare(HistoryView::kPageScheme, Qt::CaseInsensitive) == 0) return;
  info.block(true);
  if (fview) fview->logrequest(url.toString(), "refused");
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (fview && job->requestMethod() == "GET" && job->requestUrl().path().startsWith(HistoryView::kPicturePath)) {
    fview->servepicture(job);
    return;
  }
  if (!fview || job->requestUrl() != fview->fpageurl || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The policy first: before html, a meta element opens the head and stands in it.
  static const QByteArray policy =
      QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") + HistoryView::kPolicy + "\">";
  auto* buffer = new QBuffer;
  buffer->setData(policy + fview->fpage);
  buffer->open(QIODevice::ReadOnly);
  connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
  job->reply("text/html;charset=utf-8", buffer);
}

HistoryPage::HistoryPage(QWebEngineProfile* profile, HistoryView& view) : QWebEnginePage(profile, &view), fview(view) {}

bool HistoryPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // No frame loads an address; a frame the page writes itself (srcdoc) asks nothing here and
  // holds the page's policy.
  if (!isMainFrame) return false;
  if (fview.ondocumentbegin) fview.ondocumentbegin(url.toString());
  if (type == NavigationTypeLinkClicked) {
    // A jump inside the page stays; a web link leaves for the browser, nothing else leaves.
    if (url.matches(this->url(), QUrl::RemoveFragment)) return true;
    veskopenweblink(url.toString());
    return false;
  }
  // The view loads nothing but its own page.
  return !fview.fpageurl.isEmpty() && url == fview.fpageurl;
}

QWebEnginePage* HistoryPage::createWindow(WebWindowType) { return nullptr; }

HistoryView::HistoryView(QWidget* parent) : QWebEngineView(parent) {
  // Off the record: nothing of the view is kept on disk.
  auto* profile = new QWebEngineProfile(this);
  finterceptor = new LocalOnlyInterceptor(*this, profile);
  profile->setUrlRequestInterceptor(finterceptor);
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
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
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
  fmailbox->view = this;
  // Before the main window is shown: it keeps its first native window.
  vesksetuppage(page);
}

HistoryView::~HistoryView() {
  // The page goes before its profile; the profile's end may still start requests of the page.
  QWebEngineProfile* profile = page()->profile();
  {
    // A check still running answers no one.
    std::lock_guard<std::mutex> hold(fmailbox->mutex);
    fmailbox->view = nullptr;
  }
  fschemehandler->forgetview();
  finterceptor->forgetview();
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

void HistoryView::registerscheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // A local scheme (no remote content may load it) whose pages may load what is local: the
  // engine's condition for their pictures (every file is still refused, by the pages' policy and
  // the interceptor). The pages' policy holds: the engine ignores it only for a scheme flagged so.
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void HistoryView::loadpage(const std::string& html, const std::filesystem::path& base) {
  const QByteArray page(html.data(), static_cast<qsizetype>(html.size()));
  if (!fpageurl.isEmpty() && !fstale && page == fpage) return;
  fstale = false;
  std::error_code ec;
  fbase = base.empty() ? base : std::filesystem::absolute(base, ec).lexically_normal();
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

std::string HistoryView::pictureaddress(const std::filesystem::path& picture) {
  return std::string(kPageScheme) + ":" + kPicturePath + picture.filename().string();
}

void HistoryView::servepicture(QWebEngineUrlRequestJob* job) {
  const QString url = job->requestUrl().toString();
  // An attachment's file name: a picture of the page's folder.
  const std::string name =
      job->requestUrl().path().mid(static_cast<qsizetype>(std::strlen(kPicturePath))).toStdString();
  if (fbase.empty() || !fpicturecheck || !vesktext::isattachmentfilename(name)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    logrequest(url, "not shown");
    return;
  }
  logrequest(url, "checking");
  const std::filesystem::path picture = fbase / name;
  auto& waiting = fwaiting[picture];
  waiting.emplace_back(job);
  if (waiting.size() > 1) return;  // its check is under way
  // The copy fits the largest picture the page shows, at the screen's pixel ratio.
  const qreal ratio = std::clamp(devicePixelRatioF(), 1.0, 4.0);
  const int width = static_cast<int>(std::ceil(kPictureWidth * ratio));
  const int height = static_cast<int>(std::ceil(kPictureHeight * ratio));
  // The check runs the picture program: off the main thread, so the window goes on. The thread
  // holds what it needs; its answer comes back as an event of the view, dropped once the view
  // is gone.
  std::thread([check = fpicturecheck, mailbox = fmailbox, picture, width, height] {
    const VeskPictureChecker::Checked checked = check(picture, width, height);
    std::lock_guard<std::mutex> hold(mailbox->mutex);
    if (!mailbox->view) return;
    auto* view = static_cast<HistoryView*>(mailbox->view);
    QMetaObject::invokeMethod(
        view, [view, picture, checked] { view->picturechecked(picture, checked); }, Qt::QueuedConnection);
  }).detach();
}

void HistoryView::picturechecked(const std::filesystem::path& picture, const VeskPictureChecker::Checked& checked) {
  auto found = fwaiting.find(picture);
  if (found == fwaiting.end()) return;
  const std::vector<QPointer<QWebEngineUrlRequestJob>> jobs = std::move(found->second);
  fwaiting.erase(found);
  QByteArray bytes;
  if (checked.shown) {
    QFile copy(QFile::decodeName(checked.copy.c_str()));
    if (copy.open(QIODevice::ReadOnly)) bytes = copy.readAll();
  }
  for (const auto& job : jobs) {
    if (!job) continue;  // the page went meanwhile
    const QString url = job->requestUrl().toString();
    if (bytes.isEmpty()) {
      // Not drawn: the engine gets nothing of it.
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      logrequest(url, "not shown");
      continue;
    }
    auto* buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(QByteArray::fromStdString(checked.mimetype), buffer);
    logrequest(url, "copy " + QFile::decodeName(checked.copy.c_str()));
  }
}
