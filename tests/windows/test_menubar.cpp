// The menu bar: its three menus, every item's name, caption, shortcut, role and enabling.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "VeskWindows.h"
#include "WindowsTestSupport.h"

namespace {

// Gathers the object names in list order, so one comparison checks which actions exist and where
// they stand. An action without a name shows up as an empty string.
QStringList names(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions) out << a->objectName();
  return out;
}

// One row of the table of expected items. The menu field holds the object name of the QMenu that
// must be the action's parent, and an empty shortcut means the action must have none.
struct ItemCase {
  const char* name;
  const char* menu;
  QString caption;
  QKeySequence shortcut;
  QAction::MenuRole role;
  bool enabled;
};

}  // namespace

TEST(MenuBar, ThreeMenusInOrderWithTheirItemsInOrder) {
  MainMenuBar bar;
  const QList<QAction*> tops = bar.actions();
  // This has to stop the test on failure, because the lines below index entries 0 to 2.
  ASSERT_EQ(tops.size(), 3);
  EXPECT_EQ(tops[0]->text(), QStringLiteral("Fichier"));
  EXPECT_EQ(tops[1]->text(), QStringLiteral("Édition"));
  EXPECT_EQ(tops[2]->text(), QStringLiteral("Conversations"));
  EXPECT_EQ(names(tops), (QStringList{"FileMenu", "EditMenu", "conversationmenu"}));

  // Separators are actions too, so they take their own place in these lists and a moved separator
  // fails the comparison.
  EXPECT_EQ(names(tops[0]->menu()->actions()),
            (QStringList{"aboutitem", "UntitledSeparator", "lastversion", "filepref",
                         "UntitledSeparator0", "FileQuit"}));
  EXPECT_EQ(names(tops[1]->menu()->actions()),
            (QStringList{"EditUndo", "EditSeparator1", "EditCut", "EditCopy", "EditPaste",
                         "EditClear", "EditSeparator2", "EditSelectAll"}));
  EXPECT_EQ(names(tops[2]->menu()->actions()), (QStringList{"clearselectedconv"}));
  // The lists above prove only names and positions, so each separator is looked up again for its
  // type. findChild searches recursively, which lets it start from the bar.
  for (const char* separator :
       {"UntitledSeparator", "UntitledSeparator0", "EditSeparator1", "EditSeparator2"}) {
    auto* a = bar.findChild<QAction*>(QString::fromLatin1(separator));
    ASSERT_NE(a, nullptr) << separator;
    EXPECT_TRUE(a->isSeparator()) << separator;
  }
}

TEST(MenuBar, ItemsByNameWithCaptionShortcutRoleAndEnabling) {
  MainMenuBar bar;
  // A {} in the shortcut column is an empty QKeySequence, equal to what an action without a
  // shortcut returns. Only the last row expects a disabled item.
  const ItemCase cases[] = {
      {"aboutitem", "FileMenu", QStringLiteral("À propos de Vesk…"), {}, QAction::AboutRole, true},
      {"lastversion", "FileMenu", QStringLiteral("Informations sur la dernière version…"), {},
       QAction::ApplicationSpecificRole, true},
      {"filepref", "FileMenu", QStringLiteral("Préférences…"), {}, QAction::PreferencesRole, true},
      {"FileQuit", "FileMenu", QStringLiteral("Quitter"), QKeySequence(Qt::CTRL | Qt::Key_Q),
       QAction::QuitRole, true},
      {"EditUndo", "EditMenu", QStringLiteral("Annuler"), QKeySequence(Qt::CTRL | Qt::Key_Z),
       QAction::NoRole, true},
      {"EditCut", "EditMenu", QStringLiteral("Couper"), QKeySequence(Qt::CTRL | Qt::Key_X),
       QAction::NoRole, true},
      {"EditCopy", "EditMenu", QStringLiteral("Copier"), QKeySequence(Qt::CTRL | Qt::Key_C),
       QAction::NoRole, true},
      {"EditPaste", "EditMenu", QStringLiteral("Coller"), QKeySequence(Qt::CTRL | Qt::Key_V),
       QAction::NoRole, true},
      {"EditClear", "EditMenu", QStringLiteral("Effacer"), QKeySequence(Qt::CTRL | Qt::Key_E),
       QAction::NoRole, true},
      {"EditSelectAll", "EditMenu", QStringLiteral("Tout Sélectionner"),
       QKeySequence(Qt::CTRL | Qt::Key_A), QAction::NoRole, true},
      {"clearselectedconv", "conversationmenu",
       QStringLiteral("Effacer la conversation sélectionnée…"), {}, QAction::NoRole, false},
  };
  for (const ItemCase& c : cases) {
    // Puts the item's name in the failure messages of this pass. A failed ASSERT below ends the
    // whole test, not just the current row.
    SCOPED_TRACE(c.name);
    QAction* a = bar.item(QString::fromLatin1(c.name));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->objectName(), QString::fromLatin1(c.name));
    EXPECT_EQ(a->text(), c.caption);
    EXPECT_EQ(a->shortcut(), c.shortcut);
    EXPECT_EQ(a->menuRole(), c.role);
    EXPECT_EQ(a->isEnabled(), c.enabled);
    // For a QAction this is the action's own flag and not its presence on screen, so it holds
    // although the bar is never shown.
    EXPECT_TRUE(a->isVisible());
    // The menu is found through the action's parent, so an item owned by the bar or a window would
    // give a null pointer here.
    auto* menu = qobject_cast<QMenu*>(a->parent());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QString::fromLatin1(c.menu));
  }
  // The ellipsis is the one character "…", never three dots.
  for (const char* name : {"aboutitem", "lastversion", "filepref", "clearselectedconv"}) {
    const QString caption = bar.item(QString::fromLatin1(name))->text();
    EXPECT_TRUE(caption.endsWith(QChar(0x2026))) << name;
    EXPECT_FALSE(caption.contains(QStringLiteral("..."))) << name;
  }
}

// item() must match the exact name of a real item. "fileQuit" differs from "FileQuit" only by case
// and "aboutitem " only by a trailing space, while the menus and separators do exist under their
// names but are not items.
TEST(MenuBar, OtherNamesFindNoItem) {
  MainMenuBar bar;
  for (const char* name : {"", "FileMenu", "EditMenu", "conversationmenu", "UntitledSeparator",
                           "EditSeparator2", "closethewindows", "fileQuit", "aboutitem "}) {
    EXPECT_EQ(bar.item(QString::fromLatin1(name)), nullptr) << name;
  }
}

TEST(MenuBar, TheDeleteItemStaysAsTheMainWindowSetsIt) {
  MainMenuBar bar;
  QAction* clear = bar.item("clearselectedconv");
  QMenu* menu = bar.findChild<QMenu*>("conversationmenu");
  ASSERT_NE(menu, nullptr);
  clear->setEnabled(true);
  // Opening the menu does not change what the main window decided.
  menu->popup(QPoint(0, 0));
  // popup() returns at once, unlike exec(), so pending events are run here to let the opening take
  // effect before the state is checked.
  QApplication::processEvents();
  EXPECT_TRUE(clear->isEnabled());
  menu->hide();
  // The second pass uses the opposite value. With one value alone, a menu that forced that same
  // state on opening would go unnoticed.
  clear->setEnabled(false);
  menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  EXPECT_FALSE(clear->isEnabled());
  menu->hide();
}
