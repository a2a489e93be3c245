/*
 * Lets the user pick an identity, its key password and three switches, and hands them to the core.
 * Opening fills the list and the fields from the core, and the password row shows only while an
 * entry is selected. OK submits identity and password first and stores the switches only once the
 * core accepts them; a refusal keeps the dialog open. Local password strings go through VeskWipe
 * after use.
 */
#include "wpref.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>

#include "VeskWindows.h"
#include "Window1Core.h"
#include "WprefForm.h"

namespace {

// Plain text matters for warningcert, whose warnings are built with a folder path: a "<" in it
// shows as it is instead of starting markup.
QLabel* addlabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, w, h);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QCheckBox* addcheck(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* box = new QCheckBox(text, parent);
  box->setGeometry(x, y, w, h);
  return box;
}

}  // namespace

wpref::wpref(Window1Core& core, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      fcore(core) {
  setWindowTitle(QStringLiteral("Préférences"));
  setFixedSize(634, 218);

  // In tab order.
  PushButtonok = new QPushButton(QStringLiteral("OK"), this);
  PushButtonok->setGeometry(534, 178, 80, 20);
  PushButtonok->setDefault(true);

  PushButton2 = new QPushButton(QStringLiteral("Annuler"), this);
  PushButton2->setGeometry(442, 178, 80, 20);
  // Otherwise Annuler would become the default button on taking the focus; this way Enter still
  // goes to OK.
  PushButton2->setAutoDefault(false);

  PopupMenu1 = new QComboBox(this);
  PopupMenu1->setGeometry(272, 11, 342, 20);

  Label1 = addlabel(this, QStringLiteral("Se connecter avec le certificat suivant :"), 20, 12, 240, 20);

  TextField1 = new QLineEdit(this);
  TextField1->setGeometry(264, 77, 192, 22);
  TextField1->setEchoMode(QLineEdit::Password);

  CheckBox1 = addcheck(this, QStringLiteral("Mémoriser"), 460, 78, 100, 20);

  Label2 = addlabel(this, QStringLiteral("Mot de passe : "), 167, 78, 93, 20);

  checksendbeep = addcheck(this, QStringLiteral("Emettre un son lors de l'envoi d'un message"), 20,
                           133, 322, 20);
  checkrxbeep = addcheck(this, QStringLiteral("Emettre un son lors de la réception d'un message"),
                         20, 156, 339, 20);
  checknotif = addcheck(
      this,
      QStringLiteral("Utiliser les notifications lorsque l'application n'est pas au premier plan"),
      20, 111, 454, 20);

  warningcert = addlabel(this, QString(), 34, 44, 580, 29);
  warningcert->setWordWrap(true);
  warningcert->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette red = warningcert->palette();
  red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
  warningcert->setPalette(red);

  connect(PushButtonok, &QPushButton::clicked, this, [this] { PushButtonok_Action(); });
  connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Action(); });
  connect(PopupMenu1, &QComboBox::currentIndexChanged, this, [this] { PopupMenu1_Change(); });

  // Comes after the connections, so filling the list already emits currentIndexChanged;
  // fpopupactionenabled makes PopupMenu1_Change ignore it.
  Event_Open();
  // The dialog is not shown yet, so isVisible would be false here whatever enabledisable chose;
  // isHidden reports that choice.
  if (!TextField1->isHidden()) {
    TextField1->setFocus();
  } else {
    PopupMenu1->setFocus();
  }
}

wpref::~wpref() { TextField1->clear(); }

void wpref::Event_Open() {
  loadpopup();
  std::string password;
  {
    semholder hold(fcore);
    password = fcore.fsemaphore->fcertpassword;
  }
  // Follows loadpopup, so the record's password replaces the one looked up there, even when it is
  // empty.
  setfieldtext(password);
  VeskWipe(password);
  checksendbeep->setChecked(fcore.fprefsendbip);
  checkrxbeep->setChecked(fcore.fprefrxsound);
  checknotif->setChecked(fcore.fprefnotif);
  enabledisable();
}

void wpref::loadpopup() {
  fpopupactionenabled = false;
  std::string identity;
  int selected = -1;
  {
    semholder hold(fcore);
    identity = fcore.fsemaphore->ftolmail;
    for (const std::string& key : fcore.favailablekeys) {
      // The identity's own bytes go with the entry: they name its key file.
      PopupMenu1->addItem(QString::fromStdString(key), QByteArray::fromStdString(key));
      // With keys a, b, c and identity b, the count is 2 just after b is added, so selected
      // becomes 1. An identity missing from the list leaves -1: no entry selected.
      if (key == identity) selected = PopupMenu1->count() - 1;
    }
    // A list shows its first entry by itself; only the identity's entry is selected here.
    PopupMenu1->setCurrentIndex(selected);
  }
  fpopupactionenabled = true;

  const std::filesystem::path& folder = fcore.fkeyfolder;
  if (PopupMenu1->count() > 0) {
    std::string password = fcore.trytogetsignaturepassword(identity);
    setfieldtext(password);
    VeskWipe(password);
    if (identity.empty()) {
      warningcert->setText(QString::fromStdString(wprefform::choosecertificatewarning(folder)));
    } else {
      warningcert->clear();
    }
  } else {
    const std::tm now = fcore.fclock ? fcore.fclock->localnow() : std::tm{};
    // tm_year counts from 1900, so 125 gives 2025; without a clock the zeroed tm gives 1900.
    warningcert->setText(
        QString::fromStdString(wprefform::nocertificatewarning(now.tm_year + 1900, folder)));
  }
}

void wpref::PopupMenu1_Change() {
  if (!fpopupactionenabled) return;
  tolmailchanged();
  enabledisable();
}

void wpref::tolmailchanged() {
  std::string password = fcore.trytogetsignaturepassword(selectedidentity());
  setfieldtext(password);
  // Ticked only when a password was found for the new identity, so a choice made for the previous
  // one does not carry over.
  CheckBox1->setChecked(!password.empty());
  VeskWipe(password);
}

// An index of -1 means no entry; OK is then disabled, so a click cannot submit an empty selection.
void wpref::enabledisable() {
  const bool chosen = PopupMenu1->currentIndex() >= 0;
  Label2->setVisible(chosen);
  TextField1->setVisible(chosen);
  CheckBox1->setVisible(chosen);
  PushButtonok->setEnabled(chosen);
}

// Both password strings are wiped before the result is examined, so the early returns leave
// neither behind. Remembering the password waits for chooseidentity to succeed.
void wpref::PushButtonok_Action() {
  std::string typed = fieldtext();
  std::string form = wprefform::keypasswordform(typed);
  VeskWipe(typed);
  const Window1Core::IdentityChoice choice = fcore.chooseidentity(selectedidentity(), form);
  VeskWipe(form);
  // Nothing moved: the window keeps the identity and key password just tried.
  if (choice == Window1Core::IdentityChoice::wrongpassword) {
    fcore.messagebox("Le mot de passe est incorrect");
    return;
  }
  if (choice == Window1Core::IdentityChoice::refused) {
    fcore.messagebox(fcore.fidentityrefusal);
    return;
  }
  if (CheckBox1->isChecked()) wprefform::savesignpass(fcore);
  fcore.fprefsendbip = checksendbeep->isChecked();
  fcore.fprefrxsound = checkrxbeep->isChecked();
  fcore.fprefnotif = checknotif->isChecked();
  fcore.SavePreferences();
  accept();
}

void wpref::PushButton2_Action() {
  if (fduringinit) fcore.foktorun = false;
  reject();
}

// QDialog itself would turn Escape into reject(), skipping PushButton2_Action and its change to
// foktorun.
void wpref::keyPressEvent(QKeyEvent* event) {
  // Escape is the Annuler button's key; the close box runs no handler.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    PushButton2->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// accept() and reject() both pass through here, so the password field is emptied either way.
void wpref::done(int result) {
  TextField1->clear();
  QDialog::done(result);
}

std::string wpref::selectedidentity() const {
  return PopupMenu1->currentData().toByteArray().toStdString();
}

std::string wpref::fieldtext() const {
  const QString text = TextField1->text();  // shares the field's buffer
  QStringEncoder encoder(QStringEncoder::Utf8);
  // requiredSpace is an upper bound; the string is then cut to the bytes written, 2 for a lone
  // "é".
  std::string out(encoder.requiredSpace(text.size()), '\0');
  char* end = encoder.appendToBuffer(out.data(), text);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

void wpref::setfieldtext(const std::string& text) {
  TextField1->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// fduringinit is set after construction, so Event_Open must not depend on it. exec blocks until
// the dialog closes, and its result is dropped: the outcome lies in the core's fields.
void veskpreferences(QWidget* parent, Window1Core& core, bool duringinit) {
  wpref window(core, parent);
  window.fduringinit = duringinit;
  window.exec();
}
