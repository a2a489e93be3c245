// What the Qt tests share: a main window whose ticks are recorded instead of run, modal
// windows answered from a timer, colours read off the screen.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "HistoryView.h"
#include "VeskApp.h"
#include "Window1.h"
#include "threadsend.h"

// How long a test waits for the window or the web engine before it gives up: only a guard
// against a hang, generous for a loaded two-core machine.
constexpr int kWaitLimitMs = 60000;

class TestWindow : public Window1 {
 public:
  using Window1::Tick;
  std::vector<Tick> ticks;

  TestWindow() {
    // The picture program as built, not beside the test program.
    setpicturechecker(std::make_shared<VeskPictureChecker>(std::make_shared<VeskPosixProcessRunner>(),
                                                           VESK_IMAGE_PROGRAM));
    // The workers exist, idle, as after the start-up.
    createworkers();
    show();
    (void)QTest::qWaitForWindowExposed(this, kWaitLimitMs);
    resizecontent(kWidth, kHeight);
    QApplication::processEvents();
  }

  void setconnected(bool connected) {
    semholder hold(*this);
    fsemaphore->fconnected = connected;
  }

  template <class T = QWidget>
  T* find(const char* name) const {
    return findChild<T*>(name);
  }

 protected:
  void dotick(Tick tick) override { ticks.push_back(tick); }
};

// Runs action; the first modal window it opens is closed (its first button pressed) and its
// text returned.
inline std::string answermodal(const std::function<void()>& action) {
  std::string text;
  bool seen = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || seen) return;
    seen = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      text = box->text().toStdString();
      box->accept();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->accept();
    } else {
      modal->close();
    }
  });
  poll.start();
  action();
  poll.stop();
  return text;
}

// The colour drawn at a point of a widget.
inline QColor pixelof(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

// Waits until the history view has finished loading its page (the one at page, when given).
inline bool waitloaded(HistoryView* view, QUrl page = {}) {
  bool done = false;
  bool ok = false;
  auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool result) {
    if (page.isEmpty() || view->url() == page) {
      done = true;
      ok = result;
    }
  });
  const bool finished = QTest::qWaitFor([&] { return done; }, kWaitLimitMs);
  QObject::disconnect(connection);
  return finished && ok;
}
