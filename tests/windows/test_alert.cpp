// The alert window: its modes, the results of its ways out, the link button, the beep.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "TypAlertWIndow.h"
#include "VeskWindows.h"
#include "WindowsTestSupport.h"

namespace {

// Drives the alert window with simulated clicks and keys and reads back fresult, which stays 0
// until OK makes it 1 or Cancel makes it 2. Several tests get a shown window from makealert, which
// swaps the beep for a counter; the window's callback keeps the pointer, so the counter has to
// outlive the window. LinkCatcher takes the browser's place and records the addresses opened. The
// last test goes through veskalert, which blocks, so its answer is queued beforehand.
std::unique_ptr<TypAlertWIndow> makealert(int64_t mode, const std::string& link, int* beeps) {
  auto window = std::make_unique<TypAlertWIndow>(nullptr, [beeps] { ++*beeps; });
  // The literal is split after \xA9 because the next letter, e, is a hex digit and would be read
  // as part of the escape.
  window->setmode("Destruction d'une conversation", "Voulez-vous r\xC3\xA9" "ellement effacer ?",
                  mode, link);
  window->show();
  EXPECT_TRUE(waitfor([&] { return window->isVisible(); }));
  return window;
}

}  // namespace

TEST(AlertWindow, ModesShowOkAloneOrOkAndCancel) {
  struct Case {
    int64_t mode;
    bool cancel;
  };
  // Mode 1 is the one that drops Cancel; 0 and 3 show that other values behave like 2.
  for (const Case c : {Case{1, false}, Case{2, true}, Case{0, true}, Case{3, true}}) {
    SCOPED_TRACE(c.mode);
    int beeps = 0;
    auto w = makealert(c.mode, "", &beeps);
    EXPECT_TRUE(w->PushButtonok->isVisible());
    EXPECT_EQ(w->PushButtoncancel->isVisible(), c.cancel);
    EXPECT_EQ(w->PushButtonok->text(), QStringLiteral("OK"));
    EXPECT_EQ(w->PushButtoncancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(w->fresult, 0);
  }
}

TEST(AlertWindow, TitleShownTwiceAndTextAsPlainText) {
  int beeps = 0;
  TypAlertWIndow w(nullptr, [&] { ++beeps; });
  w.setmode("<b>Titre</b>", "Texte <i>avec</i> & signes", 2, "");
  EXPECT_EQ(w.windowTitle(), QStringLiteral("<b>Titre</b>"));
  EXPECT_EQ(w.Labeltitre->text(), QStringLiteral("<b>Titre</b>"));
  // Plain text keeps the tags as typed characters; with automatic detection Qt would render them
  // as bold or italic.
  EXPECT_EQ(w.Labeltitre->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.Labelwarningtext->text(), QStringLiteral("Texte <i>avec</i> & signes"));
  EXPECT_EQ(w.Labelwarningtext->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.size(), QSize(600, 172));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(AlertWindow, BeepsOnceWhenMade) {
  int beeps = 0;
  TypAlertWIndow w(nullptr, [&] { ++beeps; });
  // The constructor itself beeps; neither setmode nor show adds to the count, even once pending
  // events have run.
  EXPECT_EQ(beeps, 1);
  w.setmode("t", "x", 2, "https://vesk.invalid/");
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(beeps, 1);
}

TEST(AlertWindow, WaysOutAndTheirResults) {
  struct Case {
    const char* how;
    int64_t mode;
    std::function<void(TypAlertWIndow&)> act;
    int64_t result;
    bool closed;
  };
  const Case cases[] = {
      {"OK", 1, [](TypAlertWIndow& w) { QTest::mouseClick(w.PushButtonok, Qt::LeftButton); }, 1, true},
      {"OK in mode 2", 2, [](TypAlertWIndow& w) { QTest::mouseClick(w.PushButtonok, Qt::LeftButton); }, 1, true},
      {"Cancel", 2, [](TypAlertWIndow& w) { QTest::mouseClick(w.PushButtoncancel, Qt::LeftButton); }, 2, true},
      {"Return", 2, [](TypAlertWIndow& w) { QTest::keyClick(&w, Qt::Key_Return); }, 1, true},
      {"Return in mode 1", 1, [](TypAlertWIndow& w) { QTest::keyClick(&w, Qt::Key_Return); }, 1, true},
      {"Escape", 2, [](TypAlertWIndow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 2, true},
      {"Escape without Cancel", 1, [](TypAlertWIndow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 0, false},
      {"closed another way", 2, [](TypAlertWIndow& w) { w.close(); }, 0, true},
  };
  // Escape acts as Cancel only where that button is shown: in mode 2 it gives 2 and closes, in
  // mode 1 it leaves fresult at 0 and the window open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    int beeps = 0;
    auto w = makealert(c.mode, "", &beeps);
    c.act(*w);
    QApplication::processEvents();
    // Closing hides the window without deleting it, since w still owns it, so fresult can be read
    // afterwards.
    EXPECT_EQ(w->fresult, c.result);
    EXPECT_EQ(!w->isVisible(), c.closed);
  }
}

TEST(AlertWindow, EmptyLinkHidesTheLinkButton) {
  int beeps = 0;
  auto w = makealert(2, "", &beeps);
  EXPECT_FALSE(w->BevelButtonlien->isVisible());
  EXPECT_EQ(w->flink, "");
}

TEST(AlertWindow, LinkButtonShowsTheAddressAndOpensItWithoutClosing) {
  LinkCatcher browser;
  int beeps = 0;
  const std::string link = "https://vesk.invalid/aide?sujet=cle&langue=fr";
  auto w = makealert(2, link, &beeps);
  ASSERT_TRUE(w->BevelButtonlien->isVisible());
  // The caption is the address itself, with no letter taken as a shortcut.
  EXPECT_EQ(w->BevelButtonlien->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
            QString::fromStdString(link));
  // A single "&" in a caption marks a shortcut: "&langue" would take Alt+L, so the window has to
  // double it.
  EXPECT_TRUE(QKeySequence::mnemonic(w->BevelButtonlien->text()).isEmpty());
  QTest::mouseClick(w->BevelButtonlien, Qt::LeftButton);
  QTest::mouseClick(w->BevelButtonlien, Qt::LeftButton);
  EXPECT_EQ(browser.urls, (QStringList{QString::fromStdString(link), QString::fromStdString(link)}));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->fresult, 0);
  QTest::mouseClick(w->PushButtoncancel, Qt::LeftButton);
  EXPECT_EQ(w->fresult, 2);
}

TEST(AlertWindow, OnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* link;
    bool opened;
  };
  const Case cases[] = {
      {"http://vesk.invalid/version", true},
      {"HTTPS://vesk.invalid/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://vesk.invalid/f", false},
      {"https://", false},
      {"vesk.invalid/sans-schema", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    LinkCatcher browser;
    int beeps = 0;
    auto w = makealert(1, c.link, &beeps);
    QTest::mouseClick(w->BevelButtonlien, Qt::LeftButton);
    EXPECT_EQ(browser.urls.size(), c.opened ? 1 : 0);
    EXPECT_TRUE(w->isVisible());
  }
}

TEST(AlertWindow, EachCallMakesANewWindowAndReturnsItsOwnResult) {
  auto answer = [](std::function<void(TypAlertWIndow&)> act) {
    // veskalert returns only once its window is closed, so this timer, set before the call, fires
    // inside its event loop. act is captured by value because answer has returned by then.
    QTimer::singleShot(0, [act] {
      // The timer may fire before the window is up, hence the wait; the cast then makes sure that
      // the active modal widget is an alert.
      ASSERT_TRUE(waitfor([] { return QApplication::activeModalWidget() != nullptr; }));
      auto* w = dynamic_cast<TypAlertWIndow*>(QApplication::activeModalWidget());
      ASSERT_NE(w, nullptr);
      act(*w);
    });
  };
  answer([](TypAlertWIndow& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Destruction d'une conversation"));
    EXPECT_FALSE(w.BevelButtonlien->isVisible());
    w.PushButtonok->click();
  });
  EXPECT_EQ(veskalert(nullptr, "Destruction d'une conversation", "Effacer ?", 2, ""), 1);
  answer([](TypAlertWIndow& w) { w.PushButtoncancel->click(); });
  EXPECT_EQ(veskalert(nullptr, "t", "x", 2, ""), 2);
  // Closed another way: nothing of the earlier answers carries over.
  answer([](TypAlertWIndow& w) { w.close(); });
  EXPECT_EQ(veskalert(nullptr, "t", "x", 2, ""), 0);
  answer([](TypAlertWIndow& w) { QTest::keyClick(&w, Qt::Key_Return); });
  EXPECT_EQ(veskalert(nullptr, "t", "x", 1, ""), 1);
}
