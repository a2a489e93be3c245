// The application object: version, system check, the two sounds, the front/back state, the
// quit request and its two-second timer, the alert window, the notification and the icon band.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSoundEffect;
class QSocketNotifier;
class VeskWorkFolder;
class QWidget;

class VeskApp : public QApplication {
  Q_OBJECT

 public:
  VeskApp(int& argc, char** argv);
  ~VeskApp() override;

  // The running application object, nullptr when the application is of another class.
  static VeskApp* instance();

  static constexpr const char* kShortVersion = "2.0.7";
  static constexpr const char* kLongVersion = "Vesk 2.0.7";
  static constexpr const char* kIdentifier = "fr.vesk.client";

  // The oldest system the program supports.
  static constexpr int kOldestMajor = 4;
  static constexpr int kOldestMinor = 19;
  // True when the system named sysname at kernel release is one the program runs on.
  static bool systemsupported(const std::string& sysname, const std::string& release);
  // The running system (uname).
  static bool runningsystemsupported();
  static QString systemmessage();

  // App.Event_Open: the system check (a message, and false, when it fails), then the sounds
  // and the quit timer.
  bool Event_Open();
  // The sounds and the quit timer alone.
  void startservices();

  // App.soundgen: 1 the send sound, anything else the receive sound. No audio device: silence.
  void soundgen(int64_t kind);
  // The two tones as WAV files: 1 the send tone, anything else the receive tone.
  static QByteArray tonewav(int64_t kind);

  // App.myalert: the alert window, modal; 1 OK, 2 Cancel, 0 closed another way.
  int64_t myalert(QWidget* parent, const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link);

  // App.fquitrequest set by the main window's close; App.vie carries it out.
  void requestquit();
  void vie();
  // While this holds (the main window waits on the main thread), the quit waits for a later tick.
  std::function<bool()> fbusy;
  // Ends the event loop with a status.
  std::function<void(int)> fexit = [](int status) { QCoreApplication::exit(status); };

  // SIGTERM, SIGINT and SIGHUP (a session's log-out, Ctrl-C, a closed terminal) quit as the main
  // window's close does: the signal handler only writes to a pipe, and the event loop then calls
  // fonquitsignal (the window's close), or asks for the quit when there is none. A signal that was
  // ignored when the program started (nohup, a background job) stays ignored; signals after the
  // first change nothing. False when the pipe could not be made.
  bool catchquitsignals();
  std::function<void()> fonquitsignal;

  // The desktop notification titled "Vesk" and the red band over the window icon.
  void notify(const QString& text, QWidget* window);
  // The application's plain icon (the logo), and the same icon with the red band at its top.
  QIcon plainicon() const { return fplainicon; }
  static QIcon bandedicon(const QIcon& plain);

  // App.Event_Activate and App.Event_Deactivate.
  void Event_Activate();
  void Event_Deactivate();

  bool factivated = false;
  bool fquitrequest = false;

 private:
  void statechanged(Qt::ApplicationState state);
  void quitsignalled();

  QIcon fplainicon;
  QTimer fappvietimer;
  std::unique_ptr<VeskWorkFolder> fsounddir;
  QSoundEffect* fsendsound = nullptr;
  QSoundEffect* freceivesound = nullptr;
  QSocketNotifier* fquitnotifier = nullptr;
  bool fquitsignalled = false;
};
