// The address-book management window: the placeholder, the directory page as the server
// receives it, the private profile, certificates, links leaving the directory server,
// "Terminé" and the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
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
  std::unique_ptr<TypAnnuaire> window = std::make_unique<TypAnnuaire>();
  QList<QUrl> finished;  // the URL of every load that completed, in order
  QList<bool> results;
  Shown() {
    QObject::connect(window->HTMLViewer1, &QWebEngineView::loadFinished, window.get(),
                     [this](bool ok) {
                       finished << window->HTMLViewer1->url();
                       results << ok;
                     });
  }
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
  EXPECT_FALSE(w.PushButton2->isVisible());
  w.resize(300, 200);
  ASSERT_TRUE(waitfor([&] { return w.size() == QSize(300, 200); }));
  EXPECT_EQ(w.HTMLViewer1->geometry(), QRect(8, 8, 284, 140));
  EXPECT_EQ(w.PushButton1->geometry(), QRect(200, 160, 80, 20));
  EXPECT_EQ(w.PushButton2->geometry(), QRect(8, 160, 160, 20));
}

TEST_F(AddressBook, NotConnectedOrNoDirectoryServerLeavesTheViewEmpty) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    if (connected) connect({});
    Shown s;
    s.window->initcreate(core);
    s.window->show();
    QApplication::processEvents();
    EXPECT_TRUE(s.window->furl.isEmpty());
    EXPECT_TRUE(s.window->HTMLViewer1->url().isEmpty());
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
  const QPointer<QWindow> handle = s.window->windowHandle();
  ASSERT_FALSE(handle.isNull());
  SurfaceWatch watch;
  s.window->installEventFilter(&watch);
  handle->installEventFilter(&watch);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window.get()));
  QTest::qWait(500);
  EXPECT_EQ(watch.destroyed, 0);
  EXPECT_EQ(watch.idchanges, 0);
  EXPECT_EQ(watch.hidden, 0);
  EXPECT_EQ(s.window->windowHandle(), handle.data());
  EXPECT_TRUE(s.window->HTMLViewer1->url().isEmpty());
}

TEST_F(AddressBook, LoadsThePlaceholderThenTheDirectoryPage) {
  TestHttpsServer server(QString::fromStdString(fixture("server.pem")),
                         QString::fromStdString(fixture("server.key")));
  ASSERT_TRUE(server.listening());
  server.pages["/veskGestionAnnuaire.php"] =
      "<html><head><title>Carnet de test</title></head><body>Contacts</body></html>";
  connect({server.baseurl().toStdString()});
  core.fcafile = fixture("ca.pem");

  Shown s;
  s.window->initcreate(core);
  s.window->show();
  ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, kWebWait));
  EXPECT_EQ(s.finished[0].scheme(), QStringLiteral("data"));
  EXPECT_TRUE(s.results[1]);
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Carnet de test"));

  // The server received the URL exactly as built, and its payload reads back.
  ASSERT_EQ(server.targets.size(), 1) << server.targets.join(QLatin1Char(' ')).toStdString();
  const std::string url = s.window->furl.toStdString();
  const std::string base = server.baseurl().toStdString();
  EXPECT_EQ(base.substr(0, base.size() - 1) + server.targets[0].toStdString(), url);
  const std::string block = clearblockof(url, base);
  EXPECT_EQ(block.size(), 27u);
  EXPECT_EQ(block.compare(0, 3, "<T>"), 0);

  // "Retourner à l'accueil" loads the same URL again.
  s.window->PushButton2->click();
  ASSERT_TRUE(waitfor([&] { return server.targets.size() == 2; }, kWebWait));
  EXPECT_EQ(server.targets[1], server.targets[0]);
}

// The extra certificates of a refused run: none, another authority's, an unreadable file.
class UnverifiedCertificate : public AddressBook, public testing::WithParamInterface<std::string> {};

TEST_P(UnverifiedCertificate, IsRefused) {
  TestHttpsServer server(QString::fromStdString(fixture("server.pem")),
                         QString::fromStdString(fixture("server.key")));
  ASSERT_TRUE(server.listening());
  server.pages["/veskGestionAnnuaire.php"] = "<html><head><title>Servie</title></head></html>";
  connect({server.baseurl().toStdString()});
  core.fcafile = GetParam().empty() ? "" : fixture(GetParam());
  Shown s;
  s.window->initcreate(core);
  s.window->show();
  ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, kWebWait));
  EXPECT_FALSE(s.results[1]);
  EXPECT_TRUE(server.targets.isEmpty());
  EXPECT_NE(s.window->HTMLViewer1->title(), QStringLiteral("Servie"));
}

INSTANTIATE_TEST_SUITE_P(AddressBook, UnverifiedCertificate,
                         testing::Values("", "otherca.pem", "absent.pem"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.empty()             ? std::string("none")
                                  : info.param == "otherca.pem" ? std::string("otherauthority")
                                                                : std::string("unreadable");
                         });

TEST_F(AddressBook, LinksLeavingTheDirectoryServerGoToTheBrowser) {
  LinkCatcher browser;
  TestHttpsServer server(QString::fromStdString(fixture("server.pem")),
                         QString::fromStdString(fixture("server.key")));
  ASSERT_TRUE(server.listening());
  server.pages["/veskGestionAnnuaire.php"] =
      "<html><head><title>Accueil</title></head><body><script>"
      "window.open('https://ailleurs.vesk.invalid/fenetre');"
      "setTimeout(function(){ location.href = 'https://ailleurs.vesk.invalid/page?a=1'; }, 0);"
      "</script></body></html>";
  server.pages["/interne"] = "<html><head><title>Interne</title></head></html>";
  connect({server.baseurl().toStdString()});
  core.fcafile = fixture("ca.pem");
  Shown s;
  s.window->initcreate(core);
  s.window->show();
  ASSERT_TRUE(waitfor([&] { return browser.urls.size() >= 2; }, kWebWait));
  EXPECT_TRUE(browser.urls.contains(QStringLiteral("https://ailleurs.vesk.invalid/fenetre")));
  EXPECT_TRUE(browser.urls.contains(QStringLiteral("https://ailleurs.vesk.invalid/page?a=1")));
  EXPECT_EQ(s.window->HTMLViewer1->url().host(), QStringLiteral("localhost"));
  EXPECT_EQ(s.window->HTMLViewer1->title(), QStringLiteral("Accueil"));
  // No other window was opened.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_TRUE(!w->isVisible() || w == s.window.get()) << w->metaObject()->className();
  }

  // A link on the directory server's own host stays in the view.
  s.window->HTMLViewer1->page()->runJavaScript(
      QStringLiteral("location.href = '%1interne';").arg(server.baseurl()));
  ASSERT_TRUE(waitfor([&] { return s.window->HTMLViewer1->title() == QStringLiteral("Interne"); },
                      kWebWait));
  EXPECT_EQ(browser.urls.size(), 2);
  EXPECT_EQ(server.targets.last(), QStringLiteral("/interne"));
}

TEST_F(AddressBook, TermineByReturnClosesAndEmptiesTheSearchField) {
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
  std::filesystem::create_directories(core.fconversationfolder / "Dr Martin");
  std::filesystem::create_directories(core.fconversationfolder / "Dr Roux");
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
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Dr Martin", "Dr Roux"}));
}

TEST_F(AddressBook, ModalEntryPointReturnsOnceClosedAndTheCloseBoxLeavesTheList) {
  core.control(VeskControl::searchfield).text = "dupont";
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(waitfor([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* w = dynamic_cast<TypAnnuaire*>(QApplication::activeModalWidget());
    ASSERT_NE(w, nullptr);
    w->close();
  });
  veskaddressbook(nullptr, core);
  EXPECT_EQ(core.controltext(VeskControl::searchfield), "dupont");
}
