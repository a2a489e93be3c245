// The address-book management window against the stand-in service's directory server: the
// URL the server receives, the page it serves for the connection, certificates it refuses.
#include <gtest/gtest.h>

#include <QWebEngineView>

#include "AddressBookFixture.h"
#include "TypAnnuaire.h"
#include "VeskTestService.h"

namespace {

// SetUp opens a session for alice and copies its id and passwords into the record of core, so the
// service can decrypt the page URL that TypAnnuaire builds from that record. A test makes its
// windows with initcreate, lets waitfor run Qt events until the loads finish, then asks the
// service through pages() what it received. ServiceCertificate reuses this setup but switches the
// certificate of server a1 first. The fixed clock makes the time block of a request predictable.
class AddressBookService : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok());
    const nlohmann::json session = service.command({{"cmd", "session"}, {"identity", "alice"}});
    ASSERT_TRUE(session.value("ok", false)) << session.dump();
    ASSERT_TRUE(service
                    .command({{"cmd", "directory"},
                              {"groups", {"Cardio <Nord>"}},
                              {"contacts", {"dr.martin"}}})
                    .value("ok", false));
    std::filesystem::create_directories(core.root.path() / "service");
    core.ftolvenarexefilepath = service.makecomponents(core.root.path() / "service");
    core.fcafile = service.cafile();
    core.fclock = std::make_unique<FixedClock>(localtm(2026, 12, 14, 10, 0, 7));
    // The record is written under hold, which ends with SetUp, before a test body makes a window.
    semholder hold(core);
    typconnexionsdata& r = *core.fsemaphore;
    r.ftolmail = "alice";
    r.fconnected = true;
    r.fconnexionid = session["id"];
    r.fpassword = session["pw"];
    r.fpasswordpagesperso = session["p"];
    r.fserveursannuaire = {service.url("a1")};
    r.fnbserannuaire = 1;
    r.fdefaultargs = kSuffix;
  }

  // A window whose page URL carries at least one "+" of the AES text (as "%2520").
  std::unique_ptr<TypAnnuaire> windowwithplus() {
    // Each try encrypts the same fixed time again, and the loop counts on the text differing
    // between calls. A window whose text has no "+" is dropped; after 40 tries the caller gets
    // null.
    for (int tries = 0; tries < 40; ++tries) {
      auto w = std::make_unique<TypAnnuaire>();
      w->initcreate(core);
      if (w->furl.contains(QStringLiteral("%2520"))) return w;
    }
    return nullptr;
  }

  std::vector<nlohmann::json> pages() {
    const nlohmann::json answer = service.command({{"cmd", "pages"}});
    return answer.value("pages", std::vector<nlohmann::json>{});
  }

  static QString pagetext(QWebEngineView* view) {
    QString text;
    bool done = false;
    // toPlainText answers later through the callback, so events must run until done is set; if the
    // wait runs out, the text returned is empty.
    view->page()->toPlainText([&](const QString& t) {
      text = t;
      done = true;
    });
    waitfor([&] { return done; }, kWebWait);
    return text;
  }

  // Members are destroyed in reverse order, so core goes before the service it was pointed at.
  VeskTestService service;
  WindowsCore core;
};

}  // namespace

TEST_F(AddressBookService, TheDirectoryServerReceivesThePageUrlAndServesThePage) {
  std::unique_ptr<TypAnnuaire> w = windowwithplus();
  ASSERT_NE(w, nullptr);
  bool loaded = false;
  QObject::connect(w->HTMLViewer1, &QWebEngineView::loadFinished, w.get(), [&](bool ok) {
    // Another page may finish loading first, so only a successful https load counts.
    loaded = ok && w->HTMLViewer1->url().scheme() == QLatin1String("https");
  });
  w->show();
  ASSERT_TRUE(waitfor([&] { return loaded; }, kWebWait));
  EXPECT_EQ(w->HTMLViewer1->title(), QStringLiteral("Gestion du carnet d'adresses"));
  const QString text = pagetext(w->HTMLViewer1);
  EXPECT_TRUE(text.contains(QStringLiteral("Identité : alice"))) << text.toStdString();
  // The brackets survive only if the page escapes the group name; read as a tag, <Nord> would
  // vanish from the plain text.
  EXPECT_TRUE(text.contains(QStringLiteral("Cardio <Nord>"))) << text.toStdString();

  const std::vector<nlohmann::json> log = pages();
  ASSERT_EQ(log.size(), 1u);
  const nlohmann::json& page = log[0];
  EXPECT_TRUE(page.value("accepted", false)) << page.dump();
  EXPECT_EQ(page.value("identity", ""), "alice");
  EXPECT_EQ(page.value("clear", ""), "<T>2026-12-14 10:00:07</T> ");
  // Every "+" arrived as "%20" once the first escapes were undone.
  const std::string payload = page.value("payload", "");
  EXPECT_NE(payload.find("%20"), std::string::npos);
  EXPECT_EQ(payload.find('+'), std::string::npos);
  const std::string url = w->furl.toStdString();
  // The marker "&payload=" is 9 characters long; what follows it must arrive unchanged, still
  // escaped.
  EXPECT_EQ(page.value("payload_raw", ""), url.substr(url.find("&payload=") + 9));
}

TEST_F(AddressBookService, ThePageOfAnotherSecondIsAnotherBlock) {
  auto first = std::make_unique<TypAnnuaire>();
  first->initcreate(core);
  // The first window has already taken second 7, so the new clock affects the second one alone.
  core.fclock = std::make_unique<FixedClock>(localtm(2026, 12, 14, 10, 0, 8));
  auto second = std::make_unique<TypAnnuaire>();
  second->initcreate(core);
  int loads = 0;
  for (TypAnnuaire* w : {first.get(), second.get()}) {
    QObject::connect(w->HTMLViewer1, &QWebEngineView::loadFinished, w, [&loads, w](bool ok) {
      if (ok && w->HTMLViewer1->url().scheme() == QLatin1String("https")) ++loads;
    });
  }
  ASSERT_TRUE(waitfor([&] { return loads == 2; }, kWebWait));
  std::vector<std::string> blocks;
  for (const nlohmann::json& page : pages()) blocks.push_back(page.value("clear", ""));
  // The two requests may arrive in either order.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::string>{"<T>2026-12-14 10:00:07</T> ",
                                              "<T>2026-12-14 10:00:08</T> "}));
}

// A directory server whose certificate is issued by another authority, or names another host.
class ServiceCertificate : public AddressBookService,
                           public testing::WithParamInterface<std::string> {};

TEST_P(ServiceCertificate, IsRefused) {
  ASSERT_TRUE(service
                  .command({{"cmd", "behave"}, {"server", "a1"}, {"mode", "tls"},
                            {"cert", GetParam()}})
                  .value("ok", false));
  TypAnnuaire w;
  QList<bool> results;
  // Connected before initcreate so that results holds the finished loads in order. The second is
  // the server's page, hence the wait for two and the index 1.
  QObject::connect(w.HTMLViewer1, &QWebEngineView::loadFinished, &w,
                   [&](bool ok) { results << ok; });
  w.initcreate(core);
  w.show();
  ASSERT_TRUE(waitfor([&] { return results.size() >= 2; }, kWebWait));
  EXPECT_FALSE(results[1]);
  // The connection is refused before a page request is sent, so the log stays empty.
  EXPECT_TRUE(pages().empty());
}

// The parameter doubles as the test name suffix, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AddressBookService, ServiceCertificate,
                         testing::Values("untrusted", "wrongname"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
