// The preferences window: the identity to sign in with, its key password (tested by a
// signature, remembered in the key chain on request) and the three sound and notification
// preferences.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Window1Core;

class wpref : public QDialog {
 public:
  // Builds the window and fills it from the record and the main window.
  explicit wpref(Window1Core& core, QWidget* parent = nullptr);
  ~wpref() override;

  // True once the identity list is filled; until then a change of the list is ignored.
  bool fpopupactionenabled = false;
  // Set by the opener: the window was opened by the start-up. Read only by Cancel.
  bool fduringinit = false;

  QPushButton* PushButtonok;
  QPushButton* PushButton2;
  QComboBox* PopupMenu1;
  QLabel* Label1;
  QLineEdit* TextField1;
  QCheckBox* CheckBox1;
  QLabel* Label2;
  QCheckBox* checksendbeep;
  QCheckBox* checkrxbeep;
  QCheckBox* checknotif;
  QLabel* warningcert;

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PushButtonok_Action();
  void PushButton2_Action();
  void PopupMenu1_Change();
  void Event_Open();
  void loadpopup();
  void tolmailchanged();
  void enabledisable();
  // The identity of the selected entry ("" when none).
  std::string selectedidentity() const;
  // The password field's text as UTF-8, written straight into the returned buffer.
  std::string fieldtext() const;
  void setfieldtext(const std::string& text);

  Window1Core& fcore;
};
