/*
 * Builds a fixed-size window of labels placed by pixel coordinates and keeps one instance of it at
 * a time. The constructor lays out the labels, then fills in the version line; a mouse press on
 * the address label is caught by an event filter and passed to the web link opener. Asking for the
 * window while it exists only brings that one forward.
 */
#include "TypAboutWindow.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include "VeskApp.h"
#include "VeskLogo.h"
#include "VeskWebLink.h"
#include "VeskWindows.h"

namespace {

QLabel* addlabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, w, h);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TypAboutWindow::TypAboutWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
  setWindowTitle(QStringLiteral("Vesk"));
  setFixedSize(468, 302);

  Canvas1 = new QLabel(this);
  // Centred across the window: (468 - 100) / 2 = 184.
  Canvas1->setGeometry(184, 20, 100, 100);
  Canvas1->setPixmap(vesklogo(100));
  // Takes no click (a disabled picture would be drawn greyed).
  Canvas1->setAttribute(Qt::WA_TransparentForMouseEvents);

  Label1 = addlabel(this, QStringLiteral("Vesk"), 20, 124, 428, 35);
  QFont big = Label1->font();
  big.setPixelSize(24);  // the window's sizes are in pixels too
  big.setBold(true);
  Label1->setFont(big);

  Label2 = addlabel(this,
                    QStringLiteral("Vesk est un outil de communication instantanée entre "
                                   "professionnels de santé, distribué par l'OSTREL. Il requiert un "
                                   "certificat de signature TOLVENAR® pour pouvoir fonctioner."),
                    20, 171, 428, 111);
  Label2->setWordWrap(true);

  // This label and the version line lie inside the description's rectangle, which runs from y 171
  // to 282. They are created after it, so they stack above it and this one receives the mouse
  // presses.
  Label3 = addlabel(this, QString::fromLatin1(kSiteHost), 20, 230, 428, 20);
  QFont bold = Label3->font();
  bold.setBold(true);
  Label3->setFont(bold);
  QPalette blue = Label3->palette();
  blue.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xFF));
  Label3->setPalette(blue);
  Label3->setCursor(Qt::PointingHandCursor);
  Label3->installEventFilter(this);

  versionlabel = addlabel(this, QStringLiteral("Untitled"), 20, 255, 428, 20);
  displayversionuser();
}

QString TypAboutWindow::versionline() {
  // The notice is held as UTF-8 bytes; read as Latin-1, its © would come out as two characters.
  return QStringLiteral("V ") + QString::fromLatin1(VeskApp::kShortVersion) + QLatin1Char(' ') +
         QString::fromUtf8(kRightsNotice);
}

void TypAboutWindow::displayversionuser() { versionlabel->setText(versionline()); }

bool TypAboutWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label3 && event->type() == QEvent::MouseButtonPress) {
    veskopenweblink(QStringLiteral("https://") + QString::fromLatin1(kSiteHost) +
                    QStringLiteral("/"));
    return false;  // the press goes on to the label
  }
  return QWidget::eventFilter(watched, event);
}

void veskabout(QWidget* parent) {
  // The pointer turns null by itself when the closed window is deleted, so the next call makes a
  // new one. While one is open, the parent passed in is ignored.
  static QPointer<TypAboutWindow> open;
  if (open.isNull()) {
    open = new TypAboutWindow(parent);
    open->setAttribute(Qt::WA_DeleteOnClose);
  }
  open->show();
  open->raise();
  open->activateWindow();
}
