// The history view: pages of any size served from memory, nothing from the network, links
// handed to the desktop, no new window.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeData>
#include <QWebEngineScript>
#include <QTcpServer>
#include <QWebEnginePage>
#include <fstream>
#include <iterator>

#include "StoreText.h"
#include "UiTestSupport.h"

namespace {

// code run in the world of the view's own script (the page's scripts do not run); in world, any.
QVariant runjs(HistoryView* view, const QString& code, quint32 world = HistoryView::kScriptWorld) {
  QVariant result;
  bool done = false;
  view->page()->runJavaScript(code, world, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  (void)QTest::qWaitFor([&] { return done; }, kWaitLimitMs);
  return result;
}

TEST(History, ThePageOfManyRecordsIsShownFromItsLastBubbleWithoutItsScript) {
  // The store's page: one bubble per record, scrolled down by the view once loaded (its own
  // script, which the page's policy does not bind), where the page's own script (which does not
  // run) would go. Bubbles away from the view are not laid
  // out, and the last one still ends at the bottom of the view.
  TestWindow w;
  HistoryView* view = w.historyview();
  for (int i = 1; i <= 2000; ++i) {
    const bool sent = i % 3 == 0;
    std::string text = "Message " + std::to_string(i) + " : r\xC3\xA9sultats re\xC3\xA7us";
    if (i % 7 == 0) {
      for (int line = 0; line < 6; ++line) text += ", ligne suppl\xC3\xA9mentaire du compte rendu de consultation";
    }
    w.fhistory.push_back(std::string(sent && i % 2 ? "<A>1</A>" : "") + "<ID>" + std::to_string(i) +
                         "</ID><SR>" + (sent ? "1" : "0") + "</SR><F>claire.bernard</F><DA>" +
                         vesktext::base64encode(text) + "</DA><AT>2024-03-14 10:12:00</AT>");
  }
  w.fhistory.push_back("<ID>2001</ID><SR>1</SR><F>moi</F><DA>" + vesktext::base64encode("le dernier") +
                       "</DA><AT>2024-03-14 10:13:00</AT>");
  w.displayhistoryfrommem();
  ASSERT_TRUE(waitloaded(view, view->pageurl()));

  EXPECT_EQ(runjs(view, "getComputedStyle(document.querySelector('body > p')).contentVisibility").toString(),
            "auto");
  // The load event has scrolled; what the last bubble holds is drawn at the bottom of the view.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return runjs(view,
                     "var r = document.querySelectorAll('body > p')[2000].getBoundingClientRect();"
                     "r.height > 0 && r.top >= 0 && r.bottom <= innerHeight + 1 &&"
                     "Math.abs(scrollY + innerHeight - document.documentElement.scrollHeight) <= 1")
            .toBool();
      },
      kWaitLimitMs));
  EXPECT_TRUE(runjs(view, "document.body.innerText.indexOf('le dernier') >= 0").toBool());
  // The page's script is the store's, unchanged, and it never ran: its function is not defined,
  // and nothing at all runs in the page's world.
  EXPECT_NE(view->pagehtml().indexOf("function autoScrolling()"), -1);
  EXPECT_FALSE(runjs(view, "typeof autoScrolling", QWebEngineScript::MainWorld).isValid());
  EXPECT_FALSE(runjs(view, "1 + 1", QWebEngineScript::MainWorld).isValid());
  EXPECT_EQ(runjs(view, "2 + 2").toInt(), 4);
}

TEST(History, NoPageScriptRunsAndNoDroppedFileIsFollowed) {
  TempDir dir;
  TestWindow w;
  HistoryView* view = w.historyview();
  w.loadhistoryhtml(
      "<html><head><script>document.title = 'ran';</script></head>"
      "<body onload=\"document.body.setAttribute('data-ran', 1)\">"
      "<img src=x onerror=\"document.body.setAttribute('data-error', 1)\">"
      "<canvas id=c></canvas><p>texte</p></body></html>",
      dir.path());
  const QUrl shown = view->pageurl();
  ASSERT_TRUE(waitloaded(view, shown));
  EXPECT_EQ(runjs(view, "document.title + '|' + document.body.getAttribute('data-ran') + '|' +"
                        "document.body.getAttribute('data-error')")
                .toString(),
            "|null|null");
  // No WebGL for a page whose renderer was taken over, and V8 without its JIT (which alone
  // offers WebAssembly).
  EXPECT_FALSE(runjs(view, "!!document.getElementById('c').getContext('webgl')").toBool());
  EXPECT_EQ(runjs(view, "typeof WebAssembly").toString(), "undefined");

  // A file dragged over the view and dropped is refused; the page stays.
  const QString file = QString::fromStdString((dir.path() / "000000001.png").string());
  QImage(4, 4, QImage::Format_RGB32).save(file);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  w.flasturldocumentbegin.clear();
  QList<QWidget*> targets = view->findChildren<QWidget*>();
  targets << view;
  for (QWidget* target : targets) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  QTest::qWait(300);
  EXPECT_EQ(view->url(), shown);
  EXPECT_EQ(w.flasturldocumentbegin, "");
}

// Every file under folder whose bytes hold text.
std::vector<std::string> fileswith(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST(History, ALargePageIsServedWholeFromMemoryAndNeverWritten) {
  // The temporary and the runtime folders of this test alone, looked through afterwards.
  TempDir tmp;
  const char* oldtmp = std::getenv("TMPDIR");
  const std::string keeptmp = oldtmp ? oldtmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");

  TestWindow w;
  HistoryView* view = w.historyview();
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += " Compte rendu de consultation, texte du message assez long.";
  std::string page = "<html><body>";
  for (int i = 0; i < 3000; ++i) {
    page += "<p align=left><table width='80%' bgcolor=#DDDDFF><TR><td align=left>Message num&#233;ro " +
            std::to_string(i) + filler + "</TD></TR></TABLE></P>";
  }
  page += "<p>Mme Lef&#232;vre, dossier 4711</p></body></html>";
  ASSERT_GT(page.size(), 2u * 1024 * 1024);  // past what an HTML text handed over directly may hold

  w.loadhistoryhtml(page, "/nonexistent/conversation");
  const QUrl first = view->pageurl();
  ASSERT_TRUE(waitloaded(view, first));
  EXPECT_EQ(runjs(view, "document.querySelectorAll('table').length").toInt(), 3000);
  EXPECT_EQ(w.flasturldocumentbegin, first.toString().toStdString());

  // A conversation of the store, shown: nothing of it is in a file.
  w.fhistory = {"<ID>1</ID><SR>0</SR><F>claire.bernard</F><DA>" + vesktext::base64encode("Mme Lef\xC3\xA8vre, dossier 4712") +
                "</DA><AT>2024-03-14 10:12:00</AT>"};
  w.displayhistoryfrommem();
  const QUrl second = view->pageurl();
  EXPECT_NE(second, first);
  ASSERT_TRUE(waitloaded(view, second));
  EXPECT_TRUE(runjs(view, "document.body.textContent.indexOf('Lef\u00e8vre, dossier 4712') >= 0").toBool());
  for (const auto& folder : {tmp.path(), runtime}) {
    EXPECT_EQ(fileswith(folder, "dossier 4711"), std::vector<std::string>{}) << folder;
    EXPECT_EQ(fileswith(folder, "dossier 4712"), std::vector<std::string>{}) << folder;
    EXPECT_EQ(fileswith(folder, "<html>"), std::vector<std::string>{}) << folder;
  }

  // The same page again is not loaded again; an earlier page's address gives nothing.
  w.displayhistoryfrommem();
  EXPECT_EQ(view->pageurl(), second);
  view->load(first);
  QTest::qWait(300);
  EXPECT_EQ(view->url(), second);

  if (oldtmp) {
    setenv("TMPDIR", keeptmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(History, NothingGoesToTheNetworkButLocalPicturesShow) {
  TempDir dir;
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::green);
  const QString local = QString::fromStdString((dir.path() / "000000001.png").string());
  ASSERT_TRUE(picture.save(local));

  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      ++connections;
      s->close();
    }
  });
  const QString at = QString("127.0.0.1:%1").arg(server.serverPort());

  TestWindow w;
  HistoryView* view = w.historyview();
  const QString page = QString(
                           "<html><head><link rel=stylesheet href='http://%1/s.css'></head><body>"
                           "<img id=local src='%2'><img src='http://%1/a.png'><img src='https://%1/b.png'>"
                           "<iframe src='http://%1/f.html'></iframe>"
                           "<script>fetch('http://%1/fetch').catch(function(){});"
                           "try { new WebSocket('ws://%1/ws'); } catch (e) {}"
                           "var x = new XMLHttpRequest(); x.open('GET', 'http://%1/xhr'); x.send();"
                           "</script></body></html>")
                           .arg(at, QString::fromStdString(HistoryView::pictureaddress(local.toStdString())));
  w.loadhistoryhtml(page.toStdString(), dir.path());
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return runjs(view, "document.getElementById('local').naturalWidth").toInt() == 8; },
                              kWaitLimitMs));
  QTest::qWait(300);
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(server.hasPendingConnections());
}

// The store's page with what its escaping must never let through written in by hand.
class HandWritten : public TestWindow {
 public:
  std::string written;
  void loadhistoryhtml(const std::string& html, const std::filesystem::path& base) override {
    std::string page = html;
    page.insert(page.rfind("</body>"), written);
    TestWindow::loadhistoryhtml(page, base);
  }
};

TEST(History, ThePagesPolicyLoadsNothingButItsPictures) {
  TempDir dir;
  HandWritten w;
  HistoryView* view = w.historyview();
  std::vector<QString> requests;
  view->onrequest = [&](const QString& url, const QString&) { requests.push_back(url); };
  w.fconversationfolder = dir.path() / "Conversations";
  const std::filesystem::path folder = w.fconversationfolder / "claire.bernard";
  std::filesystem::create_directories(folder);
  w.flastconversationname = "claire.bernard";
  // Pictures of the conversation: the first is a record's; each other one is named only by what
  // was written in, and asked for only if that loads.
  QImage picture(12, 10, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / ("00000000" + std::to_string(i) + ".PNG")).string())));
  }
  w.fhistory = {"<ID>1</ID><SR>0</SR><F>claire.bernard</F><DA>" + vesktext::base64encode("la photo") +
                "</DA><AT>2024-03-14 10:12:00</AT><PJ><UF>000000001.PNG</UF><F>" + vesktext::base64encode("photo.png") +
                "</F><T>PNG</T></PJ>"};
  const std::string gif = "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
  const struct {
    const char* what;
    std::string html;
    const char* picture;  // what it would ask for
  } cases[] = {
      {"a frame of data", "<iframe src=\"data:text/html,<img src='vesk-page:/image/000000002.PNG'>\"></iframe>",
       "000000002.PNG"},
      {"a frame of a picture", "<iframe src='vesk-page:/image/000000003.PNG'></iframe>", "000000003.PNG"},
      {"an object", "<object data='vesk-page:/image/000000004.PNG' type='image/png'></object>", "000000004.PNG"},
      {"a font", "<style>@font-face { font-family: f; src: url(vesk-page:/image/000000005.PNG); } b { font-family: f; }"
                 "</style><b>gras</b>",
       "000000005.PNG"},
      {"a style sheet", "<link rel=stylesheet href='vesk-page:/image/000000006.PNG'>", "000000006.PNG"},
      {"a data picture", "<img id=gif src='" + gif + "'>", nullptr},
      // The page's own frame, its text inline: under the page's policy.
      {"a data picture in a frame of its own", "<iframe srcdoc=\"<img src='" + gif + "'>\"></iframe>", nullptr},
      {"a script", "<script>document.title = 'ran'; document.body.setAttribute('data-ran', 1);</script>", nullptr},
      {"a handler", "<img src=x onerror=\"document.body.setAttribute('data-error', 1)\">", nullptr},
      {"a base", "<base href='https://www.exemple.invalid/'>", nullptr},
  };
  for (const auto& c : cases) w.written += c.html;
  w.displayhistoryfrommem();
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return runjs(view, "document.fonts.status === 'loaded' &&"
                           "Array.from(document.images).every(function (i) { return i.complete; })")
            .toBool();
      },
      kWaitLimitMs));

  // The conversation's picture is drawn (as the picture program's copy); nothing else is.
  EXPECT_EQ(runjs(view, "document.images[0].naturalWidth").toInt(), 12);
  EXPECT_EQ(runjs(view, "document.getElementById('gif').naturalWidth").toInt(), 0);
  EXPECT_EQ(runjs(view, "var i = document.querySelector('iframe[srcdoc]').contentDocument.images[0];"
                        "i.complete + ' ' + i.naturalWidth")
                .toString()
                .toStdString(),
            "true 0");
  for (const auto& c : cases) {
    if (!c.picture) continue;
    for (const QString& url : requests) EXPECT_FALSE(url.contains(c.picture)) << c.what << ": " << url.toStdString();
  }
  EXPECT_EQ(runjs(view, "document.title + '|' + document.body.getAttribute('data-ran') + '|' +"
                        "document.body.getAttribute('data-error')")
                .toString(),
            "|null|null");
  EXPECT_EQ(runjs(view, "document.baseURI").toString().toStdString(), view->pageurl().toString().toStdString());
}

class Opened : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

TEST(History, WebLinksGoToTheBrowserNothingElseLeavesAndNoWindowOpens) {
  TempDir dir;
  const std::filesystem::path picture = dir.path() / "000000001.JPEG";
  std::ofstream(picture) << "";
  Opened opened;
  for (const char* scheme : {"http", "https", "file", "mailto"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");

  TestWindow w;
  HistoryView* view = w.historyview();
  const QString page = QString(
                           "<html><body><a id=web href='https://www.exemple.invalid/page?vesk---1'>web</a>"
                           "<a id=pic href='%1'>photo</a><a id=copy href='%2'>copie</a>"
                           "<a id=doc href='file:///etc/hostname'>doc</a>"
                           "<a id=mail href='mailto:a@exemple.invalid'>mail</a>"
                           "<a id=new target=_blank href='https://www.exemple.invalid/new'>new</a>"
                           "<a id=last href='http://www.exemple.invalid/dernier'>dernier</a></body></html>")
                           .arg(QString::fromStdString(vesktext::fileurl(picture)),
                                QString::fromStdString(HistoryView::pictureaddress(picture)));
  w.loadhistoryhtml(page.toStdString(), dir.path());
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  const QUrl shown = view->url();

  runjs(view, "document.getElementById('web').click()");
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 1; }, kWaitLimitMs));
  EXPECT_EQ(opened.urls[0], QUrl("https://www.exemple.invalid/page?vesk---1"));
  EXPECT_EQ(w.flasturldocumentbegin, "https://www.exemple.invalid/page?vesk---1");

  // A picture's file, its copy, another file, mail, a new window: none leaves. Then a last web
  // link, which is the next to leave.
  for (const char* link : {"pic", "copy", "doc", "mail", "new", "last"}) {
    runjs(view, QString("document.getElementById('%1').click()").arg(link));
  }
  EXPECT_TRUE(runjs(view, "window.open('https://www.exemple.invalid/w') === null").toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 2; }, kWaitLimitMs));
  EXPECT_EQ(opened.urls[1], QUrl("http://www.exemple.invalid/dernier"));
  EXPECT_EQ(view->url(), shown);
  EXPECT_EQ(w.findChildren<QWebEngineView*>().size(), 1);

  for (const char* scheme : {"http", "https", "file", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

#include "test_history.moc"
