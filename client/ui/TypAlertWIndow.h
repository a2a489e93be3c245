// The alert window: the logo, a large title, a text, an optional link button, OK and Cancel.
// It beeps when it is made and tells which button closed it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

class TypAlertWIndow : public QDialog {
 public:
  // beep: the system beep (tests count it).
  explicit TypAlertWIndow(QWidget* parent = nullptr, const std::function<void()>& beep = {});

  // mode 1: OK alone; any other mode: OK and Cancel. An empty link hides the link button.
  void setmode(const std::string& title, const std::string& text, int64_t mode,
               const std::string& link);

  // 0 none, 1 OK, 2 Cancel.
  int64_t fresult = 0;
  std::string flink;

  QLabel* Canvas1;
  QPushButton* PushButtonok;
  QPushButton* PushButtoncancel;
  QPushButton* BevelButtonlien;
  QLabel* Labeltitre;
  QLabel* Labelwarningtext;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PushButtonok_Action();
  void PushButtoncancel_Action();
  void BevelButtonlien_Action();
};
