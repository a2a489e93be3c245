// The menu bar: "Fichier", "Édition" and "Conversations". The main window binds its own
// handlers to the items by name; the editing items act on the widget that has the focus.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "VeskWindows.h"

namespace {

enum class EditCommand { undo, cut, copy, paste, clear, selectall };

// The web view that owns a focused widget (the view's focus goes to an inner widget).
QWebEngineView* webviewof(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    if (auto* view = qobject_cast<QWebEngineView*>(w)) return view;
  }
  return nullptr;
}

void editfocused(EditCommand command) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    switch (command) {
      case EditCommand::undo: line->undo(); break;
      case EditCommand::cut: line->cut(); break;
      case EditCommand::copy: line->copy(); break;
      case EditCommand::paste: line->paste(); break;
      case EditCommand::clear: line->del(); break;
      case EditCommand::selectall: line->selectAll(); break;
    }
    return;
  }
  if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    switch (command) {
      case EditCommand::undo: text->undo(); break;
      case EditCommand::cut: text->cut(); break;
      case EditCommand::copy: text->copy(); break;
      case EditCommand::paste: text->paste(); break;
      case EditCommand::clear: if (!text->isReadOnly()) text->textCursor().removeSelectedText(); break;
      case EditCommand::selectall: text->selectAll(); break;
    }
    return;
  }
  if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
    switch (command) {
      case EditCommand::undo: text->undo(); break;
      case EditCommand::cut: text->cut(); break;
      case EditCommand::copy: text->copy(); break;
      case EditCommand::paste: text->paste(); break;
      case EditCommand::clear: if (!text->isReadOnly()) text->textCursor().removeSelectedText(); break;
      case EditCommand::selectall: text->selectAll(); break;
    }
    return;
  }
  if (QWebEngineView* view = webviewof(focus)) {
    // The history and address-book views answer these themselves.
    switch (command) {
      case EditCommand::undo: view->page()->triggerAction(QWebEnginePage::Undo); break;
      case EditCommand::cut: view->page()->triggerAction(QWebEnginePage::Cut); break;
      case EditCommand::copy: view->page()->triggerAction(QWebEnginePage::Copy); break;
      case EditCommand::paste: view->page()->triggerAction(QWebEnginePage::Paste); break;
      case EditCommand::clear: view->page()->runJavaScript("document.execCommand('delete')"); break;
      case EditCommand::selectall: view->page()->triggerAction(QWebEnginePage::SelectAll); break;
    }
  }
}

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

QAction* addedititem(QMenu* menu, const char* name, const QString& caption,
                     const QKeySequence& shortcut, EditCommand command) {
  QAction* action = additem(menu, name, caption, QAction::NoRole, shortcut);
  QObject::connect(action, &QAction::triggered, action, [command] { editfocused(command); });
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
  QAction* quit = additem(file, "FileQuit", QStringLiteral("Quitter"), QAction::QuitRole,
                          QKeySequence(Qt::CTRL | Qt::Key_Q));
  // The platform's quit: every window is asked to close, the main window's close ends the program.
  connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });

  QMenu* edit = addmenu(this, "EditMenu", QStringLiteral("Édition"));
  addedititem(edit, "EditUndo", QStringLiteral("Annuler"), QKeySequence(Qt::CTRL | Qt::Key_Z),
              EditCommand::undo);
  addseparator(edit, "EditSeparator1");
  addedititem(edit, "EditCut", QStringLiteral("Couper"), QKeySequence(Qt::CTRL | Qt::Key_X),
              EditCommand::cut);
  addedititem(edit, "EditCopy", QStringLiteral("Copier"), QKeySequence(Qt::CTRL | Qt::Key_C),
              EditCommand::copy);
  addedititem(edit, "EditPaste", QStringLiteral("Coller"), QKeySequence(Qt::CTRL | Qt::Key_V),
              EditCommand::paste);
  addedititem(edit, "EditClear", QStringLiteral("Effacer"), QKeySequence(Qt::CTRL | Qt::Key_E),
              EditCommand::clear);
  addseparator(edit, "EditSeparator2");
  addedititem(edit, "EditSelectAll", QStringLiteral("Tout Sélectionner"),
              QKeySequence(Qt::CTRL | Qt::Key_A), EditCommand::selectall);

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
