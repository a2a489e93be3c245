// The composer: Return, drops, the attachment and its limit, and keys typed while the main
// thread waits.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <fstream>

#include "UiTestSupport.h"
#include "VeskControls.h"
#include "threadcheck.h"

namespace {

// Exercises the message composer inside a window: synthetic key clicks, drag and drop events
// passed straight to its handlers, and keys typed by the external xdotool program. The synthetic
// tests act on the widget and read the result at once. The last two need the window active and the
// field focused first, because their keys travel through the windowing system while the main
// thread is busy. Each test builds its own window, so nothing carries over from one to the next.
void writefile(const std::filesystem::path& path, uintmax_t size) {
  { std::ofstream out(path, std::ios::binary); }
  // resize_file needs a file that exists, hence the stream closed in its own scope just before.
  // The bytes it adds read as zeros, so these files have an exact size but no picture data, and
  // the drop tests can depend only on name, kind and size.
  std::filesystem::resize_file(path, size);
}

QString textof(QPlainTextEdit* c) { return c->toPlainText(); }

// The composer's drag handlers are called as a drag in progress would call them (the
// application routes moves and drops only to the target of a real drag).
Composer* composer(TestWindow& w) { return dynamic_cast<Composer*>(w.find("messagetosend")); }

TEST(Composer, ReturnSendsFromTwoCharactersAndNeverWithAlt) {
  TestWindow w;
  auto* c = w.find<QPlainTextEdit>("messagetosend");
  c->setFocus();

  // One character: a line break; then two characters: sent, nothing inserted.
  QTest::keyClicks(c, "a");
  QTest::keyClick(c, Qt::Key_Return);
  EXPECT_EQ(textof(c), "a\n");
  // The line break counts towards the two characters: the field now holds "a" and a break, so this
  // second Return sends and inserts nothing.
  QTest::keyClick(c, Qt::Key_Return);
  EXPECT_EQ(textof(c), "a\n");

  c->clear();
  // With no character at all the field is also below two, so Return types a break here too.
  QTest::keyClick(c, Qt::Key_Return);
  EXPECT_EQ(textof(c), "\n");

  c->clear();
  QTest::keyClicks(c, "ok");
  QTest::keyClick(c, Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(textof(c), "ok\n");
  // The keypad's Enter follows the same rule as Return: Alt gives a break, while without Alt it
  // sends. Shift, tried last, does not prevent sending.
  QTest::keyClick(c, Qt::Key_Enter, Qt::KeypadModifier | Qt::AltModifier);
  EXPECT_EQ(textof(c), "ok\n\n");
  QTest::keyClick(c, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(textof(c), "ok\n\n");
  QTest::keyClick(c, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(textof(c), "ok\n\n");

  // Other keys are typed as usual.
  QTest::keyClicks(c, "z");
  EXPECT_EQ(textof(c), "ok\n\nz");
}

TEST(Composer, ReturnInAControlThatDoesNotTakeItPressesSend) {
  TestWindow w;
  auto* send = w.find<QPushButton>("PushButtonSend");
  auto* list = w.find<QTableWidget>("listconversations");
  QSignalSpy pressed(send, &QPushButton::clicked);
  list->setFocus();
  send->setEnabled(true);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 1);
  send->setEnabled(false);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 1);
  // The composer keeps its Return.
  send->setEnabled(true);
  // The button is enabled, so an unchanged count shows that the key stopped in the composer and
  // did not go on to the window.
  QTest::keyClick(w.find("messagetosend"), Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 1);
}

// The colours are the field's background, read once between the move and the leave, and once after
// the leave.
struct DragOutcome {
  bool entered;
  QColor hover;
  QColor afterleave;
};

DragOutcome drag(Composer* c, const QString& file) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter({10, 10}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Clearing the flag first means that a true result can only come from the handler accepting the
  // event.
  enter.setAccepted(false);
  c->dragEnterEvent(&enter);
  QDragMoveEvent move({12, 12}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  move.setAccepted(false);
  // A refused enter is followed by no move, as in a real drag. The leave is still sent, so the
  // background must be right after a refusal too.
  if (enter.isAccepted()) c->dragMoveEvent(&move);
  const QColor hover = c->palette().color(QPalette::Base);
  QDragLeaveEvent leave;
  c->dragLeaveEvent(&leave);
  return {enter.isAccepted(), hover, c->palette().color(QPalette::Base)};
}

// No enter event comes before the drop, so the drop handler has to judge the file by itself.
bool drop(Composer* c, const QString& file) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(file)});
  QDropEvent event({10, 10}, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  event.setAccepted(false);
  c->dropEvent(&event);
  return event.isAccepted();
}

TEST(Composer, DropsTakeJpegFilesOnly) {
  TempDir dir;
  for (const char* name : {"PHOTO.JPG", "photo.jpeg", "image.png", "scan.jpe"}) writefile(dir.path() / name, 2000);
  // A folder with a JPEG name: the extension alone must not be enough.
  std::filesystem::create_directory(dir.path() / "x.jpg");

  TestWindow w;
  Composer* c = composer(w);
  const std::pair<const char*, bool> cases[] = {
      {"PHOTO.JPG", true}, {"photo.jpeg", true}, {"image.png", false}, {"scan.jpe", false}, {"x.jpg", false},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    const QString file = QString::fromStdString((dir.path() / name).string());
    const DragOutcome d = drag(c, file);
    EXPECT_EQ(d.entered, accepted);
    EXPECT_EQ(d.hover, accepted ? QColor(0xCC, 0xFF, 0xCC) : QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(d.afterleave, QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(drop(c, file), accepted);
  }
  // A drag of text carries no file.
  QMimeData text;
  text.setText("bonjour");
  QDragEnterEvent enter({10, 10}, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  // The data holds text and no URL, so the handler meets an empty URL list.
  c->dragEnterEvent(&enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(textof(c), "");
}

TEST(Composer, DroppedPhotoBecomesTheAttachmentWithItsLabel) {
  TempDir dir;
  // Labels count in units of 1024: 12288 bytes give 12 ko, and 1572864 / 1048576 gives 1.5 Mo.
  writefile(dir.path() / "PHOTO.JPG", 12 * 1024);
  writefile(dir.path() / "grande.jpeg", 1572864);
  TestWindow w;
  Composer* c = composer(w);
  auto* label = w.find<QLabel>("labelpjname");

  ASSERT_TRUE(drop(c, QString::fromStdString((dir.path() / "PHOTO.JPG").string())));
  EXPECT_EQ(w.fcurrentpjtosend, dir.path() / "PHOTO.JPG");
  EXPECT_EQ(label->text(), "(12 ko) PHOTO.JPG");

  // A second drop replaces the attachment and its label; it does not add to them.
  ASSERT_TRUE(drop(c, QString::fromStdString((dir.path() / "grande.jpeg").string())));
  EXPECT_EQ(w.fcurrentpjtosend, dir.path() / "grande.jpeg");
  EXPECT_EQ(label->text(), "(1.5 Mo) grande.jpeg");
}

TEST(Composer, PhotoOverFiveMillionBytesIsRefusedWithTheMessage) {
  TempDir dir;
  // The limit is inclusive and decimal while the label divides by 1048576, so the largest file
  // accepted shows as 4.8 Mo (5000000 / 1048576 = 4.77).
  writefile(dir.path() / "limite.jpg", 5000000);
  writefile(dir.path() / "trop.jpg", 5000001);
  TestWindow w;
  Composer* c = composer(w);

  std::string message = answermodal([&] { drop(c, QString::fromStdString((dir.path() / "limite.jpg").string())); });
  EXPECT_EQ(message, "");
  EXPECT_EQ(w.fcurrentpjtosend, dir.path() / "limite.jpg");
  EXPECT_EQ(w.find<QLabel>("labelpjname")->text(), "(4.8 Mo) limite.jpg");

  message = answermodal([&] { drop(c, QString::fromStdString((dir.path() / "trop.jpg").string())); });
  EXPECT_EQ(message, "La taille des pi\u00e8ces jointes est limit\u00e9e \u00e0 5 Mo");
  // Refusing the large file also drops the attachment accepted just before; the earlier photo is
  // not kept.
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
}

TEST(Composer, KeysTypedDuringAWaitReachTheFieldAfterwardsAndNoTickRunsMeanwhile) {
  TestWindow w;
  // xdotool types into whichever window is active, so starting it before activation would send the
  // keys elsewhere.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitLimitMs));
  auto* c = w.find<QPlainTextEdit>("messagetosend");
  c->setFocus();
  // The timers must be running, or the later check that no tick came would prove nothing.
  w.starttimers();

  QProcess typist;
  typist.start("xdotool", {"type", "--delay", "20", "ab"});
  ASSERT_TRUE(typist.waitForStarted());
  QElapsedTimer since;
  since.start();
  QString seen;
  bool ended = false;
  // The condition is called repeatedly during the wait. The text is appended at each call, so a
  // key that reached the field even briefly would show in seen.
  w.mainwait([&] {
    seen += textof(c);
    if (!ended && typist.state() == QProcess::NotRunning) {
      ended = true;
      since.restart();
    }
    // Past the typing, and past more than one period of the 200 ms timer.
    return ended && since.elapsed() > 450;
  });
  EXPECT_EQ(typist.exitCode(), 0);
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(w.ticks.empty());

  EXPECT_TRUE(QTest::qWaitFor([&] { return textof(c) == "ab"; }, kWaitLimitMs)) << textof(c).toStdString();
  // The ticks held back run afterwards.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.ticks.empty(); }, kWaitLimitMs));
}

// A window whose poll intake runs for real; its other ticks are only recorded.
class IntakeWindow : public TestWindow {
 protected:
  void dotick(Tick tick) override {
    if (tick == Tick::intake) {
      // The qualified call goes past TestWindow's version, which would only record the tick.
      Window1::dotick(tick);
    } else {
      TestWindow::dotick(tick);
    }
  }
};

TEST(Composer, AKeyTypedDuringALongPollIntakeReachesTheComposerBeforeItsEnd) {
  TempDir dir;
  IntakeWindow w;
  ASSERT_TRUE(w.setupfolders(dir.path() / "Documents").datafolders);
  w.setconnected(true);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitLimitMs));
  auto* c = w.find<QPlainTextEdit>("messagetosend");
  c->setFocus();

  // A reply of 300 messages without text (no program run), in slices of 10.
  constexpr int kMessages = 300;
  std::string reply = "<ERR>0</ERR>";
  for (int i = 1; i <= kMessages; ++i) {
    // One sender and distinct MIDs put all 300 messages in the single folder counted below.
    reply += "<M><MID>" + std::to_string(i) + "</MID><TX>0</TX><G></G><F>bob</F><D>alice</D><AT></AT></M>";
  }
  // 300 messages by 10 make 30 slices, leaving gaps in which events can be handled.
  w.fintakeslice = 10;
  {
    // A reply of the session under way.
    semholder hold(w);
    w.fthreadcheck->fconnexionid = w.fsemaphore->fconnexionid;
    w.fthreadcheck->fattempt = w.fsemaphore->fattempt;
  }
  w.fthreadcheck->fcheckresult = reply;
  w.fthreadcheck->fchecketape = 10;

  // The key is on its way to the window before the intake starts.
  QProcess typist;
  typist.start("xdotool", {"type", "--delay", "0", "k"});
  // This wait blocks without running the window's event loop, so the key stays undelivered until
  // the loop runs again below.
  ASSERT_TRUE(typist.waitForFinished(kWaitLimitMs));
  ASSERT_EQ(typist.exitCode(), 0);
  // Counts the messages already on disk. The error code makes a folder not yet created count as 0
  // instead of throwing.
  const auto stored = [&] {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator i(w.fconversationfolder / "bob", ec), end; !ec && i != end; i.increment(ec)) {
      n += i->path().extension() == ".vesk";
    }
    return n;
  };
  int storedatkey = -1;
  QObject::connect(c, &QPlainTextEdit::textChanged, [&] {
    // Only the first change of text is kept; the starting value -1 marks that none has come.
    if (storedatkey < 0) storedatkey = stored();
  });
  w.vie();  // the one-second tick takes the first slice
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.intakeunderway(); }, kWaitLimitMs));
  EXPECT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  EXPECT_EQ(textof(c), "k");
  EXPECT_EQ(stored(), kMessages);
  // The key came in between two slices, long before the last one.
  EXPECT_GT(storedatkey, 0);
  // For example, a key handled right after the first slice finds 10 files, well under the bound of
  // 150.
  EXPECT_LT(storedatkey, kMessages / 2);
}

}  // namespace
