#include "HistoryView.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QDesktopServices>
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
#include <thread>

#include "StoreText.h"
#include "VeskWebPage.h"

void LocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (url.scheme().compare("file", Qt::CaseInsensitive) == 0) {
    // No file reaches the engine: a picture of the open conversation is fetched as its checked
    // copy, any other file is refused.
    const QUrl copy = fview ? fview->pictureaddress(url) : QUrl();
    if (copy.isEmpty()) {
      info.block(true);
      if (fview) fview->logrequest(url.toString(), "refused");
    } else {
      info.redirect(copy);
      fview->logrequest(url.toString(), "checking");
    }
    return;
  }
  if (!islocal(url)) info.block(true);
}

bool LocalOnlyInterceptor::islocal(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == HistoryView::kPageScheme || scheme == "data" || scheme == "blob" || scheme == "about";
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (fview && job->requestMethod() == "GET" && job->requestUrl().path().startsWith("image/")) {
    fview->servepicture(job);
    return;
  }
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
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // the pictures' addresses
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

QUrl HistoryView::pictureaddress(const QUrl& file) const {
  if (fbase.empty() || !file.isLocalFile() || file.hasQuery() || file.hasFragment()) return {};
  const std::filesystem::path path = std::filesystem::path(QFile::encodeName(file.toLocalFile()).toStdString());
  const std::string name = path.filename().string();
  if (path.parent_path().lexically_normal() != fbase || !vesktext::isattachmentfilename(name)) return {};
  return QUrl(QString("%1:image/%2/%3").arg(kPageScheme).arg(fpagecount).arg(QString::fromStdString(name)));
}

void HistoryView::servepicture(QWebEngineUrlRequestJob* job) {
  const QString url = job->requestUrl().toString();
  // "image", the page's number, the picture's file name: a picture of the page shown.
  const QStringList parts = job->requestUrl().path().split('/');
  if (parts.size() != 3 || parts[1] != QString::number(fpagecount) || fbase.empty() || !fpicturecheck ||
      !vesktext::isattachmentfilename(parts[2].toStdString())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    logrequest(url, "not shown");
    return;
  }
  const std::filesystem::path picture = fbase / parts[2].toStdString();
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
