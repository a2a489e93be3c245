// The application object: the system check, the tones, the notification over D-Bus, the red
// band and its removal, the quit request.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtEndian>

#include "UiTestSupport.h"

namespace {

// The cases pin the comparison to numbers rather than text: as text "10.0" would sort before
// "4.19", yet it must pass. The major number decides first, so 3.99.1 fails despite its high
// minor. A release without a readable major and minor ("4", "4.", ".19", "abc", empty) is refused,
// and a suffix such as "-27-amd64" is ignored.
TEST(App, SystemCheckAcceptsLinuxFromTheOldestSupportedKernel) {
  struct Case {
    const char* sysname;
    const char* release;
    bool supported;
  };
  const Case cases[] = {
      {"Linux", "4.19.0", true},         {"Linux", "4.19.0-27-amd64", true}, {"Linux", "6.1.0-18-amd64", true},
      {"Linux", "10.0", true},           {"Linux", "4.18.20", false},        {"Linux", "3.99.1", false},
      {"Linux", "4", false},             {"Linux", "4.", false},             {"Linux", "", false},
      {"Linux", "abc", false},           {"Linux", ".19", false},            {"FreeBSD", "14.0-RELEASE", false},
      {"", "6.1.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VeskApp::systemsupported(c.sysname, c.release), c.supported) << c.sysname << " " << c.release;
  }
  EXPECT_EQ(VeskApp::systemmessage(), "L'application Vesk requiert Linux 4.19 au minimum (noyau Linux 4.19 minimum)");
}

// The zero defaults matter: a field still at zero, or empty data, tells the tests that readwav
// stopped before reaching it.
struct Wav {
  uint32_t rate = 0;
  uint16_t format = 0, channels = 0, bits = 0;
  QByteArray data;
};

// Accepts only the plain 44-byte header, with the format chunk at byte 12 and the data chunk at
// byte 36. It returns early at the first mismatch, so data is filled only when both declared sizes
// agree with the real length.
Wav readwav(const QByteArray& bytes) {
  Wav w;
  if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt ") return w;
  // The RIFF size leaves out the first eight bytes, the tag and the size field itself: a file of
  // 1044 bytes must declare 1036 here and 1000 in the data chunk.
  if (qFromLittleEndian<uint32_t>(bytes.constData() + 4) != static_cast<uint32_t>(bytes.size() - 8)) return w;
  w.format = qFromLittleEndian<uint16_t>(bytes.constData() + 20);
  w.channels = qFromLittleEndian<uint16_t>(bytes.constData() + 22);
  w.rate = qFromLittleEndian<uint32_t>(bytes.constData() + 24);
  w.bits = qFromLittleEndian<uint16_t>(bytes.constData() + 34);
  if (bytes.mid(36, 4) != "data") return w;
  const uint32_t size = qFromLittleEndian<uint32_t>(bytes.constData() + 40);
  if (size != static_cast<uint32_t>(bytes.size() - 44)) return w;
  w.data = bytes.mid(44);
  return w;
}

int peak(const QByteArray& pcm) {
  int top = 0;
  // Samples are widened to int before abs, so -32768 gives 32768 instead of overflowing. The bound
  // i + 1 keeps a trailing odd byte from being read as half a sample.
  for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) top = std::max(top, std::abs(int(qFromLittleEndian<int16_t>(pcm.constData() + i))));
  return top;
}

TEST(App, TheTwoTonesAreShortDistinctPcmSounds) {
  const Wav send = readwav(VeskApp::tonewav(1));
  const Wav receive = readwav(VeskApp::tonewav(2));
  for (const Wav* w : {&send, &receive}) {
    EXPECT_EQ(w->format, 1);
    EXPECT_EQ(w->channels, 1);
    EXPECT_EQ(w->bits, 16);
    // An assertion rather than an expectation, because the next line divides by the rate.
    ASSERT_GT(w->rate, 0u);
    // Two bytes make one mono sample: 3200 bytes at 8000 Hz are 1600 samples, or 0.2 seconds.
    const double seconds = double(w->data.size()) / 2 / w->rate;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 0.5);
    EXPECT_GT(peak(w->data), 8000);
    // Starts and ends quietly (no click).
    EXPECT_LT(std::abs(int(qFromLittleEndian<int16_t>(w->data.constData()))), 200);
    EXPECT_LT(std::abs(int(qFromLittleEndian<int16_t>(w->data.constData() + w->data.size() - 2))), 200);
  }
  EXPECT_NE(send.data, receive.data);
  // Only the number 1 is expected to select the sending tone; 0 and 7 stand for other values,
  // which fall back to the receiving one.
  EXPECT_EQ(VeskApp::tonewav(2), VeskApp::tonewav(0));
  EXPECT_EQ(VeskApp::tonewav(2), VeskApp::tonewav(7));
}

// A notification service of the test's own on the private session bus.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Filled by position in Notify, so the order of these fields must stay in step with the braces
  // there, which differ from the order of the D-Bus arguments.
  struct Call {
    QString app, icon, summary, body;
    QVariantMap hints;
    uint replaces;
    int timeout;
  };
  QList<Call> calls;

 public slots:
  // Qt derives the D-Bus signature from these parameter types, so changing one, even the unnamed
  // actions list, would stop callers' messages from matching the slot.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int timeout) {
    calls.append({app, icon, summary, body, hints, replaces, timeout});
    // The count after the append serves as the identifier, so the first notification gets 1 and
    // none gets 0.
    return static_cast<uint>(calls.size());
  }
  QStringList GetCapabilities() { return {"body"}; }
};

// At 256 pixels a band of 50/512 of the width covers 25 rows. Rows 2 and 20 therefore lie inside
// it, the second near the right edge to show it spans the width, and row 128 lies well below.
bool bandshown(const QIcon& icon) {
  const QImage image = icon.pixmap(QSize(256, 256)).toImage();
  // Red across the top, the logo below.
  return image.pixelColor(128, 2) == QColor(0xFF, 0, 0) && image.pixelColor(image.width() - 3, 20) == QColor(0xFF, 0, 0) &&
         image.pixelColor(128, 128) != QColor(0xFF, 0, 0);
}

TEST(App, NotificationReachesTheSessionServiceAsDataAndDrawsTheBand) {
  VeskApp* app = VeskApp::instance();
  ASSERT_NE(app, nullptr);
  TestWindow w;
  EXPECT_FALSE(bandshown(QApplication::windowIcon()));

  // No service: nothing shown, nothing fails, the band is drawn all the same.
  w.shownotification("R\u00e9ception de 1 message");
  EXPECT_TRUE(bandshown(QApplication::windowIcon()));

  FakeNotifications fake;
  // A named connection of its own lets the fake service be closed at the end without touching the
  // default session connection.
  QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
  ASSERT_TRUE(service.isConnected());
  // The object is exported before the name is claimed, so that a caller who finds the service also
  // finds its object.
  ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

  // The second text mixes quotes, shell substitutions, a backslash and markup. The body must come
  // back identical, which shows that nothing on the way interprets or escapes it.
  const std::string texts[] = {"R\u00e9ception de 2 messages", "\"'; $(touch /tmp/x) `id` \\ <b>gras</b> & fin"};
  for (const std::string& text : texts) w.shownotification(text);
  // The wait runs the event loop, which the fake needs to receive its calls, since it lives in
  // this same thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 2; }, kWaitLimitMs));
  // The main window shows the application's icon.
  EXPECT_TRUE(bandshown(w.windowIcon()));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fake.calls[i].app, "Vesk");
    EXPECT_EQ(fake.calls[i].summary, "Vesk");
    EXPECT_EQ(fake.calls[i].body.toStdString(), texts[i]);
    EXPECT_EQ(fake.calls[i].replaces, 0u);
    // Named after the installed desktop entry and its icon.
    EXPECT_EQ(fake.calls[i].icon, "fr.vesk.client");
    EXPECT_EQ(fake.calls[i].hints.value("desktop-entry").toString(), "fr.vesk.client");
  }
  EXPECT_TRUE(bandshown(QApplication::windowIcon()));

  // The fake lives on this test's stack, so its name, object and connection are withdrawn before
  // it goes.
  service.unregisterService("org.freedesktop.Notifications");
  service.unregisterObject("/org/freedesktop/Notifications");
  QDBusConnection::disconnectFromBus("fake-notifications");
}

TEST(App, BringingTheApplicationToTheFrontRemovesTheBandAndStopsNotifying) {
  VeskApp* app = VeskApp::instance();
  TestWindow w;
  app->notify("R\u00e9ception de 3 messages", &w);
  ASSERT_TRUE(bandshown(QApplication::windowIcon()));
  EXPECT_FALSE(w.appactivated());

  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitLimitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.appactivated(); }, kWaitLimitMs));
  EXPECT_FALSE(bandshown(QApplication::windowIcon()));
  EXPECT_FALSE(bandshown(w.windowIcon()));
  EXPECT_EQ(QApplication::windowIcon().pixmap(QSize(256, 256)).toImage(),
            app->plainicon().pixmap(QSize(256, 256)).toImage());

  // Called directly, so this half does not depend on another window taking the focus.
  app->Event_Deactivate();
  EXPECT_FALSE(w.appactivated());
}

TEST(App, BandIsScaledToTheIconWidthAtItsTop) {
  QImage plain(64, 64, QImage::Format_ARGB32_Premultiplied);
  plain.fill(QColor(0, 0, 0x80));
  const QImage banded = VeskApp::bandedicon(QIcon(QPixmap::fromImage(plain))).pixmap(QSize(64, 64)).toImage();
  // 50 / 512 of 64 pixels: six rows and a quarter.
  EXPECT_EQ(banded.pixelColor(0, 0), QColor(0xFF, 0, 0));
  EXPECT_EQ(banded.pixelColor(63, 5), QColor(0xFF, 0, 0));
  // Row 6 is only a quarter covered and its colour depends on blending, so the checks use row 5,
  // fully red, and row 7, untouched.
  EXPECT_EQ(banded.pixelColor(32, 7), QColor(0, 0, 0x80));
}

TEST(App, ClosingSavesThePreferencesAndQuitsOnceTheMainThreadIsFree) {
  VeskApp* app = VeskApp::instance();
  TempDir dir;
  std::vector<int> exits;
  // Recording the status instead of exiting keeps the test program's own event loop running.
  app->fexit = [&](int status) { exits.push_back(status); };
  bool busy = true;
  app->fbusy = [&] { return busy; };

  TestWindow w;
  int asked = 0;
  app->fbusy = [&] {
    ++asked;
    return busy;
  };
  w.fveskfolder = dir.path();
  w.flastconversationname = "Dr Roux";
  w.close();
  // Checked before any event is processed: the file must be written, and the quit requested,
  // within close() itself.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Vesk.pref"));
  EXPECT_TRUE(app->fquitrequest);
  // The application has looked several times whether it may quit, and waited each time.
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked >= 3; }, kWaitLimitMs));
  EXPECT_TRUE(exits.empty());

  busy = false;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, kWaitLimitMs));
  EXPECT_EQ(exits, std::vector<int>{0});

  // The application object is shared by the tests of this program, so a request left set would
  // carry over into the next one.
  app->fquitrequest = false;
  app->fexit = [](int status) { QCoreApplication::exit(status); };
}

TEST(App, AQuitBeforeTheStartUpSavesNothingAndStartsNothing) {
  // A quit signal at once: the window closes before its start-up has read the preference file.
  VeskApp* app = VeskApp::instance();
  TempDir dir;
  std::vector<int> exits;
  app->fexit = [&](int status) { exits.push_back(status); };
  {
    TestWindow w;
    w.fveskfolder = dir.path();
    w.flastconversationname = "Dr Roux";
    // No event is processed between these two calls, so the start-up that open() queues is still
    // waiting when the window closes.
    w.open();
    w.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, kWaitLimitMs));
    // Everything queued before now, the start-up included, has run.
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return turned; }, kWaitLimitMs));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Vesk.pref")) << "start values saved over the user's file";
    EXPECT_EQ(w.find<QLabel>("versionlabel")->text(), "") << "the start-up ran after the close";
  }
  EXPECT_EQ(exits, std::vector<int>{0});
  app->fquitrequest = false;
  app->fexit = [](int status) { QCoreApplication::exit(status); };
}

// Its documents cannot be made: the start-up fails.
class NoDocumentsWindow : public TestWindow {
 public:
  // Folders cannot be created under /proc even by root, so the failure does not depend on who runs
  // the tests.
  std::filesystem::path documentsfolder() override { return "/proc/vesk-aucun-dossier"; }
  // The start-up's message, kept instead of shown modally.
  void messagebox(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

TEST(App, WhenTheStartUpFailsTheProgramEndsWithItsStatusAndNoTickRuns) {
  VeskApp* app = VeskApp::instance();
  // Starts at a value the start-up is not expected to give, so a status left unset shows in the
  // check for 1.
  int expected = -1;
  {
    // The probe calls the start-up directly to learn its failure status; the second window then
    // goes through open() and must end the program with that same status.
    NoDocumentsWindow probe;
    ASSERT_FALSE(probe.Event_Open(expected));
    EXPECT_EQ(probe.messages.size(), 1u);
  }
  EXPECT_EQ(expected, 1);
  std::vector<int> exits;
  app->fexit = [&](int status) { exits.push_back(status); };
  NoDocumentsWindow w;
  w.open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, kWaitLimitMs));
  // Keeps the event loop turning after the exit is recorded, so that a late tick or a second exit
  // would show in the checks below.
  QTest::qWait(1300);
  EXPECT_EQ(exits, std::vector<int>{expected});
  EXPECT_TRUE(w.ticks.empty());
  app->fexit = [](int status) { QCoreApplication::exit(status); };
}

}  // namespace

#include "test_app.moc"
