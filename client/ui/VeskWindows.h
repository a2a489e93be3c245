// The program's windows beside the main window, as the main window and the application reach
// them: the menu bar, the alert, preferences, about and address-book management windows.
#pragma once

#include <QMenuBar>
#include <QString>
#include <cstdint>
#include <string>

class QAction;
class QWidget;
class Window1Core;

// The menu bar: "Fichier", "Édition", "Conversations". Items are found by their names
// ("aboutitem", "lastversion", "filepref", "FileQuit", "EditUndo", "EditCut", "EditCopy",
// "EditPaste", "EditClear", "EditSelectAll", "clearselectedconv"; nullptr for another name).
class MainMenuBar : public QMenuBar {
 public:
  explicit MainMenuBar(QWidget* parent = nullptr);
  QAction* item(const QString& name) const;
};

// App.myalert: the alert window, modal. 1 OK, 2 Cancel, 0 closed another way.
int64_t veskalert(QWidget* parent, const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link);

// The preferences window (wpref), modal; returns once it has closed.
void veskpreferences(QWidget* parent, Window1Core& core, bool duringinit);

// The about window: one at most; asking again brings the open one to the front.
void veskabout(QWidget* parent);

// The address-book management window (TypAnnuaire), modal; returns once it has closed.
void veskaddressbook(QWidget* parent, Window1Core& core);
