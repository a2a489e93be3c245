/*
 * Builds the main window's controls and stands between them and the core, Window1Core. Signals of
 * the controls, menu items and timers become calls of handlers, while the services at the end let
 * the core read and change a control by its VeskControl value without touching a widget. Periodic
 * work goes through runtick, which runs one tick at a time and puts off those that come due during
 * a wait. open, mainwait and closeEvent share fquitting, fstartuppending and fwaitdepth, which
 * decide whether timers may start and when the ticks put off are run.
 */
#include "Window1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWebEnginePage>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "HistoryView.h"
#include "StoreText.h"
#include "VeskApp.h"
#include "VeskControls.h"
#include "VeskLogo.h"
#include "VeskSettings.h"
#include "VeskWindows.h"

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short. Bytes that are
// not valid UTF-8 become replacement characters and do not come back the same through stdtext.
QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string stdtext(const QString& text) { return text.toUtf8().toStdString(); }
// rgb is 0xRRGGBB: 0xFF7F00 gives red 255, green 127 and blue 0. The top byte is ignored.
QColor colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QLabel* makelabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  // Names from outside are shown as they are, never as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Three roles at once, because labels draw with WindowText, buttons with ButtonText and entry
// fields with Text. Starting from the widget's own palette leaves its other colours alone.
void settextcolour(QWidget* widget, uint32_t rgb) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, colour(rgb));
  p.setColor(QPalette::ButtonText, colour(rgb));
  p.setColor(QPalette::Text, colour(rgb));
  widget->setPalette(p);
}

// Weight is set in either case: a call without bold also takes bold off a font that had it.
void setpointsize(QWidget* widget, int points, bool bold = false) {
  QFont font = widget->font();
  font.setPointSize(points);
  font.setBold(bold);
  widget->setFont(font);
}

QPushButton* makebevel(QWidget* parent, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setAutoDefault(false);
  return button;
}

// textcolour goes into the style sheet as it stands, so it must be a colour the sheet can read,
// such as "#FB0016".
QPushButton* makeround(QWidget* parent, const QString& caption, const char* textcolour) {
  auto* button = makebevel(parent, caption);
  button->setStyleSheet(QString("QPushButton { color: %1; border: 1px solid #9A9A9A; border-radius: 10px;"
                                " background: #F2F2F2; padding: 0px; }"
                                "QPushButton:pressed { background: #D8D8D8; }")
                            .arg(textcolour));
  return button;
}

}  // namespace

// The order matters: bindmenu looks for its items in the menu bar set just before, and
// resizecontent reads both the bar's height and fcontent, which buildcontrols makes. The timers
// are only prepared here; starttimers sets them going after the start-up.
Window1::Window1(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Vesk");
  // Closing leaves the object alive, so code that is still inside a tick or a wait when the window
  // closes can go on using its members.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMenuBar(new MainMenuBar(this));
  buildcontrols();
  bindmenu();
  resizecontent(kWidth, kHeight);

  fvietimer.setInterval(1000);
  fviechecktimer.setInterval(6000);
  fVieSearchTimer.setInterval(200);
  connect(&fvietimer, &QTimer::timeout, this, [this] { runtick(fvietimer, Tick::vie); });
  connect(&fviechecktimer, &QTimer::timeout, this, [this] { runtick(fviechecktimer, Tick::check); });
  connect(&fVieSearchTimer, &QTimer::timeout, this, [this] { runtick(fVieSearchTimer, Tick::search); });
  // The next slice of a long poll reply, once the event loop has turned.
  fintaketimer.setSingleShot(true);
  fintaketimer.setInterval(0);
  connect(&fintaketimer, &QTimer::timeout, this, [this] { runtick(fintaketimer, Tick::intake); });

  // The callback holds this window's address, hence the reset at the head of the destructor.
  if (VeskApp* a = app()) a->fbusy = [this] { return busy(); };
}

// Cuts what could still call into the window, from the outside inwards: the application's
// callback, the signals of the controls, their plain callbacks, then the timers, and the workers
// last.
Window1::~Window1() {
  if (VeskApp* a = app()) a->fbusy = nullptr;
  // The controls outlive the core part of this object: nothing they report reaches it now.
  for (QWidget* c : fcontrols) {
    if (c) c->disconnect(this);
  }
  // The selection model is an object of its own, not one of fcontrols, so the loop above did not
  // reach it.
  flist->selectionModel()->disconnect(this);
  // These two are plain callbacks, not signals: disconnect has no hold on them, so they are
  // emptied by hand.
  flist->isheader = nullptr;
  fhistoryview->ondocumentbegin = nullptr;
  fvietimer.stop();
  fviechecktimer.stop();
  fVieSearchTimer.stop();
  fintaketimer.stop();
  // A picture check under way ends with the window, as every other program does (endprograms).
  stopworkers();
}

// fpicturerunner is null until buildcontrols has made it, hence the test.
void Window1::endprograms() {
  Window1Core::endprograms();
  if (fpicturerunner) fpicturerunner->endall();
}

VeskApp* Window1::app() const { return VeskApp::instance(); }

// ---- controls -------------------------------------------------------------------------------

void Window1::place(VeskControl c, QWidget* widget, QRect frame, int anchors) {
  // The value of c is the index here, so the names must stand in the order of VeskControl's
  // values. A value inserted there needs its name at the same place in this table, or every later
  // control gets its neighbour's name.
  static const char* const names[] = {
      "listconversations", "HTMLViewer1", "messagetosend", "PushButtonSend", "Rectangle1",
      "status", "Labelconversationlisttitle", "destlabel", "versionlabel", "delconversationbutton",
      "searchfield", "BevelButton3", "searchinprogress", "BevelButton4", "errorfield",
      "Label2", "pjbutton", "Labelpj", "labelpjname", "delpjbutton", "Canvas1"};
  const auto index = static_cast<size_t>(c);
  widget->setObjectName(names[index]);
  widget->setGeometry(frame);
  // Controls may be placed in any order: a slot passed over holds nullptr, which control and the
  // destructor allow for.
  if (fcontrols.size() <= index) fcontrols.resize(index + 1, nullptr);
  fcontrols[index] = widget;
  // frame is the position at the content size kWidth by kHeight. It is kept unchanged, and
  // placecontrols starts from it at each resize, so repeated resizes do not add up errors.
  fplaced.push_back({widget, frame, anchors});
}

// Makes the controls as children of fcontent, which owns them and whose corner is the origin of
// their frames. Signals are connected only at the end, so the texts and palettes set while
// building run no handler.
void Window1::buildcontrols() {
  fcontent = new QWidget(this);
  fcontent->setObjectName("content");
  fcontent->setMinimumSize(kMinWidth, kMinHeight);
  // The resize watched is the content's and not the window's: its size already leaves out the menu
  // bar, as the frames do.
  fcontent->installEventFilter(this);
  setCentralWidget(fcontent);

  flist = new ConversationList(fcontent);
  flist->isheader = [this](int row) { return islistheader(row); };
  place(VeskControl::listconversations, flist, {7, 112, 255, 495}, left | top | bottom);

  fhistoryview = new HistoryView(fcontent);
  // Every picture the history shows is a copy the picture program made, once per picture.
  fpicturerunner = std::make_shared<VeskPosixProcessRunner>();
  // The checker works through the same runner that endprograms ends, so a picture program started
  // by a check can be stopped from there. fhistoryview must exist by now, since setpicturechecker
  // hands it the check.
  setpicturechecker(std::make_shared<VeskPictureChecker>(fpicturerunner,
                                                         VeskToolsFolderPath() + VeskPictureChecker::kProgramName));
  place(VeskControl::HTMLViewer1, fhistoryview, {274, 121, 658, 419}, left | top | right | bottom);

  fcomposer = new Composer(*this, fcontent);
  {
    QPalette p = fcomposer->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    fcomposer->setPalette(p);
  }
  place(VeskControl::messagetosend, fcomposer, {274, 576, 563, 72}, left | right | bottom);

  auto* send = makebevel(fcontent, "Envoyer");
  send->setToolTip("Envoyer le message !");
  send->setDefault(true);
  place(VeskControl::PushButtonSend, send, {849, 628, 83, 20}, right | bottom);

  fband = new QWidget(fcontent);
  // A plain child widget otherwise lets its parent show through, and the Window colour set below
  // would not be painted.
  fband->setAutoFillBackground(true);
  {
    QPalette p = fband->palette();
    p.setColor(QPalette::Window, colour(0xFF7F00));
    fband->setPalette(p);
  }
  place(VeskControl::Rectangle1, fband, {0, 0, 942, 26}, left | top | right);

  auto* status = makelabel(fcontent, "Initialisation\u2026");
  settextcolour(status, 0x000000);
  place(VeskControl::status, status, {20, 3, 902, 20}, left | top | right);

  auto* title = makelabel(fcontent, "Conversations :");
  place(VeskControl::Labelconversationlisttitle, title, {7, 89, 185, 20}, left | top);

  auto* dest = makelabel(fcontent, "");
  setpointsize(dest, 18, true);
  place(VeskControl::destlabel, dest, {413, 89, 347, 28}, left | top);

  auto* version = makelabel(fcontent, "");
  setpointsize(version, 9);
  settextcolour(version, 0x343434);
  place(VeskControl::versionlabel, version, {7, 650, 255, 20}, left | bottom);

  auto* del = makebevel(fcontent, "-");
  del->setToolTip(
      "Supprimer une conversation et les message associ\u00e9s\u2026 Ce bouton n'est pas accessible si une "
      "recherche de contact est en cours dans le carnet d'adresses\u2026");
  del->setVisible(false);
  place(VeskControl::delconversationbutton, del, {7, 612, 60, 22}, left | bottom);

  fsearchfield = new QLineEdit(fcontent);
  fsearchfield->setPlaceholderText("Rechercher ou cr\u00e9er une conversation");
  {
    QPalette p = fsearchfield->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    fsearchfield->setPalette(p);
  }
  place(VeskControl::searchfield, fsearchfield, {7, 37, 255, 22}, left | top);

  auto* clear = makeround(fcontent, "X", "#FB0016");
  clear->setToolTip("Vider le champ de recherche");
  clear->setVisible(false);
  place(VeskControl::BevelButton3, clear, {260, 36, 26, 22}, left | top);

  auto* searching = makelabel(fcontent, "Recherche en cours...");
  settextcolour(searching, 0x424242);
  place(VeskControl::searchinprogress, searching, {33, 58, 177, 19}, left | top);

  auto* addressbook = makebevel(fcontent, "G\u00e9rer mes contacts\u2026");
  place(VeskControl::BevelButton4, addressbook, {296, 38, 159, 22}, left | top);

  auto* error = makelabel(fcontent, "");
  settextcolour(error, 0xFF0000);
  place(VeskControl::errorfield, error, {274, 649, 563, 20}, left | right | bottom);

  auto* label2 = makelabel(fcontent, "Conversations avec :");
  place(VeskControl::Label2, label2, {274, 94, 127, 20}, left | top);

  auto* pj = makebevel(fcontent, "Ajouter une photo\u2026");
  place(VeskControl::pjbutton, pj, {274, 549, 139, 22}, left | bottom);

  auto* labelpj = makelabel(fcontent, "Photo jointe : ");
  place(VeskControl::Labelpj, labelpj, {445, 549, 84, 20}, left | bottom);

  auto* pjname = new ClickLabel(fcontent);
  pjname->setTextFormat(Qt::PlainText);
  place(VeskControl::labelpjname, pjname, {534, 549, 398, 20}, left | right | bottom);

  auto* delpj = makeround(fcontent, "X", "#000000");
  delpj->setToolTip("supprimer une pi\u00e8ce jointe");
  place(VeskControl::delpjbutton, delpj, {419, 548, 26, 22}, left | bottom);

  auto* logo = new ClickLabel(fcontent);
  // Drawn at 96 pixels for a control of 48: setScaledContents shrinks it to fit, and a screen of
  // double density has enough pixels to stay sharp.
  logo->setPixmap(vesklogo(48 * 2));
  logo->setScaledContents(true);
  logo->setFocusPolicy(Qt::NoFocus);
  logo->setAttribute(Qt::WA_TranslucentBackground);
  logo->setCursor(Qt::PointingHandCursor);
  place(VeskControl::Canvas1, logo, {884, 35, 48, 48}, top | right);

  // The band lies under the status text.
  status->raise();

  // Keyboard focus order.
  QWidget* order[] = {flist, fhistoryview, fcomposer, send, fsearchfield, clear, addressbook, pj, delpj};
  // Each step links one neighbouring pair. The bound i + 1 stops at the last pair, pj and delpj,
  // without reading past the array.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  for (QWidget* w : {static_cast<QWidget*>(fband), static_cast<QWidget*>(status), static_cast<QWidget*>(del)}) {
    w->setFocusPolicy(Qt::NoFocus);
  }

  // Events.
  connect(flist, &QTableWidget::cellClicked, this, [this](int row, int column) {
    listconversations_CellClick(row, column);
  });
  connect(flist->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // The signal comes for the user's choice and for the list methods below alike. flistbycore
    // tells them apart, so a selection made by the core does not come back to it as a choice by
    // the user; the menu item follows in both cases.
    if (!flistbycore) listconversations_Change();
    updatemenuitem();
  });
  fhistoryview->ondocumentbegin = [this](const QString& url) { HTMLViewer1_DocumentBegin(stdtext(url)); };
  connect(fcomposer, &QPlainTextEdit::textChanged, this, [this] { messagetosend_TextChange(); });
  connect(send, &QPushButton::clicked, this, [this] { PushButtonSend_Action(); });
  connect(del, &QPushButton::clicked, this, [this] { destructionconversationaction(""); });
  connect(fsearchfield, &QLineEdit::textChanged, this, [this] { searchfield_TextChange(); });
  connect(clear, &QPushButton::clicked, this, [this] { BevelButton3_Action(); });
  connect(addressbook, &QPushButton::clicked, this, [this] { Annuaire(); });
  connect(pj, &QPushButton::clicked, this, [this] { pjbutton_Action(); });
  pjname->onclick = [this] {
    if (fcurrentpjtosend.empty()) return;
    // decodeName is the reverse of the encodeName in pjbutton_Action: the path's bytes are read in
    // the file system's encoding, so a name with accents still leads to its file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(fcurrentpjtosend.c_str())));
  };
  connect(delpj, &QPushButton::clicked, this, [this] { setcurrentpj({}); });
  logo->onclick = [] { QDesktopServices::openUrl(siteurl()); };
}

// Ties the menu items to the window by their names. An item the bar does not have is passed over,
// and another kind of menu bar leaves all of them unbound.
void Window1::bindmenu() {
  auto* bar = dynamic_cast<MainMenuBar*>(menuBar());
  if (!bar) return;
  auto bind = [this, bar](const char* name, auto action) {
    // this is the context of the connection, so Qt drops it when the window is destroyed, even if
    // the item were still there.
    if (QAction* item = bar->item(name)) connect(item, &QAction::triggered, this, action);
  };
  bind("filepref", [this] { openpref(false); });
  bind("aboutitem", [this] { veskabout(this); });
  bind("lastversion", [] { QDesktopServices::openUrl(versionpageurl()); });
  bind("clearselectedconv", [this] { destructionconversationaction(""); });
  bind("FileQuit", [this] { close(); });
  bind("EditUndo", [this] { edit(Edit::undo); });
  bind("EditCut", [this] { edit(Edit::cut); });
  bind("EditCopy", [this] { edit(Edit::copy); });
  bind("EditPaste", [this] { edit(Edit::paste); });
  bind("EditClear", [this] { edit(Edit::clear); });
  bind("EditSelectAll", [this] { edit(Edit::selectall); });

  fclearselectedconv = bar->item("clearselectedconv");
  if (fclearselectedconv) {
    // Its state is decided each time its menu opens.
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
      // The menu is found through the item it holds, so the item can move to another menu of the
      // bar with no change here.
      if (menu->actions().contains(fclearselectedconv.data())) {
        connect(menu, &QMenu::aboutToShow, this, [this] { updatemenuitem(); });
      }
    }
    updatemenuitem();
  }
}

void Window1::updatemenuitem() {
  if (fclearselectedconv) fclearselectedconv->setEnabled(clearselectedconvenabled());
}

// The command goes to the control with the keyboard focus: the history, a multi-line field or a
// one-line field. With the focus anywhere else, or nowhere, nothing happens.
void Window1::edit(Edit action) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  // A web view passes the focus to a widget inside it, so its descendants count as the history
  // too.
  if (focus == fhistoryview || fhistoryview->isAncestorOf(focus)) {
    QWebEnginePage* page = fhistoryview->page();
    switch (action) {
      case Edit::undo: page->triggerAction(QWebEnginePage::Undo); break;
      case Edit::cut: page->triggerAction(QWebEnginePage::Cut); break;
      case Edit::copy: page->triggerAction(QWebEnginePage::Copy); break;
      case Edit::paste: page->triggerAction(QWebEnginePage::Paste); break;
      // Clear on the history only drops the selection: no text of the page goes.
      case Edit::clear: page->triggerAction(QWebEnginePage::Unselect); break;
      case Edit::selectall: page->triggerAction(QWebEnginePage::SelectAll); break;
    }
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
    switch (action) {
      case Edit::undo: text->undo(); break;
      case Edit::cut: text->cut(); break;
      case Edit::copy: text->copy(); break;
      case Edit::paste: text->paste(); break;
      // textCursor() returns a copy, but removing through it changes the document itself. Without
      // a selection it removes nothing.
      case Edit::clear: text->textCursor().removeSelectedText(); break;
      case Edit::selectall: text->selectAll(); break;
    }
  } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    switch (action) {
      case Edit::undo: line->undo(); break;
      case Edit::cut: line->cut(); break;
      case Edit::copy: line->copy(); break;
      case Edit::paste: line->paste(); break;
      // The selection only: without one nothing goes (del() would take the next character).
      case Edit::clear:
        if (line->hasSelectedText()) line->del();
        break;
      case Edit::selectall: line->selectAll(); break;
    }
  }
}

// Gives nullptr for a control not placed. Callers must expect that: they test the pointer, or pass
// it to qobject_cast, which returns null for null.
QWidget* Window1::control(VeskControl c) const {
  const auto index = static_cast<size_t>(c);
  return index < fcontrols.size() ? fcontrols[index] : nullptr;
}

// width and height are those of the content; the menu bar's height is added to get the window's. A
// hidden bar adds nothing.
void Window1::resizecontent(int width, int height) {
  const int menuheight = menuBar() && !menuBar()->isHidden() ? menuBar()->sizeHint().height() : 0;
  resize(width, height + menuheight);
  // An example: a height of 700 is asked and the bar's hint is 22, so the window becomes 722. If
  // the bar then takes 25, the content is left with 697, and the second resize asks for 700 + (722
  // - 697) = 725.
  if (isVisible() && fcontent->size() != QSize(width, height)) {
    // The menu bar took another height once laid out.
    resize(width, height + (size().height() - fcontent->height()));
  }
}

// The base class still gives the answer, so watching the resize does not keep it from the content.
bool Window1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fcontent && event->type() == QEvent::Resize) placecontrols(fcontent->size());
  return QMainWindow::eventFilter(watched, event);
}

// A control anchored to two opposite sides stretches, one anchored only to the far side moves, and
// any other stays. With the content 100 wider and 50 higher, the list grows from 495 to 545 in
// height, the send button moves from (849, 628) to (949, 678), and the composer widens from 563 to
// 663 while its top goes from 576 to 626. A smaller content gives negative differences and works
// the same way.
void Window1::placecontrols(QSize size) {
  const int dw = size.width() - kWidth;
  const int dh = size.height() - kHeight;
  for (const Placed& p : fplaced) {
    QRect r = p.frame;
    if ((p.anchors & left) && (p.anchors & right)) {
      r.setWidth(r.width() + dw);
    } else if (p.anchors & right) {
      r.moveLeft(r.left() + dw);
    }
    if ((p.anchors & top) && (p.anchors & bottom)) {
      r.setHeight(r.height() + dh);
    } else if (p.anchors & bottom) {
      r.moveTop(r.top() + dh);
    }
    p.widget->setGeometry(r);
  }
}

QUrl Window1::versionpageurl() {
  return QUrl(QStringLiteral("https://") + QString::fromLatin1(vesksettings::kSiteHost) +
              QStringLiteral("/vesk/veskmac.php?os=mac&version=") + VeskApp::kShortVersion);
}

QUrl Window1::siteurl() {
  return QUrl(QStringLiteral("https://") + QString::fromLatin1(vesksettings::kSiteHost) + QStringLiteral("/"));
}

// A JPEG is recognised by isjpegfile, a PNG by the ending of its name.
bool Window1::ischoosablepicture(const std::filesystem::path& file) {
  std::error_code ec;
  // With ec given, a path that is missing or cannot be looked up yields false instead of an
  // exception.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return false;
  const std::string name = file.filename().string();
  return isjpegfile(file) || vesktext::hasending(name, ".png");
}

void Window1::pjbutton_Action() {
  const QString chosen = QFileDialog::getOpenFileName(this, "Ajouter une photo", QString(),
                                                      "Photos JPEG ou PNG (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)");
  if (chosen.isEmpty()) return;  // cancelled: the attachment stays
  const std::filesystem::path file(QFile::encodeName(chosen).toStdString());
  // Tested again here because the dialog's filter goes by names alone. A file that fails the test
  // leaves the current attachment in place.
  if (ischoosablepicture(file)) addfiletopj(file);
}

// ---- start-up, ticks, waits, close --------------------------------------------------------------

void Window1::open() {
  // Shown before it is sized: resizecontent corrects for the menu bar's real height only on a
  // visible window.
  show();
  resizecontent(kWidth, kHeight);
  // True until the call below runs; a close in between takes the short way in closeEvent.
  fstartuppending = true;
  // Run from the event loop, so open returns to its caller before the start-up begins.
  QTimer::singleShot(0, this, [this] {
    fstartuppending = false;
    // Closed before the start-up (a quit signal at once): nothing to start.
    if (fquitting) return;
    int status = 0;
    // False ends the program with the status that Event_Open set: through the application's fexit
    // when there is one, else through Qt's exit.
    if (!Event_Open(status)) {
      if (VeskApp* a = app(); a && a->fexit) {
        a->fexit(status);
      } else {
        QCoreApplication::exit(status);
      }
      return;
    }
    // Closed while the start-up waited on a window: the ticks stay off.
    if (!fquitting) starttimers();
  });
}

// The intake's timer is not started here: intakepending does that when a slice is waiting.
void Window1::starttimers() {
  fvietimer.start();
  fviechecktimer.start();
  fVieSearchTimer.start();
}

void Window1::dotick(Tick tick) {
  switch (tick) {
    case Tick::vie: vie(); break;
    case Tick::check: viecheck(); break;
    case Tick::search: viesearch(); break;
    case Tick::intake: vieintake(); break;
  }
}

// The timer is stopped for the length of its tick and started again afterwards, so the interval
// counts from the end of the work and a slow tick does not pile up calls.
void Window1::runtick(QTimer& timer, Tick tick) {
  if (busy()) {
    // No tick inside a wait or another tick: it runs once that is over.
    fpendingticks |= static_cast<int>(tick);
    return;
  }
  // Stopped before dotick and not after it: the intake's tick may start this same timer again
  // through intakepending, and a later stop would undo that.
  timer.stop();
  fticking = true;
  dotick(tick);
  fticking = false;
  // The intake's timer is started again only by the intake itself (intakepending).
  if (!fquitting && tick != Tick::intake) timer.start();
  // Queued rather than called, so the present tick has left the stack before the next one begins.
  if (fpendingticks) QTimer::singleShot(0, this, [this] { runpendingticks(); });
}

// Several calls of this may be queued at once. The first to find the window free takes all the
// bits, and those after it find nothing left to do.
void Window1::runpendingticks() {
  if (busy()) return;
  // Copied and cleared before anything runs, since a tick put off during this round sets its bit
  // again, and that bit must last until the next round. Tick's values have to be separate bits for
  // this; a tick that came due several times meanwhile is run once.
  const int pending = fpendingticks;
  fpendingticks = 0;
  if (pending & static_cast<int>(Tick::vie)) runtick(fvietimer, Tick::vie);
  if (pending & static_cast<int>(Tick::check)) runtick(fviechecktimer, Tick::check);
  if (pending & static_cast<int>(Tick::search)) runtick(fVieSearchTimer, Tick::search);
  if (pending & static_cast<int>(Tick::intake)) runtick(fintaketimer, Tick::intake);
}

namespace {

// Holds back the user's input for the life of a wait and hands it over afterwards, in order,
// while every other event (paints, timers, the window's close) goes on. The platform's own way
// of holding input back (QEventLoop::ExcludeUserInputEvents) also holds back the close.
class inputholder : public QObject {
 public:
  // A filter on the application object sees the events of every object in the main thread, so one
  // is enough for all windows.
  inputholder() { QCoreApplication::instance()->installEventFilter(this); }
  ~inputholder() override {
    QCoreApplication::instance()->removeEventFilter(this);
    for (auto& [target, event] : fheld) {
      // postEvent takes ownership, hence release(). A target deleted during the wait has turned
      // its QPointer null, and its event is freed with fheld.
      if (target) QCoreApplication::postEvent(target, event.release());
    }
  }
  inputholder(const inputholder&) = delete;
  inputholder& operator=(const inputholder&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::InputMethod:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::ContextMenu:
        // Input comes from the window system to a window first: kept there for afterwards.
        if (!event->spontaneous()) return false;
        // isWindowType() is true for a QWindow and false for a widget, so an input is stored once,
        // at the window where it arrived. A clone is kept because the event itself does not
        // outlast its delivery.
        if (watched->isWindowType()) fheld.emplace_back(watched, event->clone());
        return true;
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
        // A menu shortcut typed during the wait does nothing.
        return true;
      default:
        return false;
    }
  }

 private:
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> fheld;
};

}  // namespace

// Returns once done() is true, with the event loop running meanwhile. done is called again and
// again on this thread, about every 2 ms, so it has to be quick and to bear repeated calls. Other
// handlers may run before this returns, so a caller should not count on the window's state being
// unchanged.
void Window1::mainwait(const std::function<bool()>& done) {
  // Nothing to wait for: no event is handled and the caller's state stays as it was.
  if (done()) return;
  // The outermost wait holds the input (what an inner one handed over would reach the window).
  std::optional<inputholder> input;
  if (fwaitdepth == 0) input.emplace();
  ++fwaitdepth;
  // Declared after input and before poll: on return the timer goes first, then the loop it quits,
  // and the input is handed over last.
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start();
  while (!done()) {
    // Paints, timers and the close go on; the user's keys and clicks wait until afterwards.
    loop.exec();
    // An application that is quitting ends every loop at once: wait without one.
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  --fwaitdepth;
  // Only the outermost wait releases the ticks: after an inner one, the outer wait is still under
  // way and they would just be put off again.
  if (fwaitdepth == 0 && fpendingticks) QTimer::singleShot(0, this, [this] { runpendingticks(); });
}

// Starting a single-shot timer that is already running only restarts it, so several calls before
// the next turn of the loop give one tick.
void Window1::intakepending() {
  if (!fquitting) fintaketimer.start();
}

// One round of pending events for a long job on the main thread. The raised depth marks it as a
// wait, so ticks due in it are put off. User input, and with it the window's close, stays
// undelivered until a later round.
void Window1::keepalive() {
  ++fwaitdepth;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  --fwaitdepth;
  if (fwaitdepth == 0 && fpendingticks) QTimer::singleShot(0, this, [this] { runpendingticks(); });
}

void Window1::closeEvent(QCloseEvent* event) {
  // The work of closing was done the first time, so a further close is simply accepted.
  if (fquitting) {
    event->accept();
    return;
  }
  // The window goes at once, whatever the close still waits for.
  hide();
  // Before the start-up has read the preference file there is nothing of it to save.
  if (fstartuppending) {
    requestquit();
  } else {
    Event_Close();
  }
  // Set before the timers stop: from here on intakepending starts nothing, and a runtick still on
  // the stack, whose tick was waiting when the close came, does not start its timer again.
  fquitting = true;
  fvietimer.stop();
  fviechecktimer.stop();
  fVieSearchTimer.stop();
  fintaketimer.stop();
  event->accept();
}

// Qt gives a default button its Return key only in dialogs, so this main window does it itself.
// With Send disabled or hidden, the key goes on to the base class.
void Window1::keyPressEvent(QKeyEvent* event) {
  // The default button: Return that the focused control did not take presses Send.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* send = qobject_cast<QPushButton*>(control(VeskControl::PushButtonSend));
    if (send && send->isEnabled() && send->isVisible()) {
      send->click();
      event->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

// ---- window services --------------------------------------------------------------------------

std::string Window1::controltext(VeskControl c) {
  QWidget* w = control(c);
  if (auto* label = qobject_cast<QLabel*>(w)) return stdtext(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return stdtext(button->text());
  if (auto* line = qobject_cast<QLineEdit*>(w)) return stdtext(line->text());
  if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return stdtext(text->toPlainText());
  // A control of another kind, or one not placed, reads as empty text.
  return "";
}

void Window1::setcontroltext(VeskControl c, const std::string& text) {
  QWidget* w = control(c);
  const QString value = qtext(text);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(value);
  } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
    // Setting an equal text would still move the cursor to the end and drop the undo history,
    // which would disturb a user who is typing.
    if (line->text() != value) line->setText(value);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
    // The same guard for the composer: setPlainText resets the cursor and the undo history even
    // when the text is equal.
    if (edit->toPlainText() != value) edit->setPlainText(value);
  }
}

void Window1::setcontrolenabled(VeskControl c, bool enabled) {
  if (QWidget* w = control(c)) w->setEnabled(enabled);
}

void Window1::setcontrolvisible(VeskControl c, bool visible) {
  if (QWidget* w = control(c)) w->setVisible(visible);
}

// Changes the background; the text's colour stays. Entry fields paint theirs from Base, the others
// from Window, and those only with the automatic fill on.
void Window1::setcontrolcolour(VeskControl c, uint32_t rgb) {
  QWidget* w = control(c);
  if (!w) return;
  QPalette p = w->palette();
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
    p.setColor(QPalette::Base, colour(rgb));
  } else {
    w->setAutoFillBackground(true);
    p.setColor(QPalette::Window, colour(rgb));
  }
  w->setPalette(p);
}

void Window1::redrawcontrol(VeskControl c) {
  // repaint() paints at once, where update() would wait for the event loop: the change shows even
  // while the main thread is held by a long job.
  if (QWidget* w = control(c)) w->repaint();
}

int64_t Window1::listrowcount() { return flist->rowCount(); }

std::string Window1::listcell(int64_t row, int64_t column) {
  // The columns are 0 to 2. A cell out of range reads as empty, as does one that has no item.
  if (row < 0 || row >= flist->rowCount() || column < 0 || column > 2) return "";
  const QTableWidgetItem* item = flist->item(static_cast<int>(row), static_cast<int>(column));
  return item ? stdtext(item->text()) : "";
}

void Window1::setlistcell(int64_t row, int64_t column, const std::string& text) {
  // A cell out of range or without an item is left alone: no item is made here.
  if (row < 0 || row >= flist->rowCount() || column < 0 || column > 2) return;
  if (QTableWidgetItem* item = flist->item(static_cast<int>(row), static_cast<int>(column))) item->setText(qtext(text));
}

bool Window1::listrowselected(int64_t row) {
  if (row < 0 || row >= flist->rowCount()) return false;
  return flist->selectionModel()->isRowSelected(static_cast<int>(row), QModelIndex());
}

void Window1::listdeleteallrows() {
  // Removing rows can change the selection, and the flag keeps that from listconversations_Change.
  // It is a plain bool and not a count: a list method that called another one would find it
  // lowered too early.
  flistbycore = true;
  flist->setRowCount(0);
  flistbycore = false;
  updatemenuitem();
}

void Window1::listaddrow() {
  flistbycore = true;
  flist->addrow();
  flistbycore = false;
}

void Window1::listselectrow(int64_t row) {
  flistbycore = true;
  // A row out of range, such as -1, is the way to ask for no selection.
  if (row >= 0 && row < flist->rowCount()) {
    // Column 1 only receives the current cell; the Rows flag extends the selection to the whole
    // row, and ClearAndSelect drops the previous one.
    flist->setCurrentCell(static_cast<int>(row), 1, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    flist->scrollToItem(flist->item(static_cast<int>(row), 1));
  } else {
    flist->clearSelection();
  }
  flistbycore = false;
  updatemenuitem();
}

void Window1::setpicturechecker(std::shared_ptr<VeskPictureChecker> checker) {
  fpicturechecker = std::move(checker);
  // The lambda holds a share of the checker of its own, so the history never calls one that has
  // been freed.
  fhistoryview->setpicturecheck([checker = fpicturechecker](const std::filesystem::path& picture, int width,
                                                            int height) { return checker->check(picture, width, height); });
}

void Window1::loadhistoryhtml(const std::string& html, const std::filesystem::path& base) {
  fhistoryview->loadpage(html, base);
}

std::string Window1::historypictureurl(const std::filesystem::path& picture) {
  return HistoryView::pictureaddress(picture);
}

// The application's myalert answers when there is an application object; otherwise the alert
// window is opened directly. Both get this window as parent.
int64_t Window1::myalert(const std::string& title, const std::string& text, int64_t mode, const std::string& link) {
  if (VeskApp* a = app()) return a->myalert(this, title, text, mode, link);
  return veskalert(this, title, text, mode, link);
}

void Window1::beep() { QApplication::beep(); }

void Window1::soundgen(int64_t kind) {
  if (VeskApp* a = app()) a->soundgen(kind);
}

bool Window1::appactivated() {
  VeskApp* a = app();
  return a && a->factivated;
}

void Window1::shownotification(const std::string& text) {
  if (VeskApp* a = app()) a->notify(qtext(text), this);
}

void Window1::messagebox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, "Vesk", qtext(text), QMessageBox::Ok, this);
  // Markup inside the text, such as a tag in a name, is shown as typed.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The window is passed twice, as the parent widget and as the core that the preferences work on.
void Window1::showprefwindow(bool duringinit) { veskpreferences(this, *this, duringinit); }

void Window1::showaddressbook() { veskaddressbook(this, *this); }

void Window1::requestquit() {
  if (VeskApp* a = app()) a->requestquit();
}
