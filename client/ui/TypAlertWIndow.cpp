/*
 * Runs a modal message window and turns the button pressed into a number for the caller. The
 * window is made, given its texts and visible buttons, then blocks in exec until a button handler
 * stores the answer in fresult and closes it. The link button opens its address and leaves the
 * window open, so it is no answer.
 */
#include "TypAlertWIndow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "VeskLogo.h"
#include "VeskWebLink.h"
#include "VeskWindows.h"

// The flags ask for no close button; a window closed by other means than OK or Cancel leaves
// fresult at 0.
TypAlertWIndow::TypAlertWIndow(QWidget* parent, const std::function<void()>& beep)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setFixedSize(600, 172);

  Canvas1 = new QLabel(this);
  Canvas1->setGeometry(20, 20, 100, 100);
  Canvas1->setPixmap(vesklogo(100));

  PushButtonok = new QPushButton(QStringLiteral("OK"), this);
  PushButtonok->setGeometry(500, 132, 80, 20);
  PushButtonok->setDefault(true);

  PushButtoncancel = new QPushButton(QStringLiteral("Cancel"), this);
  PushButtoncancel->setGeometry(408, 132, 80, 20);
  // A push button in a dialog is auto-default unless told otherwise, and would take Enter over
  // from OK while it had the focus.
  PushButtoncancel->setAutoDefault(false);

  BevelButtonlien = new QPushButton(QStringLiteral("Untitled"), this);
  BevelButtonlien->setGeometry(232, 98, 256, 22);
  BevelButtonlien->setAutoDefault(false);

  Labeltitre = new QLabel(QStringLiteral("Untitled"), this);
  Labeltitre->setGeometry(144, 0, 436, 35);
  QFont big = Labeltitre->font();
  big.setPixelSize(24);  // the window's sizes are in pixels too
  big.setBold(true);
  Labeltitre->setFont(big);

  Labelwarningtext = new QLabel(QStringLiteral("Untitled"), this);
  Labelwarningtext->setGeometry(144, 47, 436, 46);
  QFont bold = Labelwarningtext->font();
  bold.setBold(true);
  Labelwarningtext->setFont(bold);
  Labelwarningtext->setWordWrap(true);
  Labelwarningtext->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Texts are shown as they are, never as markup.
  Labeltitre->setTextFormat(Qt::PlainText);
  Labelwarningtext->setTextFormat(Qt::PlainText);

  connect(PushButtonok, &QPushButton::clicked, this, [this] { PushButtonok_Action(); });
  connect(PushButtoncancel, &QPushButton::clicked, this, [this] { PushButtoncancel_Action(); });
  connect(BevelButtonlien, &QPushButton::clicked, this, [this] { BevelButtonlien_Action(); });

  fresult = 0;
  // An empty function tests as false, so the default argument gives the system beep.
  if (beep) {
    beep();
  } else {
    QApplication::beep();
  }
}

// Buttons are only hidden here, never shown again, so call it once per window: after a mode 1
// call, a mode 2 call would still show no Cancel.
void TypAlertWIndow::setmode(const std::string& title, const std::string& text, int64_t mode,
                             const std::string& link) {
  setWindowTitle(QString::fromStdString(title));
  Labeltitre->setText(QString::fromStdString(title));
  Labelwarningtext->setText(QString::fromStdString(text));
  if (!link.empty()) {
    // "&" would mark a shortcut letter in a button's caption.
    BevelButtonlien->setText(QString::fromStdString(link).replace('&', QStringLiteral("&&")));
    // Kept without the doubled "&", since this is the address that gets opened.
    flink = link;
  } else {
    BevelButtonlien->setVisible(false);
  }
  if (mode == 1) PushButtoncancel->setVisible(false);
}

void TypAlertWIndow::keyPressEvent(QKeyEvent* event) {
  // Escape is the Cancel button's key; without a Cancel button it does nothing.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // isHidden tells whether setmode hid the button, whatever the state of the window around it.
    // Returning afterwards keeps Escape from QDialog, which would close the window with fresult
    // still 0.
    if (!PushButtoncancel->isHidden()) PushButtoncancel->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TypAlertWIndow::PushButtonok_Action() {
  fresult = 1;
  accept();
}

void TypAlertWIndow::PushButtoncancel_Action() {
  fresult = 2;
  reject();
}

void TypAlertWIndow::BevelButtonlien_Action() { veskopenweblink(QString::fromStdString(flink)); }

int64_t veskalert(QWidget* parent, const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link) {
  TypAlertWIndow window(parent);
  window.setmode(title, text, mode, link);
  window.exec();
  return window.fresult;
}
