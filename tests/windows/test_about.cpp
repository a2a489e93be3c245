// The about window: one at most however often it is asked for, its texts and its web link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "TypAboutWindow.h"
#include "VeskWindows.h"
#include "WindowsTestSupport.h"

namespace {

// Picks the about windows out of the application's top-level widgets by their dynamic type. Hidden
// and minimised ones count as well, so an empty list means they are gone and not merely out of
// sight.
QList<TypAboutWindow*> aboutwindows() {
  QList<TypAboutWindow*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* about = dynamic_cast<TypAboutWindow*>(w)) out << about;
  }
  return out;
}

}  // namespace

TEST(AboutWindow, OneWindowHoweverOftenAskedForAndANewOneAfterClosing) {
  QWidget main;
  main.show();
  veskabout(&main);
  veskabout(&main);
  veskabout(&main);
  QList<TypAboutWindow*> open = aboutwindows();
  // Fatal on a mismatch, because open[0] is read next.
  ASSERT_EQ(open.size(), 1);
  TypAboutWindow* first = open[0];
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isWindow());

  // Minimised or behind: asking again shows the same window.
  first->showMinimized();
  veskabout(&main);
  // Compares pointers: the same object has to come back, not a second window with the same look.
  EXPECT_EQ(aboutwindows(), open);
  EXPECT_TRUE(first->isVisible());

  first->close();
  // Runs the event loop until the closed window has left the top-level list, so the next request
  // can't find it.
  ASSERT_TRUE(waitfor([] { return aboutwindows().isEmpty(); }));
  veskabout(&main);
  open = aboutwindows();
  ASSERT_EQ(open.size(), 1);
  EXPECT_TRUE(open[0]->isVisible());
  open[0]->close();
  ASSERT_TRUE(waitfor([] { return aboutwindows().isEmpty(); }));
}

TEST(AboutWindow, TextsAndVersionLine) {
  TypAboutWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Vesk"));
  EXPECT_EQ(w.size(), QSize(468, 302));
  // Equal limits mean the user can't resize the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Vesk"));
  EXPECT_TRUE(w.Label2->text().startsWith(
      QStringLiteral("Vesk est un outil de communication instantanée entre professionnels")));
  EXPECT_EQ(w.Label3->text(), QString::fromLatin1(TypAboutWindow::kSiteHost));
  const QString version = w.versionlabel->text();
  // "V ", the short version, one blank, then the rights notice.
  EXPECT_TRUE(version.startsWith(QStringLiteral("V 2.0.7 "))) << version.toStdString();
  // "V 2.0.7 " fills indexes 0 to 7, so the notice begins at index 8, where a second blank would
  // show.
  EXPECT_GT(version.size(), 8);
  EXPECT_NE(version[8], QLatin1Char(' '));
  EXPECT_FALSE(w.Canvas1->pixmap().isNull());
  EXPECT_EQ(w.Canvas1->pixmap().size(), QSize(100, 100));
}

TEST(AboutWindow, PressOnTheSiteOpensItAndLeavesTheWindowOpen) {
  // Set up before the press, so the link reaches this object and no browser starts.
  LinkCatcher browser;
  TypAboutWindow w;
  w.show();
  ASSERT_TRUE(waitfor([&] { return w.isVisible(); }));
  QTest::mouseClick(w.Label3, Qt::LeftButton);
  ASSERT_EQ(browser.urls.size(), 1);
  EXPECT_EQ(browser.urls[0], QStringLiteral("https://") +
                                 QString::fromLatin1(TypAboutWindow::kSiteHost) +
                                 QStringLiteral("/"));
  EXPECT_TRUE(w.isVisible());
  // A press elsewhere opens nothing.
  QTest::mouseClick(w.Label1, Qt::LeftButton);
  // Still 1, the count left by the press on Label3.
  EXPECT_EQ(browser.urls.size(), 1);
}
