// The editing items of the menu bar reaching a focused web view.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QWebEngineView>

#include "VeskWindows.h"
#include "WindowsTestSupport.h"

TEST(MenuBar, CopyAndSelectAllReachTheFocusedWebView) {
  QMainWindow window;
  auto* bar = new MainMenuBar(&window);
  window.setMenuBar(bar);
  auto* view = new QWebEngineView(&window);
  window.setCentralWidget(view);
  window.resize(400, 300);
  window.show();
  bool loaded = false;
  // loaded turns true only when the page reports success. A failed load leaves it false and the
  // wait below runs out.
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view->setHtml(QStringLiteral("<html><body><p>Compte rendu 42</p></body></html>"));
  ASSERT_TRUE(waitfor([&] { return loaded; }, kWebWait));
  window.activateWindow();
  view->setFocus();
  // The view hands the keyboard focus to an inner widget, its focus proxy, and gets it with a
  // delay. The proxy can be null at first, so it is tested before use.
  ASSERT_TRUE(waitfor([&] { return view->focusProxy() && view->focusProxy()->hasFocus(); }, kWebWait));
  // A known text replaces whatever the clipboard held, so a leftover cannot satisfy the final
  // check.
  QApplication::clipboard()->setText(QStringLiteral("avant"));
  // Selecting comes first, as copying needs a selection. The page handles both outside this call,
  // so the clipboard is polled instead of read once.
  bar->item("EditSelectAll")->trigger();
  bar->item("EditCopy")->trigger();
  EXPECT_TRUE(waitfor([] {
    return QApplication::clipboard()->text().contains(QStringLiteral("Compte rendu 42"));
  }, kWebWait));
}
