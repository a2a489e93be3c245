// The address-book management window: the page URL and its payload, the placeholder, the
// private profile, certificates, links leaving the directory server, "Terminé" and the layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "AnnuairePage.h"
#include "TestHttpsServer.h"
#include "TypAnnuaire.h"
#include "VeskWindows.h"
#include "WindowsTestSupport.h"

namespace {

constexpr char kSuffix[] = "?version=1&os=7&sv=2.0.7&sign=vksg";

// One level of %XX decoding.
std::string percentdecode(const std::string& text) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

std::string replaceall(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class AddressBook : public testing::Test {
 protected:
  void SetUp() override { fpassword = Window1Store::generateaespass(); }

  void connect(const std::vector<std::string>& directories) {
    semholder hold(core);
    typconnexionsdata& r = *core.fsemaphore;
    r.fconnected = true;
    r.fdefaultargs = kSuffix;
    r.fconnexionid = "4242";
    r.fpasswordpagesperso = fpassword;
    r.fpassword = Window1Store::generateaespass();
    r.fserveursannuaire = directories;
    r.fnbserannuaire = static_cast<int64_t>(directories.size());
  }

  // The clear block a page URL carries, read back with the second connection password.
  std::string clearblockof(const std::string& url, const std::string& directory) {
    const std::string head = directory + "veskGestionAnnuaire.php" + kSuffix + "&payload=";
    EXPECT_EQ(url.compare(0, head.size(), head), 0) << url;
    const std::string encoded = url.substr(head.size());
    EXPECT_EQ(encoded.find('+'), std::string::npos);
    const std::string payload = percentdecode(encoded);
    const std::string prefix = "<ID>4242</ID>";
    EXPECT_EQ(payload.compare(0, prefix.size(), prefix), 0) << payload;
    const std::string cipher = replaceall(payload.substr(prefix.size()), "%20", "+");
    EXPECT_EQ(cipher.find("%"), std::string::npos);
    return core.aesutil(cipher, fpassword, 1);
  }

  WindowsCore core;
  std::string fpassword;
};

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

TEST(AddressBookPage, ClearBlockIsTheLocalTimeInSqlFormWithItsBlank) {
  const std::string block = annuairepage::clearblock(localtm(2026, 1, 5, 7, 8, 9));
  EXPECT_EQ(block, "<T>2026-01-05 07:08:09</T> ");
  EXPECT_EQ(block.size(), 27u);
  EXPECT_EQ(annuairepage::sqldatetime(localtm(1999, 12, 31, 23, 59, 58)), "1999-12-31 23:59:58");
}

TEST(AddressBookPage, PayloadEncodingAndPlusSigns) {
  struct Case {
    std::string cipher, encodedpayload;
  };
  const Case cases[] = {
      // "+" reaches the server as "%20" with its "%" escaped once more.
      {"<IV>0A</IV><AE>ab+c/d=</AE>",
       "%3CID%3E7%3C%2FID%3E%3CIV%3E0A%3C%2FIV%3E%3CAE%3Eab%2520c%2Fd%3D%3C%2FAE%3E"},
      {"++", "%3CID%3E7%3C%2FID%3E%2520%2520"},
      // The AES program failed: the connection id alone.
      {"", "%3CID%3E7%3C%2FID%3E"},
      {"-._~ AZaz09", "%3CID%3E7%3C%2FID%3E-._~%20AZaz09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(annuairepage::pageurl("https://annuaire.vesk.invalid/", kSuffix, "7", c.cipher),
              std::string("https://annuaire.vesk.invalid/veskGestionAnnuaire.php") + kSuffix +
                  "&payload=" + c.encodedpayload)
        << c.cipher;
  }
}

TEST_F(AddressBook, PageUrlCarriesTheTimeUnderTheSecondPassword) {
  connect({"https://annuaire1.vesk.invalid/", "https://annuaire2.vesk.invalid/"});
  core.fclock = std::make_unique<FixedClock>(localtm(2026, 12, 14, 9, 5, 3));
  const annuairepage::Page first = annuairepage::buildpage(core, core.fclock->localnow());
  ASSERT_TRUE(first.load);
  EXPECT_EQ(first.directory, "https://annuaire1.vesk.invalid/");
  EXPECT_EQ(clearblockof(first.url, "https://annuaire1.vesk.invalid/"), "<T>2026-12-14 09:05:03</T> ");

  // Every page takes the time anew.
  const annuairepage::Page second = annuairepage::buildpage(core, localtm(2026, 12, 14, 9, 5, 4));
  EXPECT_EQ(clearblockof(second.url, "https://annuaire1.vesk.invalid/"), "<T>2026-12-14 09:05:04</T> ");
  // Not readable with the first connection password.
  std::string other;
  {
    semholder hold(core);
    other = core.fsemaphore->fpassword;
  }
  const std::string payload = percentdecode(second.url.substr(second.url.find("&payload=") + 9));
  EXPECT_NE(core.aesutil(replaceall(payload.substr(13), "%20", "+"), other, 1),
            "<T>2026-12-14 09:05:04</T> ");
}

TEST_F(AddressBook, NoPageWhenNotConnectedOrWithoutDirectoryServer) {
  connect({"https://annuaire.vesk.invalid/"});
  {
    semholder hold(core);
    core.fsemaphore->fconnected = false;
  }
  EXPECT_FALSE(annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0)).load);
  connect({});
  EXPECT_FALSE(annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0)).load);
}

TEST_F(AddressBook, AesProgramMissingLeavesTheConnectionIdAlone) {
  connect({"https://annuaire.vesk.invalid/"});
  core.ftolvenarexefilepath = (core.root.path() / "absent").string() + "/";
  const annuairepage::Page page = annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0));
  ASSERT_TRUE(page.load);
  EXPECT_EQ(page.url, std::string("https://annuaire.vesk.invalid/veskGestionAnnuaire.php") +
                          kSuffix + "&payload=%3CID%3E4242%3C%2FID%3E");
}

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
  ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, 30000));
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
  ASSERT_TRUE(waitfor([&] { return server.targets.size() == 2; }, 30000));
  EXPECT_EQ(server.targets[1], server.targets[0]);
}

TEST_F(AddressBook, AnUnverifiedCertificateIsRefused) {
  struct Case {
    const char* how;
    std::string cafile;
  };
  const Case cases[] = {
      {"no extra certificate", ""},
      {"another authority", fixture("otherca.pem")},
      {"unreadable file", fixture("absent.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TestHttpsServer server(QString::fromStdString(fixture("server.pem")),
                           QString::fromStdString(fixture("server.key")));
    ASSERT_TRUE(server.listening());
    server.pages["/veskGestionAnnuaire.php"] = "<html><head><title>Servie</title></head></html>";
    connect({server.baseurl().toStdString()});
    core.fcafile = c.cafile;
    Shown s;
    s.window->initcreate(core);
    s.window->show();
    ASSERT_TRUE(waitfor([&] { return s.finished.size() >= 2; }, 30000));
    EXPECT_FALSE(s.results[1]);
    EXPECT_TRUE(server.targets.isEmpty());
    EXPECT_NE(s.window->HTMLViewer1->title(), QStringLiteral("Servie"));
  }
}

TEST(AddressBookCertificates, VerifiesOnlyAgainstTheGivenAuthorityAndHost) {
  const QList<QSslCertificate> chain =
      QSslCertificate::fromPath(QString::fromStdString(fixture("server.pem")));
  const QList<QSslCertificate> ca = QSslCertificate::fromPath(QString::fromStdString(fixture("ca.pem")));
  const QList<QSslCertificate> other =
      QSslCertificate::fromPath(QString::fromStdString(fixture("otherca.pem")));
  ASSERT_EQ(chain.size(), 1);
  ASSERT_EQ(ca.size(), 1);
  EXPECT_TRUE(TypAnnuairePage::verifies(chain, QStringLiteral("localhost"), ca));
  EXPECT_FALSE(TypAnnuairePage::verifies(chain, QStringLiteral("annuaire.vesk.invalid"), ca));
  EXPECT_FALSE(TypAnnuairePage::verifies(chain, QStringLiteral("localhost"), other));
  EXPECT_FALSE(TypAnnuairePage::verifies({}, QStringLiteral("localhost"), ca));
  // The default configuration is left as it was.
  EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(ca[0]));
}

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
  ASSERT_TRUE(waitfor([&] { return browser.urls.size() >= 2; }, 30000));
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
                      30000));
  EXPECT_EQ(browser.urls.size(), 2);
  EXPECT_EQ(server.targets.last(), QStringLiteral("/interne"));
}

TEST_F(AddressBook, TermineEmptiesTheSearchFieldOrRebuildsTheList) {
  for (const std::string search : {"dupont", ""}) {
    SCOPED_TRACE(search);
    core.control(VeskControl::searchfield).text = search;
    TypAnnuaire w;
    w.initcreate(core);
    w.show();
    ASSERT_TRUE(waitfor([&] { return w.isVisible(); }));
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(core.controltext(VeskControl::searchfield), "");
  }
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
