// The menu bar: "Fichier", "Édition" and "Conversations". It only builds and names the items;
// the main window binds its handlers to them by name (the editing items and quit included).
#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "VeskWindows.h"

namespace {

// One menu of the bar, its top item named as the menu.
QMenu* addmenu(QMenuBar* bar, const char* name, const QString& caption) {
  QMenu* menu = bar->addMenu(caption);
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setObjectName(QString::fromLatin1(name));
  return menu;
}

QAction* additem(QMenu* menu, const char* name, const QString& caption, QAction::MenuRole role,
                 const QKeySequence& shortcut = QKeySequence()) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  action->setMenuRole(role);
  action->setShortcut(shortcut);
  return action;
}

QAction* addseparator(QMenu* menu, const char* name) {
  QAction* action = menu->addSeparator();
  action->setObjectName(QString::fromLatin1(name));
  action->setMenuRole(QAction::NoRole);
  return action;
}

constexpr const char* kItemNames[] = {"aboutitem", "lastversion",   "filepref",  "FileQuit",
                                      "EditUndo",  "EditCut",       "EditCopy",  "EditPaste",
                                      "EditClear", "EditSelectAll", "clearselectedconv"};

}  // namespace

MainMenuBar::MainMenuBar(QWidget* parent) : QMenuBar(parent) {
  // Fichier: the items the platform may move to the application's own menu.
  QMenu* file = addmenu(this, "FileMenu", QStringLiteral("Fichier"));
  additem(file, "aboutitem", QStringLiteral("À propos de Vesk…"), QAction::AboutRole);
  addseparator(file, "UntitledSeparator");
  additem(file, "lastversion", QStringLiteral("Informations sur la dernière version…"),
          QAction::ApplicationSpecificRole);
  additem(file, "filepref", QStringLiteral("Préférences…"), QAction::PreferencesRole);
  addseparator(file, "UntitledSeparator0");
  additem(file, "FileQuit", QStringLiteral("Quitter"), QAction::QuitRole,
          QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* edit = addmenu(this, "EditMenu", QStringLiteral("Édition"));
  additem(edit, "EditUndo", QStringLiteral("Annuler"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_Z));
  addseparator(edit, "EditSeparator1");
  additem(edit, "EditCut", QStringLiteral("Couper"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_X));
  additem(edit, "EditCopy", QStringLiteral("Copier"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_C));
  additem(edit, "EditPaste", QStringLiteral("Coller"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_V));
  additem(edit, "EditClear", QStringLiteral("Effacer"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_E));
  addseparator(edit, "EditSeparator2");
  additem(edit, "EditSelectAll", QStringLiteral("Tout Sélectionner"), QAction::NoRole,
          QKeySequence(Qt::CTRL | Qt::Key_A));

  QMenu* conversations = addmenu(this, "conversationmenu", QStringLiteral("Conversations"));
  QAction* clear = additem(conversations, "clearselectedconv",
                           QStringLiteral("Effacer la conversation sélectionnée…"), QAction::NoRole);
  // Not enabled by itself: the main window enables it when a row of its list is selected.
  clear->setEnabled(false);
}

QAction* MainMenuBar::item(const QString& name) const {
  for (const char* known : kItemNames) {
    if (name == QLatin1String(known)) return findChild<QAction*>(name);
  }
  return nullptr;
}
