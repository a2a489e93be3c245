// The main window's menu items and buttons, each triggered on the real window, and the screen
// following the open conversation.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <fstream>

#include "TypAboutWindow.h"
#include "UiTestSupport.h"
#include "VeskWindows.h"

namespace {

// A QObject with a slot, because QDesktopServices calls its handler by slot name; the addresses
// are kept here instead of being handed to the desktop.
class Opened : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

// Runs action; the first modal window it opens is answered by answer and its title returned
// ("" when none opened).
std::string withmodal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer) {
  // Doubles as the mark that a window was already answered, so that later ticks, or a second modal
  // window, are left alone.
  std::string kind;
  // action blocks in the modal window's own event loop, so the answer has to come from a timer
  // that this inner loop keeps running.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !kind.empty()) return;
    kind = modal->windowTitle().toStdString();
    // An untitled window still has to set the mark, and must differ from the "" that means none
    // opened.
    if (kind.empty()) kind = "?";
    // answer has to end the modal window, otherwise action does not return. kind is set beforehand
    // because answer may run events and let the timer tick again.
    answer(modal);
  });
  poll.start();
  action();
  poll.stop();
  return kind;
}

void pressbutton(QWidget* modal, const QString& text) {
  for (auto* b : modal->findChildren<QPushButton*>()) {
    if (b->text() == text && b->isVisible()) {
      b->click();
      return;
    }
  }
  // With no visible button of that text the window is closed all the same, so that withmodal gets
  // control back and the test fails on its expectations instead of hanging.
  modal->close();
}

class MenuWindow : public TestWindow {
 public:
  explicit MenuWindow(const std::filesystem::path& documents) {
    // The folders are set under the test's own directory before anything is loaded or saved.
    setupfolders(documents);
    ftempfolder = documents / "tmp";
    std::filesystem::create_directories(ftempfolder);
  }
  QAction* item(const char* name) { return dynamic_cast<MainMenuBar*>(menuBar())->item(name); }
  QTableWidget* list() { return find<QTableWidget>("listconversations"); }
  void clickrow(int row) {
    QTableWidget* l = list();
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualRect(l->model()->index(row, 1)).center());
  }
  // Gives -1 for a name that is not in the list, which the deletion step relies on.
  int rowof(const std::string& name) { return static_cast<int>(getpositioninconversationlist(name)); }
  QString dest() { return find<QLabel>("destlabel")->text(); }
  bool shown(const char* name) { return find(name)->isVisible(); }
  QString page() { return QString::fromUtf8(historyview()->pagehtml()); }
};

TEST(Menus, EveryItemAndButtonOfTheMainWindowDoesItsPart) {
  TempDir dir;
  const auto documents = dir.path() / "Documents";
  std::filesystem::create_directories(documents);
  // 2048 bytes, so that the label has to read "(2 ko)": 2048 / 1024 = 2.
  const auto photo = dir.path() / "photo.jpg";
  { std::ofstream(photo) << std::string(2048, 'j'); }
  Opened opened;
  // The handlers hold for the whole process and point to a local object, hence their removal at
  // the end of the test.
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");
  VeskApp* app = VeskApp::instance();
  std::vector<int> exits;
  // Quitting would end the test program; the exit status is recorded instead.
  app->fexit = [&](int status) { exits.push_back(status); };

  MenuWindow w(documents);
  for (const char* name : {"Dr Martin", "Dr Roux", "Cardio/Urgences"}) {
    ASSERT_FALSE(w.conversationfolder(name, true).empty());
  }
  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  w.setconnected(true);
  w.activateWindow();
  // The editing items work on the widget that has the focus, and a widget gets the keyboard focus
  // only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitLimitMs));
  auto* composer = w.find<QPlainTextEdit>("messagetosend");
  auto* search = w.find<QLineEdit>("searchfield");

  // The steps share one window and run in order, each starting from the state the one before it
  // left; moving or removing one can break those after it.
  struct Step {
    std::string what;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"a click opens Cardio/Urgences",
       [&] {
         w.clickrow(w.rowof("Cardio/Urgences"));
         EXPECT_EQ(w.dest(), "Cardio/Urgences");
         EXPECT_TRUE(w.shown("pjbutton"));
       }},
      {"Ajouter une photo… attaches the chosen file",
       [&] {
         const std::string kind = withmodal([&] { QTest::mouseClick(w.find("pjbutton"), Qt::LeftButton); },
                                            [&](QWidget* modal) {
                                              auto* chooser = qobject_cast<QFileDialog*>(modal);
                                              ASSERT_NE(chooser, nullptr);
                                              chooser->selectFile(QString::fromStdString(photo.string()));
                                              // accept is protected in QFileDialog, so it is
                                              // called by name through the meta-object.
                                              QMetaObject::invokeMethod(chooser, "accept");
                                            });
         EXPECT_EQ(kind, "Ajouter une photo");
         EXPECT_EQ(w.fcurrentpjtosend, photo);
         EXPECT_TRUE(w.shown("labelpjname") && w.shown("delpjbutton") && w.shown("Labelpj"));
         EXPECT_EQ(w.find<QLabel>("labelpjname")->text(), "(2 ko) photo.jpg");
       }},
      {"a click on the attachment's label opens the photo",
       [&] {
         opened.urls.clear();
         QTest::mouseClick(w.find("labelpjname"), Qt::LeftButton);
         ASSERT_EQ(opened.urls.size(), 1);
         EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(photo.string())));
       }},
      {"the remove button drops the attachment",
       [&] {
         QTest::mouseClick(w.find("delpjbutton"), Qt::LeftButton);
         EXPECT_TRUE(w.fcurrentpjtosend.empty());
         EXPECT_FALSE(w.shown("labelpjname") || w.shown("delpjbutton") || w.shown("Labelpj"));
       }},
      {"a photo chosen here does not follow into another conversation",
       [&] {
         // Attached directly, without the chooser; the change of conversation alone must then
         // empty fcurrentpjtosend and hide the label.
         w.addfiletopj(photo);
         ASSERT_TRUE(w.shown("labelpjname"));
         w.clickrow(w.rowof("Dr Roux"));
         EXPECT_EQ(w.dest(), "Dr Roux");
         EXPECT_TRUE(w.fcurrentpjtosend.empty());
         EXPECT_FALSE(w.shown("labelpjname"));
       }},
      {"Édition on the composer",
       [&] {
         composer->setFocus();
         composer->setPlainText("bonjour docteur");
         w.item("EditSelectAll")->trigger();
         EXPECT_EQ(composer->textCursor().selectedText(), "bonjour docteur");
         w.item("EditCopy")->trigger();
         EXPECT_EQ(QApplication::clipboard()->text(), "bonjour docteur");
         w.item("EditCut")->trigger();
         EXPECT_EQ(composer->toPlainText(), "");
         w.item("EditPaste")->trigger();
         EXPECT_EQ(composer->toPlainText(), "bonjour docteur");
         // The paste is undone as one step, back to the empty text the cut left.
         w.item("EditUndo")->trigger();
         EXPECT_EQ(composer->toPlainText(), "");
         w.item("EditPaste")->trigger();
         // A caret at 0 with nothing selected: the item must leave the text whole, not delete the
         // character after the caret.
         QTextCursor cursor = composer->textCursor();
         cursor.setPosition(0);
         composer->setTextCursor(cursor);
         w.item("EditClear")->trigger();
         EXPECT_EQ(composer->toPlainText(), "bonjour docteur");
         // The anchor stays at 0, so positions 0 to 8 cover "bonjour " with its blank, and
         // "docteur" remains.
         cursor.setPosition(8, QTextCursor::KeepAnchor);
         composer->setTextCursor(cursor);
         w.item("EditClear")->trigger();
         EXPECT_EQ(composer->toPlainText(), "docteur");
       }},
      {"Effacer on the search field takes the selection only",
       [&] {
         search->setFocus();
         search->setText("Roux");
         // Same rule as in the composer: without a selection the "R" after the caret must stay.
         search->setCursorPosition(0);
         w.item("EditClear")->trigger();
         EXPECT_EQ(search->text(), "Roux");
         // Two characters from 0 select "Ro", which leaves "ux".
         search->setSelection(0, 2);
         w.item("EditClear")->trigger();
         EXPECT_EQ(search->text(), "ux");
         w.item("EditSelectAll")->trigger();
         w.item("EditCut")->trigger();
         EXPECT_EQ(search->text(), "");
         // The empty search restores the full list. Dr Roux is then selected and the change
         // handler called directly, so that the next step begins with a conversation on screen.
         w.dosearch("");
         w.selectconversationifpossible("Dr Roux");
         w.listconversations_Change();
         EXPECT_EQ(w.dest(), "Dr Roux");
       }},
      {"a search that replaces the list leaves no conversation on screen",
       [&] {
         composer->setPlainText("salut");
         // Asserted first, so that the disabled button below is known to come from the search and
         // not from an earlier state.
         ASSERT_TRUE(w.find("PushButtonSend")->isEnabled());
         w.addfiletopj(photo);
         search->setText("Mar");
         w.dosearch("Mar");
         EXPECT_EQ(w.dest(), "");
         EXPECT_FALSE(w.find("PushButtonSend")->isEnabled());
         EXPECT_FALSE(w.shown("pjbutton") || w.shown("labelpjname") || w.shown("delpjbutton"));
         EXPECT_TRUE(w.page().contains("Aucune conversation"));
         search->setText("");
         // Bringing the full list back must not reopen the conversation that was on screen before
         // the search.
         w.dosearch("");
         EXPECT_EQ(w.dest(), "");
         // The attachment made in this step is dropped, so that the following steps start without
         // one.
         w.setcurrentpj({});
       }},
      {"Préférences… opens the preferences window",
       [&] {
         const std::string kind =
             withmodal([&] { w.item("filepref")->trigger(); }, [](QWidget* modal) { pressbutton(modal, "Annuler"); });
         EXPECT_EQ(kind, "Préférences");
       }},
      {"À propos de Vesk… shows one about window",
       [&] {
         // Counts the visible windows by their type, since closed ones may still exist among the
         // top-level widgets.
         auto abouts = [] {
           int n = 0;
           for (QWidget* top : QApplication::topLevelWidgets()) {
             if (top->isVisible() && dynamic_cast<TypAboutWindow*>(top)) ++n;
           }
           return n;
         };
         w.item("aboutitem")->trigger();
         // The second trigger must reuse the window of the first: the count expected is 1, not 2.
         w.item("aboutitem")->trigger();
         EXPECT_TRUE(QTest::qWaitFor([&] { return abouts() == 1; }, kWaitLimitMs));
         for (QWidget* top : QApplication::topLevelWidgets()) {
           if (dynamic_cast<TypAboutWindow*>(top)) top->close();
         }
         // The about window may have taken the activation; the main window needs it back for the
         // steps that follow.
         w.activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(&w, kWaitLimitMs));
       }},
      {"Informations sur la dernière version… opens the version page",
       [&] {
         opened.urls.clear();
         w.item("lastversion")->trigger();
         ASSERT_EQ(opened.urls.size(), 1);
         EXPECT_EQ(opened.urls[0].path(), "/vesk/veskmac.php");
         EXPECT_EQ(opened.urls[0].query(), "os=mac&version=2.0.7");
       }},
      {"Effacer la conversation sélectionnée… deletes the open conversation",
       [&] {
         // The item acts on the selected row, so the click and the check of the destination make
         // sure that Dr Martin is the one deleted.
         w.clickrow(w.rowof("Dr Martin"));
         ASSERT_EQ(w.dest(), "Dr Martin");
         const std::string kind =
             withmodal([&] { w.item("clearselectedconv")->trigger(); }, [](QWidget* modal) { pressbutton(modal, "OK"); });
         EXPECT_EQ(kind, "Destruction d'une conversation");
         // The deletion is checked in three places: the folder on disk, the list, then the screen,
         // which must show no conversation.
         EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "Dr Martin"));
         EXPECT_EQ(w.rowof("Dr Martin"), -1);
         EXPECT_EQ(w.dest(), "");
         EXPECT_FALSE(w.find("PushButtonSend")->isEnabled());
         EXPECT_TRUE(w.page().contains("Aucune conversation"));
       }},
      {"Quitter saves the preferences and asks to quit",
       [&] {
         w.clickrow(w.rowof("Cardio/Urgences"));
         // Removed first, so that finding the file afterwards proves that quitting wrote it.
         std::filesystem::remove(w.fveskfolder / "Vesk.pref");
         w.item("FileQuit")->trigger();
         EXPECT_TRUE(std::filesystem::exists(w.fveskfolder / "Vesk.pref"));
         EXPECT_TRUE(app->fquitrequest);
         // The exit may come from the event loop after trigger has returned, hence the wait.
         EXPECT_TRUE(QTest::qWaitFor([&] { return !exits.empty(); }, kWaitLimitMs));
         // A second window reads the file back, which shows that the name reached the disk and not
         // just the first window's memory.
         FakeWindow later;
         later.fveskfolder = w.fveskfolder;
         later.LoadPreferences();
         EXPECT_EQ(later.flastconversationname, "Cardio/Urgences");
       }},
  };
  for (const Step& s : steps) {
    // Names the step in failure messages. A failed ASSERT leaves only the lambda of its step, so
    // the later steps still run.
    SCOPED_TRACE(s.what);
    s.run();
  }
  // The application object outlives this test, so its quit flag and exit function are put back for
  // the tests after it.
  app->fquitrequest = false;
  app->fexit = [](int status) { QCoreApplication::exit(status); };
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

#include "test_menus.moc"
