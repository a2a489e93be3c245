// Stand-ins for the windows beside the main window, until the real ones are in.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "VeskWindows.h"

// The object name given to each action is the key item() finds it by, so changing one breaks the
// lookup; a caption can change freely.
MainMenuBar::MainMenuBar(QWidget* parent) : QMenuBar(parent) {
  auto add = [this](QMenu* menu, const char* name, const QString& caption, const char* shortcut) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    if (shortcut) action->setShortcut(QKeySequence(shortcut));
    return action;
  };
  QMenu* file = addMenu("Fichier");
  file->setObjectName("FileMenu");
  add(file, "aboutitem", "\u00c0 propos de Vesk\u2026", nullptr);
  file->addSeparator();
  add(file, "lastversion", "Informations sur la derni\u00e8re version\u2026", nullptr);
  add(file, "filepref", "Pr\u00e9f\u00e9rences\u2026", nullptr);
  file->addSeparator();
  add(file, "FileQuit", "Quitter", "Ctrl+Q");

  QMenu* edit = addMenu("\u00c9dition");
  edit->setObjectName("EditMenu");
  add(edit, "EditUndo", "Annuler", "Ctrl+Z");
  edit->addSeparator();
  add(edit, "EditCut", "Couper", "Ctrl+X");
  add(edit, "EditCopy", "Copier", "Ctrl+C");
  add(edit, "EditPaste", "Coller", "Ctrl+V");
  add(edit, "EditClear", "Effacer", "Ctrl+E");
  edit->addSeparator();
  add(edit, "EditSelectAll", "Tout S\u00e9lectionner", "Ctrl+A");

  QMenu* conversations = addMenu("Conversations");
  conversations->setObjectName("conversationmenu");
  add(conversations, "clearselectedconv", "Effacer la conversation s\u00e9lectionn\u00e9e\u2026", nullptr)
      ->setEnabled(false);
}

// The search goes down through the menus, which own their actions. It gives null for an unknown
// name, and also for a menu's name such as "FileMenu", since that name is on the QMenu and not on
// its action.
QAction* MainMenuBar::item(const QString& name) const { return findChild<QAction*>(name); }

// Returns 1 for OK, 2 for Cancel and 0 otherwise. Cancel is made for mode 2 alone, so no other
// mode can give 2; the last argument is not used.
int64_t veskalert(QWidget* parent, const std::string& title, const std::string& text, int64_t mode,
                  const std::string&) {
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromStdString(title));
  box.setText(QString::fromStdString(text));
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
  QPushButton* cancel = mode == 2 ? box.addButton("Annuler", QMessageBox::RejectRole) : nullptr;
  box.exec();
  // Escape counts as a button too: Qt takes the lone button, or else the one with the reject role.
  // Mode 1 then gives 1 and mode 2 gives 2.
  if (box.clickedButton() == ok) return 1;
  if (cancel && box.clickedButton() == cancel) return 2;
  return 0;
}

void veskpreferences(QWidget*, Window1Core&, bool) {}

void veskabout(QWidget* parent) { QMessageBox::about(parent, "\u00c0 propos de Vesk", "Vesk 2.0.7"); }

void veskaddressbook(QWidget*, Window1Core&) {}
