// The main window: the 21 controls on the GUI-free core, the core's window services, the
// three timers and the waits on the main thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

#include "VeskPictures.h"
#include "Window1Core.h"

class ClickLabel;
class Composer;
class ConversationList;
class HistoryView;
class QLabel;
class QLineEdit;
class QPushButton;
class VeskApp;

class Window1 : public QMainWindow, public Window1Core {
  Q_OBJECT

 public:
  explicit Window1(QWidget* parent = nullptr);
  ~Window1() override;

  // Shows the window, then runs the core's start-up from the event loop (so that modal windows
  // work); when the start-up fails the application ends with its status, else the timers start.
  void open();
  void starttimers();

  // A control by its role.
  QWidget* control(VeskControl c) const;
  HistoryView* historyview() const { return fhistoryview; }
  // The picture program's runs for the history view (VeskComposants/veskimage).
  const std::shared_ptr<VeskPictureChecker>& picturechecker() const { return fpicturechecker; }
  void setpicturechecker(std::shared_ptr<VeskPictureChecker> checker);
  // The size of the window's content at creation and its smallest size.
  static constexpr int kWidth = 942;
  static constexpr int kHeight = 678;
  static constexpr int kMinWidth = 700;
  static constexpr int kMinHeight = 400;
  // Sets the size of the window's content (below the menu bar).
  void resizecontent(int width, int height);

  static QUrl versionpageurl();
  static QUrl siteurl();
  // A picture the file chooser may attach: a JPEG or PNG file.
  static bool ischoosablepicture(const std::filesystem::path& file);

  // ---- window services --------------------------------------------------------------------
  std::string controltext(VeskControl c) override;
  void setcontroltext(VeskControl c, const std::string& text) override;
  void setcontrolenabled(VeskControl c, bool enabled) override;
  void setcontrolvisible(VeskControl c, bool visible) override;
  void setcontrolcolour(VeskControl c, uint32_t rgb) override;
  void redrawcontrol(VeskControl c) override;
  int64_t listrowcount() override;
  std::string listcell(int64_t row, int64_t column) override;
  void setlistcell(int64_t row, int64_t column, const std::string& text) override;
  bool listrowselected(int64_t row) override;
  void listdeleteallrows() override;
  void listaddrow() override;
  void listselectrow(int64_t row) override;
  void loadhistoryhtml(const std::string& html, const std::filesystem::path& base) override;
  std::string historypictureurl(const std::filesystem::path& picture) override;
  int64_t myalert(const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link) override;
  void beep() override;
  void soundgen(int64_t kind) override;
  bool appactivated() override;
  void shownotification(const std::string& text) override;
  void messagebox(const std::string& text) override;
  void showprefwindow(bool duringinit) override;
  void showaddressbook() override;
  void requestquit() override;
  void endprograms() override;
  void mainwait(const std::function<bool()>& done) override;
  void keepalive() override;
  void intakepending() override;

  // True while the main thread waits or a tick runs: no tick starts then.
  bool busy() const { return fwaitdepth > 0 || fticking; }

 protected:
  enum class Tick { vie = 1, check = 2, search = 4, intake = 8 };
  // Runs one of the core's ticks.
  virtual void dotick(Tick tick);
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum Anchor { left = 1, top = 2, right = 4, bottom = 8 };
  struct Placed {
    QWidget* widget;
    QRect frame;
    int anchors;
  };
  enum class Edit { undo, cut, copy, paste, clear, selectall };

  void buildcontrols();
  void bindmenu();
  void place(VeskControl c, QWidget* widget, QRect frame, int anchors);
  void placecontrols(QSize size);
  void runtick(QTimer& timer, Tick tick);
  void runpendingticks();
  void edit(Edit action);
  void pjbutton_Action();
  void updatemenuitem();
  VeskApp* app() const;

  QWidget* fcontent = nullptr;
  std::vector<Placed> fplaced;
  std::vector<QWidget*> fcontrols;
  ConversationList* flist = nullptr;
  HistoryView* fhistoryview = nullptr;
  std::shared_ptr<VeskPictureChecker> fpicturechecker;
  // The runner of the picture checks the window made (none when a test gave its own checker).
  std::shared_ptr<VeskProcessRunner> fpicturerunner;
  Composer* fcomposer = nullptr;
  QWidget* fband = nullptr;
  QLineEdit* fsearchfield = nullptr;
  QPointer<QAction> fclearselectedconv;

  QTimer fvietimer;
  QTimer fviechecktimer;
  QTimer fVieSearchTimer;
  QTimer fintaketimer;
  int fwaitdepth = 0;
  bool fticking = false;
  int fpendingticks = 0;
  // Set while the core changes the list: only the user's selection changes are reported.
  bool flistbycore = false;
  // The window was closed: the ticks stop.
  bool fquitting = false;
  // open() has queued the core's start-up, which has not begun (nothing of the preference file
  // is read yet).
  bool fstartuppending = false;
};
