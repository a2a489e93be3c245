// The main window keeps the native window it was first shown with: the history view's first
// page must not make the toolkit destroy it and make another (a window that flashes).
#include <gtest/gtest.h>

#include <QPointer>
#include <QWindow>

#include "StoreText.h"
#include "SurfaceWatch.h"
#include "UiTestSupport.h"

namespace {

// The main window as the program makes it: shown by the test, nothing started.
class QuietWindow : public Window1 {
 protected:
  void dotick(Tick) override {}
};

std::string record(int id, const std::string& text) {
  return "<ID>" + std::to_string(id) + "</ID><SR>0</SR><F>claire.bernard</F><DA>" + vesktext::base64encode(text) +
         "</DA><AT>2024-03-14 10:12:00</AT>";
}

TEST(NativeWindow, OneNativeWindowFromTheFirstShowToAnOpenConversation) {
  QuietWindow w;
  w.show();
  // The native window made by the first show.
  const WId id = w.winId();
  const QPointer<QWindow> handle = w.windowHandle();
  ASSERT_FALSE(handle.isNull());
  SurfaceWatch watch;
  w.installEventFilter(&watch);
  handle->installEventFilter(&watch);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kWaitLimitMs));
  HistoryView* view = w.historyview();

  // What the start-up shows first: no conversation selected.
  w.enabledisable();
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  // Then a conversation opened.
  w.fhistory = {record(1, "Bonjour"), record(2, "R\xC3\xA9sultats re\xC3\xA7us")};
  w.displayhistoryfrommem();
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  QApplication::processEvents();

  EXPECT_EQ(watch.destroyed, 0);
  EXPECT_EQ(watch.idchanges, 0);
  EXPECT_EQ(watch.hidden, 0);
  EXPECT_FALSE(handle.isNull());
  EXPECT_EQ(w.windowHandle(), handle.data());
  EXPECT_EQ(w.winId(), id);
  EXPECT_TRUE(w.isVisible());
}

TEST(NativeWindow, AtTheFirstStartThePreferencesWindowStaysOverTheFirstNativeWindow) {
  // As the start-up does it: the window shown, then the preferences window opened over it from
  // the event loop while the history view sets itself up.
  QuietWindow w;
  w.show();
  const QPointer<QWindow> handle = w.windowHandle();
  ASSERT_FALSE(handle.isNull());
  SurfaceWatch watch;
  handle->installEventFilter(&watch);
  QPointer<QWindow> over;
  bool seen = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || seen || !modal->windowHandle()) return;
    seen = true;
    // Long enough for the history view's page to set itself up behind it.
    QTimer::singleShot(500, modal, [&, modal] {
      over = modal->windowHandle()->transientParent();
      modal->close();
    });
  });
  poll.start();
  QTimer::singleShot(0, &w, [&w] { w.showprefwindow(true); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen && QApplication::activeModalWidget() == nullptr; }, kWaitLimitMs));
  poll.stop();

  EXPECT_EQ(watch.destroyed, 0);
  EXPECT_FALSE(handle.isNull());
  EXPECT_EQ(over.data(), handle.data());
  EXPECT_EQ(w.windowHandle(), handle.data());
}

}  // namespace
