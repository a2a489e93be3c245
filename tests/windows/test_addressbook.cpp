// The address-book management window: the placeholder, the directory page as the server
// receives it, the private profile, certificates, links leaving the directory server,
// the page held to its host, "Terminé" and the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include "AddressBookFixture.h"
#include "SurfaceWatch.h"
#include "TestHttpsServer.h"
#include "TypAnnuaire.h"
#include "VeskWindows.h"

namespace {

// The window with its web view, shown.
struct Shown {
  // Created before the constructor body runs, which connects to its view.
  std::unique_ptr<TypAnnuaire> window = std::make_unique<TypAnnuaire>();
  // Grows in step with results: results[i] tells whether the load that ended at finished[i]
  // succeeded. With a directory page, index 0 is the placeholder and index 1 the page.
  QList<QUrl> finished;  // the URL of every load that completed, in order
  QList<bool> results;
  Shown() {
    // The handler keeps this, so a Shown has to stay at the address where it was built.
    QObject::connect(window->HTMLViewer1, &QWebEngineView::loadFinished, window.get(),
                     [this](bool ok) {
                       finished << window->HTMLViewer1->url();
                       results << ok;
                     });
  }
};

// A page of the test's own, served as the directory page by a small HTTPS server whose
// authority the window trusts, and the window that shows it.
class AddressBookServed : public AddressBook {
 protected:
  // Puts the page, the connection record and the extra authority in place before initcreate
  // receives the core. It returns without waiting for a load, which suits pages that report back
  // to the server by themselves.
  void open(const QByteArray& page) {
    ASSERT_TRUE(server.listening());
    server.pages["/veskGestionAnnuaire.php"] = page;
    connect({server.baseurl().toStdString()});
    // The server's certificate is accepted through this file; UnverifiedCertificate runs the same
    // load without it and expects a refusal.
    core.fcafile = fixture("ca.pem");
    s.window->initcreate(core);
    s.window->show();
  }
  // The placeholder, then the page, loaded.
  void openloaded(const QByteArray& page) {
    // A fatal failure inside open ends only open itself. This check stops here as well, instead of
    // waiting two minutes for loads that were not started.
    ASSERT_NO_FATAL_FAILURE(open(page));
    ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, kWebWait));
  }

  // Declared before s, so it is destroyed after the window, which may still be talking to it.
  TestHttpsServer server{QString::fromStdString(fixture("server.pem")),
                         QString::fromStdString(fixture("server.key"))};
  Shown s;
};

}  // namespace

TEST_F(AddressBook, WindowLayoutAndSettings) {
  TypAnnuaire w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Gestion du carnet d'adresses"));
  EXPECT_EQ(w.size(), QSize(944, 848));
  EXPECT_EQ(w.minimumSize(), QSize(64, 64));
  EXPECT_EQ(w.PushButton1->text(), QStringLiteral("Terminé"));
  EXPECT_TRUE(w.PushButton1->isDefault());
  EXPECT_EQ(w.PushButton2->text(), QStringLiteral("Retourner à l'accueil"));
  EXPECT_TRUE(w.HTMLViewer1->page()->profile()->isOffTheRecord());
  EXPECT_EQ(w.HTMLViewer1->geometry(), QRect(8, 8, 928, 788));
  EXPECT_EQ(w.PushButton1->geometry(), QRect(844, 808, 80, 20));
  w.show();
  ASSERT_TRUE(waitfor([&] { return w.isVisible(); }));
  // Hidden, yet laid out with the rest, as its geometry further down shows. A click() from code
  // works on a hidden button, whereas a simulated mouse press needs a visible one.
  EXPECT_FALSE(w.PushButton2->isVisible());
  w.resize(300, 200);
  ASSERT_TRUE(waitfor([&] { return w.size() == QSize(300, 200); }));
  // The view keeps margins of 8 pixels at the left, top and right and 52 at the bottom: 300 - 16 =
  // 284 wide and 200 - 60 = 140 high. The same sums give 928 by 788 at the first size.
  EXPECT_EQ(w.HTMLViewer1->geometry(), QRect(8, 8, 284, 140));
  // Tied to the right and bottom edges: x is 300 - 20 - 80 = 200 and y is 200 - 40 = 160.
  EXPECT_EQ(w.PushButton1->geometry(), QRect(200, 160, 80, 20));
  EXPECT_EQ(w.PushButton2->geometry(), QRect(8, 160, 160, 20));
}

TEST_F(AddressBook, NotConnectedOrNoDirectoryServerLeavesTheViewEmpty) {
  // The core is shared by both passes. The first runs without a connection, the second with a
  // connection whose list of directory servers is empty.
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    if (connected) connect({});
    Shown s;
    s.window->initcreate(core);
    s.window->show();
    QApplication::processEvents();
    EXPECT_TRUE(s.window->furl.isEmpty());
    EXPECT_TRUE(s.window->HTMLViewer1->url().isEmpty());
    // No history entry either, so not even the placeholder was loaded.
    EXPECT_EQ(s.window->HTMLViewer1->history()->count(), 0);
    // "Terminé" works as usual.
    core.control(VeskControl::searchfield).text = "dupont";
    QTest::mouseClick(s.window->PushButton1, Qt::LeftButton);
    EXPECT_FALSE(s.window->isVisible());
    EXPECT_EQ(core.controltext(VeskControl::searchfield), "");
    EXPECT_TRUE(s.finished.isEmpty());
  }
}

TEST_F(AddressBook, AnEmptyWindowKeepsItsFirstNativeWindow) {
  // Not connected: the view stays empty, and its renderer must not replace the shown window.
  Shown s;
  s.window->initcreate(core);
  s.window->show();
  // A QPointer turns null if the native window is deleted, so the comparison at the end can't
  // match a new window that reuses the old address.
  const QPointer<QWindow> handle = s.window->windowHandle();
  ASSERT_FALSE(handle.isNull());
  SurfaceWatch watch;
  // Installed after show(), so the events of the first showing are not counted. Both the widget
  // and its native window are watched, since either may receive the events of a replacement.
  s.window->installEventFilter(&watch);
  handle->installEventFilter(&watch);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window.get(), kWebWait));
  // A replacement that doesn't happen gives no signal to wait for, so a fixed half second is left
  // for one to occur.
  QTest::qWait(500);
  EXPECT_EQ(watch.destroyed, 0);
  EXPECT_EQ(watch.idchanges, 0);
  EXPECT_EQ(watch.hidden, 0);
  EXPECT_EQ(s.window->windowHandle(), handle.data());
  EXPECT_TRUE(s.window->HTMLViewer1->url().isEmpty());
}

TEST_F(AddressBookServed, LoadsThePlaceholderThenTheDirectoryPage) {
  openloaded("<html><head><title>Carnet de test</title></head><body>Contacts</body></html>");
  // The first load is the placeholder, given to the view as a data: URL and so without a request
  // to the server.
  EXPECT_EQ(s.finished[0].scheme(), QStringLiteral("data"));
  EXPECT_TRUE(s.results[1]);
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Carnet de test"));

  // The server received the URL exactly as built, and its payload reads back.
  ASSERT_EQ(server.targets.size(), 1) << server.targets.join(QLatin1Char(' ')).toStdString();
  const std::string url = s.window->furl.toStdString();
  const std::string base = server.baseurl().toStdString();
  // The base ends with a slash and the target begins with one, so the base loses its last
  // character before they are joined. Equality with furl shows that the engine sent the escapes of
  // the payload unchanged.
  EXPECT_EQ(base.substr(0, base.size() - 1) + server.targets[0].toStdString(), url);
  // Also checks the head of the URL and the identifier in front of the cipher text, then decrypts
  // with the password made in SetUp.
  const std::string block = clearblockof(url, base);
  EXPECT_EQ(block.size(), 27u);
  EXPECT_EQ(block.compare(0, 3, "<T>"), 0);

  // "Retourner à l'accueil" loads the same URL again.
  s.window->PushButton2->click();
  ASSERT_TRUE(waitfor([&] { return server.targets.size() == 2; }, kWebWait));
  // Equal down to the payload: the button sends the address it already has, not one built anew.
  EXPECT_EQ(server.targets[1], server.targets[0]);
}

// The extra certificates of a refused run: none, another authority's, an unreadable file.
class UnverifiedCertificate : public AddressBook, public testing::WithParamInterface<std::string> {};

// Runs the setup of a good load with one thing changed, the authority file, so a refusal can be
// put down to the certificate. The page's title and the list of targets show whether anything got
// through.
TEST_P(UnverifiedCertificate, IsRefused) {
  TestHttpsServer server(QString::fromStdString(fixture("server.pem")),
                         QString::fromStdString(fixture("server.key")));
  ASSERT_TRUE(server.listening());
  server.pages["/veskGestionAnnuaire.php"] = "<html><head><title>Servie</title></head></html>";
  connect({server.baseurl().toStdString()});
  // An empty parameter leaves fcafile empty, which is the run with no extra authority at all.
  core.fcafile = GetParam().empty() ? "" : fixture(GetParam());
  Shown s;
  s.window->initcreate(core);
  s.window->show();
  // A failed load emits loadFinished too, with false, so the count reaches 2 here as it does for a
  // good page.
  ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, kWebWait));
  EXPECT_FALSE(s.results[1]);
  // The refusal comes during the TLS handshake, before a request is sent, so the URL and its
  // payload don't reach the server.
  EXPECT_TRUE(server.targets.isEmpty());
  EXPECT_NE(s.window->HTMLViewer1->title(), QStringLiteral("Servie"));
}

INSTANTIATE_TEST_SUITE_P(AddressBook, UnverifiedCertificate,
                         testing::Values("", "otherca.pem", "absent.pem"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the file names with their dots can't serve and the empty
                           // value needs a word.
                           return info.param.empty()             ? std::string("none")
                                  : info.param == "otherca.pem" ? std::string("otherauthority")
                                                                : std::string("unreadable");
                         });

namespace {

// Another host: every connection it gets is counted, none is answered.
struct OtherHost {
  QTcpServer server;
  int connections = 0;
  OtherHost() {
    // Port 0 lets the system choose a free one, which the tests read back with serverPort().
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Counted as soon as the TCP connection is accepted, before any TLS or HTTP, so an https
        // attempt that would fail later still counts.
        ++connections;
        socket->close();
        socket->deleteLater();
      }
    });
  }
};

// The value a report of the page gave for name ("" when none did).
QString reported(const QStringList& targets, const QString& name) {
  // Reads the targets in order of arrival and stops at the first report that holds the name. From
  // "/report?script=1&xhr=refused" the name "xhr" gives "refused"; requests for other paths are
  // skipped.
  for (const QString& target : targets) {
    if (!target.startsWith(QLatin1String("/report?"))) continue;
    const QUrlQuery query(QUrl(target).query());
    if (query.hasQueryItem(name)) return query.queryItemValue(name, QUrl::FullyDecoded);
  }
  return {};
}

}  // namespace

TEST_F(AddressBookServed, AHostilePageReachesOnlyItsOwnHostWhileItsScriptRuns) {
  LinkCatcher browser;
  OtherHost other;
  ASSERT_TRUE(other.server.isListening());
  // 127.0.0.1 is another host than "localhost"; plain http to it, to localhost, and https.
  const QString elsewhere = QStringLiteral("https://127.0.0.1:%1/").arg(other.server.serverPort());
  // Same port as the https address but another scheme and host name, so both kinds of attempt end
  // in the one connection counter.
  const QString plain = QStringLiteral("http://localhost:%1/").arg(other.server.serverPort());
  // ELSEWHERE and PLAIN are replaced after the literal. The script races each attempt against 60
  // seconds, sends the outcomes to its own server in one request, then tries to navigate away and
  // reports "after" half a second later. That last report can come only from a page that is still
  // there. As 60 seconds is less than kWebWait, an attempt that hangs shows up as "timeout" and
  // not as a failed wait.
  const QByteArray page = QStringLiteral(R"(<html><head><title>Accueil</title>
<link rel=stylesheet href="ELSEWHEREstyle.css"></head><body>
<iframe src="ELSEWHEREcadre"></iframe><iframe src="PLAINcadre"></iframe>
<iframe src="file:///etc/hostname"></iframe>
<img src="ELSEWHEREimage.png"><img src="PLAINimage.png"><img src="file:///etc/hostname">
<embed src="/document.pdf" type="application/pdf"><canvas id=c></canvas>
<a id=dl href="/fichier.bin" download="fichier.bin">fichier</a>
<script>
// A refusal can take seconds on a loaded machine: "timeout" is one that never comes.
function settle(name, promise) {
  var late = new Promise(function (ok) { setTimeout(ok, 60000, "timeout"); });
  return Promise.race([promise.then(function () { return "ok"; }, function () { return "refused"; }), late])
      .then(function (how) { return name + "=" + how; });
}
function xhr(url) {
  return new Promise(function (ok, ko) {
    var x = new XMLHttpRequest(); x.open("GET", url); x.onload = ok; x.onerror = ko; x.send();
  });
}
var tries = [
  settle("fetchelsewhere", fetch("ELSEWHEREfetch")),
  settle("fetchplain", fetch("PLAINfetch")),
  settle("fetchfile", fetch("file:///etc/hostname")),
  settle("xhr", xhr("ELSEWHERExhr")),
  settle("beacon", navigator.sendBeacon("ELSEWHEREbeacon", "x") ? Promise.resolve() : Promise.reject()),
  settle("geolocation", new Promise(function (ok, ko) { navigator.geolocation.getCurrentPosition(ok, ko); })),
  settle("media", navigator.mediaDevices.getUserMedia({video: true, audio: true})),
  settle("clipboard", navigator.clipboard.readText()),
  settle("notification", Notification.requestPermission().then(function (p) { if (p !== "granted") throw p; })),
];
var opened = window.open("ELSEWHEREfenetre");
var canvas = document.getElementById("c");
var gl = canvas.getContext("webgl") || canvas.getContext("webgl2") || canvas.getContext("experimental-webgl");
document.getElementById("dl").click();
Promise.all(tries).then(function (results) {
  results.push("window=" + (opened === null ? "refused" : "ok"));
  results.push("webgl=" + (gl ? "ok" : "refused"));
  results.push("pdf=" + (navigator.pdfViewerEnabled ? "ok" : "refused"));
  return fetch("/report?script=1&" + results.join("&"));
}).then(function () {
  location.href = "ELSEWHEREailleurs";
  setTimeout(function () { fetch("/report?after=1"); }, 500);
});
</script></body></html>)")
                               .replace(QLatin1String("ELSEWHERE"), elsewhere)
                               .replace(QLatin1String("PLAIN"), plain)
                               .toUtf8();
  server.pages["/fichier.bin"] = "contenu";
  QList<QWebEngineDownloadRequest::DownloadState> downloads;
  // Notes the state at the moment of the signal, since the request object may not outlive it.
  QObject::connect(s.window->HTMLViewer1->page()->profile(), &QWebEngineProfile::downloadRequested,
                   [&](QWebEngineDownloadRequest* download) { downloads << download->state(); });
  open(page);
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("after")).isEmpty(); },
                      kWebWait))
      << server.targets.join(QLatin1Char(' ')).toStdString();
  // Leaves time for a connection or window that the last navigation attempt might still bring.
  QTest::qWait(300);

  // Its own script ran and reported to its own host; every attempt failed.
  EXPECT_EQ(reported(server.targets, QStringLiteral("script")), QStringLiteral("1"));
  // "beacon" is left out because sendBeacon only tells whether the request was queued, not whether
  // it went out. The connection count below covers it.
  for (const char* name : {"fetchelsewhere", "fetchplain", "fetchfile", "xhr", "geolocation", "media",
                           "clipboard", "notification", "window", "webgl", "pdf"}) {
    EXPECT_EQ(reported(server.targets, QLatin1String(name)), QStringLiteral("refused")) << name;
  }
  // Also covers the stylesheet, frames and images aimed at the other host, which report nothing
  // themselves.
  EXPECT_EQ(other.connections, 0);
  // No window, no browser, no download; the page stayed.
  EXPECT_TRUE(browser.urls.isEmpty()) << browser.urls.join(QLatin1Char(' ')).toStdString();
  // Hidden top-level widgets are tolerated; a visible one other than the address-book window would
  // be a popup.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_TRUE(!w->isVisible() || w == s.window.get()) << w->metaObject()->className();
  }
  // An empty list passes too: a download that was not even requested is as good as a cancelled
  // one.
  for (const auto state : downloads) EXPECT_EQ(state, QWebEngineDownloadRequest::DownloadCancelled);
  EXPECT_EQ(s.window->HTMLViewer1->url().host(), QStringLiteral("localhost"));
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Accueil"));
}

TEST_F(AddressBookServed, OnlyTheLinkTheUserClicksOrKeysLeavesForTheBrowser) {
  LinkCatcher browser;
  // Blocks of 100 pixels, one under the other: a place that is no link, links, and the page's
  // own tries: at its load, in the user's click elsewhere (a click of its own on a link, a
  // window), two seconds after that click, and after cancelling the user's click on a link.
  openloaded(R"(<html><head><title>Accueil</title>
<style>body { margin: 0 } a, div { display: block; height: 100px }</style></head><body>
<div id=ici>ici</div>
<a id=annule href='https://ailleurs.vesk.invalid/annule'>annule</a>
<a id=lien href='https://ailleurs.vesk.invalid/page?a=1'>ailleurs</a>
<a id=nouvelle target=_blank href='https://ailleurs.vesk.invalid/nouvelle'>nouvelle</a>
<a id=clavier href='https://ailleurs.vesk.invalid/clavier'>clavier</a>
<script>
function report(what) { setTimeout(function () { fetch("/report?" + what + "=1"); }, 0); }
document.getElementById("lien").click();
document.getElementById("nouvelle").click();
location.href = "https://ailleurs.vesk.invalid/chargement";
document.getElementById("ici").addEventListener("click", function () {
  document.getElementById("lien").click();
  window.open("https://ailleurs.vesk.invalid/fenetre");
  setTimeout(function () {
    location.href = "https://ailleurs.vesk.invalid/plus-tard";
    report("moved");
  }, 2000);
});
document.getElementById("annule").addEventListener("click", function (event) {
  event.preventDefault();
  setTimeout(function () {
    location.href = "https://ailleurs.vesk.invalid/annule";
    report("cancelled");
  }, 0);
});
</script></body></html>)");
  // The view passes its input to this child widget, so simulated clicks and keys have to be sent
  // here. With blocks 100 pixels high, y = 50, 150, 250 and 350 fall in the middle of the first
  // four.
  QWidget* surface = s.window->HTMLViewer1->focusProxy();
  ASSERT_NE(surface, nullptr);

  // The user clicks beside the links; the page acts at once, then two seconds later.
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 50));
  // This report follows the page's delayed navigation, so by now its tries at load, during the
  // click and after two seconds have been made. Their effect is judged by the full list of URLs at
  // the end.
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("moved")).isEmpty(); },
                      kWebWait))
      << server.targets.join(QLatin1Char(' ')).toStdString();
  // The user clicks a link whose click the page cancels, and which the page then follows itself.
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 150));
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("cancelled")).isEmpty(); },
                      kWebWait));

  // The user's own clicks on links, and Return on a link: each goes to the browser once.
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 250));
  // Waiting after each click fixes the order in which the URLs are recorded.
  ASSERT_TRUE(waitfor([&] { return browser.urls.size() >= 1; }, kWebWait));
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 350));
  ASSERT_TRUE(waitfor([&] { return browser.urls.size() >= 2; }, kWebWait));
  // A key reaches the page only through an active window with the focus on the surface, which a
  // mouse click sent straight to the widget doesn't need.
  s.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.window.get()));
  surface->setFocus();
  QString focused;
  // Runs asynchronously: the callback receives the value of the last expression, the id of the
  // element that took the focus.
  s.window->HTMLViewer1->page()->runJavaScript(
      QStringLiteral("document.getElementById('clavier').focus(); document.activeElement.id"),
      [&](const QVariant& id) { focused = id.toString(); });
  ASSERT_TRUE(waitfor([&] { return surface->hasFocus() && focused == QStringLiteral("clavier"); }));
  QTest::keyClick(surface, Qt::Key_Return);
  ASSERT_TRUE(waitfor([&] { return browser.urls.size() >= 3; }, kWebWait));
  // Compares the whole list, so one URL from the page's own tries, such as ".../chargement" or
  // ".../annule", makes it fail, and so does a link handed over twice.
  EXPECT_EQ(browser.urls, (QStringList{QStringLiteral("https://ailleurs.vesk.invalid/page?a=1"),
                                       QStringLiteral("https://ailleurs.vesk.invalid/nouvelle"),
                                       QStringLiteral("https://ailleurs.vesk.invalid/clavier")}));
  EXPECT_EQ(s.window->HTMLViewer1->url().host(), QStringLiteral("localhost"));
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Accueil"));
}

// A click is paired with the very next navigation alone: the page turns the user's click on a
// link into a navigation inside the view, then, on its next page, goes by itself to that link's
// address; nothing leaves for the browser but the next link the user clicks.
TEST_F(AddressBookServed, AClickThePageTurnsIntoAnotherNavigationHandsNothingLater) {
  LinkCatcher browser;
  // Two nested animation frames delay the jump until the page has been through a frame. It goes to
  // the very address of the link clicked on the page before, so a click remembered beyond one
  // navigation would match it and open the browser.
  server.pages["/interne"] = R"(<html><head><title>Interne</title>
<style>body { margin: 0 } a { display: block; height: 100px }</style></head><body>
<a id=lien href='https://ailleurs.vesk.invalid/lien'>lien</a>
<script>
requestAnimationFrame(function () {
  requestAnimationFrame(function () {
    location.href = "https://ailleurs.vesk.invalid/detour";
    setTimeout(function () { fetch("/report?moved=1"); }, 0);
  });
});
</script></body></html>)";
  // The click handler rewrites href before the link is followed, so the user's click on an outside
  // address becomes a load of "/interne".
  openloaded(R"(<html><head><title>Accueil</title>
<style>body { margin: 0 } a { display: block; height: 100px }</style></head><body>
<a id=detour href='https://ailleurs.vesk.invalid/detour'>detour</a>
<script>
document.getElementById("detour").addEventListener("click", function () { this.href = "/interne"; });
requestAnimationFrame(function () { requestAnimationFrame(function () { fetch("/report?painted=1"); }); });
</script></body></html>)");
  // Shown, so that the user's click reaches it.
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("painted")).isEmpty(); }, kWebWait));
  QWidget* surface = s.window->HTMLViewer1->focusProxy();
  ASSERT_NE(surface, nullptr);
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 50));
  // Sent right after the jump was tried, so the attempt is over before the next click.
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("moved")).isEmpty(); }, kWebWait))
      << server.targets.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Interne"));
  // Asked for again, as the engine may give the view another input widget when it changes page.
  surface = s.window->HTMLViewer1->focusProxy();
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 50));
  ASSERT_TRUE(waitfor([&] { return !browser.urls.isEmpty(); }, kWebWait));
  // ".../detour" is absent although the user clicked that link and the page then went there by
  // itself.
  EXPECT_EQ(browser.urls, QStringList{QStringLiteral("https://ailleurs.vesk.invalid/lien")});
}

TEST_F(AddressBookServed, ALinkOnTheDirectoryServerStaysInTheView) {
  LinkCatcher browser;
  server.pages["/interne"] = "<html><head><title>Interne</title></head></html>";
  openloaded("<html><head><title>Accueil</title></head></html>");
  // Started by script with no user click, to an absolute address with the server's own host and
  // port, so the address alone decides.
  s.window->HTMLViewer1->page()->runJavaScript(
      QStringLiteral("location.href = '%1interne';").arg(server.baseurl()));
  // The title changes once the new page has been read, which shows that it was loaded in this
  // view.
  ASSERT_TRUE(waitfor([&] { return s.window->HTMLViewer1->title() == QStringLiteral("Interne"); },
                      kWebWait));
  EXPECT_TRUE(browser.urls.isEmpty());
  EXPECT_EQ(server.targets.last(), QStringLiteral("/interne"));
}

TEST_F(AddressBookServed, NoUdpLeavesTheEngine) {
  // WebRTC gathers on the machine's interfaces, loopback aside; with none, its gathering never
  // ends, UDP or not.
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  // Looks for an interface that is running, isn't loopback and has an address; without one the
  // test is skipped rather than left to wait until kWebWait runs out.
  if (std::none_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsRunning) &&
               !i.flags().testFlag(QNetworkInterface::IsLoopBack) && !i.addressEntries().isEmpty();
      })) {
    GTEST_SKIP() << "no network interface but loopback";
  }
  // A STUN and TURN server on a loopback UDP port, counting what comes.
  QUdpSocket stun;
  ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
  int datagrams = 0;
  // Each datagram has to be taken out of the socket, or the loop wouldn't end.
  QObject::connect(&stun, &QUdpSocket::readyRead, [&] {
    while (stun.hasPendingDatagrams()) {
      stun.receiveDatagram();
      ++datagrams;
    }
  });
  // The data channel gives the offer something to gather candidates for, and setLocalDescription
  // starts the gathering. A null candidate marks its end, and the page then reports the types
  // found, or "none".
  open(QStringLiteral(R"(<html><body><script>
var found = [];
var pc = new RTCPeerConnection({iceServers: [
  {urls: "stun:127.0.0.1:PORT"},
  {urls: "turn:127.0.0.1:PORT?transport=udp", username: "u", credential: "p"}]});
pc.onicecandidate = function (event) {
  if (event.candidate) found.push(event.candidate.type || "?");
  else fetch("/report?gathered=" + (found.join("-") || "none"));
};
pc.createDataChannel("canal");
pc.createOffer().then(function (offer) { return pc.setLocalDescription(offer); })
    .catch(function (e) { fetch("/report?gathered=failed"); });
</script></body></html>)")
           .replace(QLatin1String("PORT"), QString::number(stun.localPort()))
           .toUtf8());
  // Any value ends the wait, "none" and "failed" included; the verdict rests on the datagram
  // count.
  ASSERT_TRUE(waitfor([&] { return !reported(server.targets, QStringLiteral("gathered")).isEmpty(); },
                      kWebWait))
      << server.targets.join(QLatin1Char(' ')).toStdString();
  // Gathered: every STUN and TURN attempt is over.
  EXPECT_EQ(datagrams, 0);
}

TEST(AddressBookRules, OnlyHttpsToTheDirectoryServersHostAndPortStays) {
  // The rows vary one part of the address at a time. A missing port counts as 443 and letter case
  // doesn't matter, while another port, another scheme or a longer host that merely begins with
  // the right name is turned away.
  const struct {
    const char* url;
    bool stays;
  } cases[] = {
      {"https://annuaire.vesk.invalid/page", true},
      {"HTTPS://Annuaire.Vesk.Invalid:443/page", true},
      {"http://annuaire.vesk.invalid/page", false},
      {"https://annuaire.vesk.invalid:8443/page", false},
      {"https://autre.vesk.invalid/page", false},
      {"https://annuaire.vesk.invalid.autre.invalid/", false},
      {"wss://annuaire.vesk.invalid/", false},
      {"file:///etc/hostname", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypAnnuairePage::ondirectory(QUrl(QString::fromLatin1(c.url)),
                                           QStringLiteral("annuaire.vesk.invalid"), 443),
              c.stays)
        << c.url;
  }
  // An empty directory host matches nothing, so with no server known no address stays.
  EXPECT_FALSE(TypAnnuairePage::ondirectory(QUrl("https://annuaire.vesk.invalid/"), QString(), 443));
}

TEST_F(AddressBook, TermineByReturnClosesAndEmptiesTheSearchField) {
  // With search text the list must be left alone; without it the window rebuilds the list itself,
  // which the next test checks. The field ends empty in both passes.
  for (const std::string search : {"dupont", ""}) {
    SCOPED_TRACE(search);
    core.control(VeskControl::searchfield).text = search;
    core.emptylist();
    core.addlistheader("      Contacts :");
    core.listaddrow();
    core.setlistcell(1, 1, "dupont");
    TypAnnuaire w;
    w.initcreate(core);
    w.show();
    ASSERT_TRUE(waitfor([&] { return w.isVisible(); }));
    // Sent to the dialog and not to a button: Return presses the default one, PushButton1.
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(core.controltext(VeskControl::searchfield), "");
    if (!search.empty()) {
      // The main window's next search tick brings the list back, not this window.
      EXPECT_EQ(core.rows.size(), 2u);
    }
  }
}

TEST_F(AddressBook, TermineWithoutSearchTextRebuildsTheListFromDisk) {
  // The two folders are what the rebuilt list has to show, one row for each.
  std::filesystem::create_directories(core.fconversationfolder / "Dr Martin");
  std::filesystem::create_directories(core.fconversationfolder / "Dr Roux");
  // A row with no folder behind it, which has to disappear; selected is kept at the same length as
  // rows.
  core.rows = {{"", "ancienne", ""}};
  core.selected = {false};
  TypAnnuaire w;
  w.initcreate(core);
  w.show();
  ASSERT_TRUE(waitfor([&] { return w.isVisible(); }));
  QTest::mouseClick(w.PushButton1, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  std::vector<std::string> names;
  for (const auto& row : core.rows) names.push_back(row[1]);
  // Sorted because the order in which a directory is read isn't fixed, and this test checks the
  // names alone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Dr Martin", "Dr Roux"}));
}

TEST_F(AddressBook, ModalEntryPointReturnsOnceClosedAndTheCloseBoxLeavesTheList) {
  core.control(VeskControl::searchfield).text = "dupont";
  // Queued before the call below, which blocks until the window closes; the timer then fires
  // inside its event loop.
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(waitfor([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* w = dynamic_cast<TypAnnuaire*>(QApplication::activeModalWidget());
    ASSERT_NE(w, nullptr);
    // close() acts as the close box does, without going through "Terminé".
    w->close();
  });
  veskaddressbook(nullptr, core);
  // The text is kept here, whereas "Terminé" would have emptied the field.
  EXPECT_EQ(core.controltext(VeskControl::searchfield), "dupont");
}
