#include "VeskApp.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QByteArray>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QSocketNotifier>
#include <QSoundEffect>
#include <QUrl>
#include <QVariantMap>
#include <QtEndian>
#include <cmath>

#include "HistoryView.h"
#include "VeskLogo.h"
#include "VeskServices.h"
#include "VeskWebPage.h"
#include "VeskWindows.h"

namespace {

// What must be done before the application object is made: the history view's page scheme, and
// the web engine's command line.
int& beforeapplication(int& argc) {
  HistoryView::registerscheme();
  veskwebengineflags();
  return argc;
}

}  // namespace

VeskApp::VeskApp(int& argc, char** argv) : QApplication(beforeapplication(argc), argv) {
  setApplicationName("Vesk");
  setApplicationDisplayName("Vesk");
  setApplicationVersion(kShortVersion);
  setOrganizationDomain("vesk.invalid");
  setDesktopFileName(kIdentifier);
  // The main window's close asks for the quit; the quit itself is App.vie's.
  setQuitOnLastWindowClosed(false);
  fplainicon = vesklogoicon();
  setWindowIcon(fplainicon);
  connect(this, &QGuiApplication::applicationStateChanged, this, &VeskApp::statechanged);
}

VeskApp::~VeskApp() {
  // What the windows left to the event loop is done while the application is whole: the web
  // engine's end of their pages, then their profiles (deleted later, see veskreleaseprofile).
  fappvietimer.stop();
  veskendwebpages();
  // The sounds go while the application is whole and before their folder: left to the
  // application's own end, each waits forever for the thread that loads the samples.
  delete fsendsound;
  fsendsound = nullptr;
  delete freceivesound;
  freceivesound = nullptr;
}

VeskApp* VeskApp::instance() { return qobject_cast<VeskApp*>(QCoreApplication::instance()); }

// ---- system check -------------------------------------------------------------------------

bool VeskApp::systemsupported(const std::string& sysname, const std::string& release) {
  if (sysname != "Linux") return false;
  // "6.1.0-18-amd64": the first two numbers.
  size_t pos = 0;
  auto number = [&](int& value) {
    const size_t start = pos;
    value = 0;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9' && pos - start < 6) {
      value = value * 10 + (release[pos] - '0');
      ++pos;
    }
    return pos > start;
  };
  int major = 0;
  int minor = 0;
  if (!number(major) || pos >= release.size() || release[pos] != '.') return false;
  ++pos;
  if (!number(minor)) return false;
  return major > kOldestMajor || (major == kOldestMajor && minor >= kOldestMinor);
}

bool VeskApp::runningsystemsupported() {
  utsname names{};
  if (uname(&names) != 0) return false;
  return systemsupported(names.sysname, names.release);
}

QString VeskApp::systemmessage() {
  return QString("L'application Vesk requiert Linux %1.%2 au minimum (noyau Linux %1.%2 minimum)")
      .arg(kOldestMajor)
      .arg(kOldestMinor);
}

bool VeskApp::Event_Open() {
  if (!runningsystemsupported()) {
    QMessageBox box(QMessageBox::Warning, "Vesk", systemmessage(), QMessageBox::Ok);
    box.exec();
    return false;
  }
  startservices();
  return true;
}

void VeskApp::startservices() {
  fquitrequest = false;
  if (!fsounddir) {
    // A work folder of this run's own, in the user's runtime folder when there is one.
    fsounddir = std::make_unique<VeskWorkFolder>("sons-");
    const QString folder = QString::fromStdString(fsounddir->path().string());
    auto makeeffect = [this, folder](int64_t kind, const QString& name) -> QSoundEffect* {
      if (folder.isEmpty()) return nullptr;
      QFile file(folder + "/" + name);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return nullptr;
      }
      const QByteArray wav = tonewav(kind);
      const bool written = file.write(wav) == wav.size();
      file.close();
      if (!written) return nullptr;
      auto* effect = new QSoundEffect(this);
      effect->setSource(QUrl::fromLocalFile(file.fileName()));
      return effect;
    };
    fsendsound = makeeffect(1, "envoi.wav");
    freceivesound = makeeffect(2, "reception.wav");
  }
  fappvietimer.setInterval(2000);
  fappvietimer.setSingleShot(false);
  connect(&fappvietimer, &QTimer::timeout, this, &VeskApp::vie, Qt::UniqueConnection);
  fappvietimer.start();
}

// ---- sounds -------------------------------------------------------------------------------

QByteArray VeskApp::tonewav(int64_t kind) {
  constexpr int rate = 22050;
  // The send tone: a short bright bell. The receive tone: a lower, longer plucked note.
  struct Partial {
    double frequency, weight;
  };
  const bool send = kind == 1;
  const double seconds = send ? 0.18 : 0.32;
  const double decay = send ? 0.05 : 0.11;
  const std::vector<Partial> partials =
      send ? std::vector<Partial>{{1568.0, 1.0}, {4327.7, 0.35}}
           : std::vector<Partial>{{659.3, 1.0}, {1318.5, 0.45}, {1977.8, 0.2}};
  double total = 0;
  for (const Partial& p : partials) total += p.weight;

  const int samples = static_cast<int>(rate * seconds);
  QByteArray pcm(samples * 2, '\0');
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double attack = std::min(1.0, t / 0.004);
    const double release = std::min(1.0, (seconds - t) / 0.01);
    double value = 0;
    for (const Partial& p : partials) value += p.weight * std::sin(2 * M_PI * p.frequency * t);
    value = value / total * attack * release * std::exp(-t / decay) * 0.6;
    qToLittleEndian<int16_t>(static_cast<int16_t>(std::lround(value * 32767)), pcm.data() + 2 * i);
  }

  QByteArray wav;
  auto u32 = [&wav](uint32_t v) {
    char b[4];
    qToLittleEndian<uint32_t>(v, b);
    wav.append(b, 4);
  };
  auto u16 = [&wav](uint16_t v) {
    char b[2];
    qToLittleEndian<uint16_t>(v, b);
    wav.append(b, 2);
  };
  wav.append("RIFF");
  u32(36 + pcm.size());
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  wav.append("data");
  u32(pcm.size());
  wav.append(pcm);
  return wav;
}

void VeskApp::soundgen(int64_t kind) {
  QSoundEffect* effect = kind == 1 ? fsendsound : freceivesound;
  if (effect) effect->play();
}

// ---- alert, quit ----------------------------------------------------------------------------

int64_t VeskApp::myalert(QWidget* parent, const std::string& title, const std::string& text, int64_t mode,
                         const std::string& link) {
  return veskalert(parent, title, text, mode, link);
}

void VeskApp::requestquit() {
  fquitrequest = true;
  // Carried out at once rather than at the timer's next tick.
  QTimer::singleShot(0, this, &VeskApp::vie);
}

void VeskApp::vie() {
  if (!fquitrequest) return;
  if (fbusy && fbusy()) {
    QTimer::singleShot(100, this, &VeskApp::vie);
    return;
  }
  // Carried out once: a retry already scheduled (a tick's, an earlier busy
  // turn's) finds nothing left to do.
  fquitrequest = false;
  fappvietimer.stop();
  if (fexit) fexit(0);
}

// ---- quit signals ------------------------------------------------------------------------------

namespace {

// The pipe from the signal handler to the event loop: read end, write end.
int gquitpipe[2] = {-1, -1};

void onquitsignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A program the main thread waits on is ended, so that the loop sees the byte.
  VeskPosixProcessRunner::quitsignalled();
  // Full pipe: a byte is already waiting, which is all the loop needs.
  [[maybe_unused]] const ssize_t n = ::write(gquitpipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool VeskApp::catchquitsignals() {
  if (fquitnotifier) return true;
  if (gquitpipe[0] < 0 && ::pipe2(gquitpipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  fquitnotifier = new QSocketNotifier(gquitpipe[0], QSocketNotifier::Read, this);
  connect(fquitnotifier, &QSocketNotifier::activated, this, &VeskApp::quitsignalled);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onquitsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void VeskApp::quitsignalled() {
  char bytes[64];
  while (::read(gquitpipe[0], bytes, sizeof bytes) > 0) {
  }
  if (fquitsignalled) return;
  fquitsignalled = true;
  if (fonquitsignal) {
    fonquitsignal();
  } else {
    requestquit();
  }
}

// ---- front and back, notification ------------------------------------------------------------

void VeskApp::statechanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    Event_Activate();
  } else {
    Event_Deactivate();
  }
}

void VeskApp::Event_Activate() {
  factivated = true;
  setWindowIcon(fplainicon);
}

void VeskApp::Event_Deactivate() { factivated = false; }

QIcon VeskApp::bandedicon(const QIcon& plain) {
  QIcon banded;
  QList<QSize> sizes = plain.availableSizes();
  if (sizes.isEmpty()) sizes = {QSize(512, 512)};
  for (const QSize& size : sizes) {
    QImage image = plain.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    QPainter p(&image);
    // A 512 × 50 band, scaled to the icon's width, across its top.
    p.fillRect(QRectF(0, 0, image.width(), 50.0 * image.width() / 512.0), QColor(0xFF, 0x00, 0x00));
    p.end();
    banded.addPixmap(QPixmap::fromImage(image));
  }
  return banded;
}

void VeskApp::notify(const QString& text, QWidget* window) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // The icon and the desktop entry name the installed program's entry (fr.vesk.client), so the
  // desktop shows the notification under Vesk's name and icon.
  const QString entry = QString::fromLatin1(kIdentifier);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), entry);
  call << QString("Vesk") << uint(0) << entry << QString("Vesk") << text << QStringList() << hints << int(-1);
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Sent without waiting: no notification service, or a slow one, never holds the window.
  if (bus.isConnected()) bus.send(call);

  setWindowIcon(bandedicon(fplainicon));
  if (window) QApplication::alert(window);
}
