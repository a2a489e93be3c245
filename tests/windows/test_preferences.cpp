// The preferences window on real widgets: the identity list and warning line, the password
// field and "Mémoriser", OK with a real signature and a real key chain, Cancel, the close box.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "VeskWindows.h"
#include "WindowsTestSupport.h"
#include "WprefForm.h"
#include "wpref.h"

namespace {

// The key password typed with four of the characters that the stored form replaces.
const std::string kTypedPassword = [] {
  std::string typed = testkeypassword();  // "Cle_d_acces_2_"
  // Positions 3, 5, 11 and 13 hold underscores in the real password. The typed text therefore
  // differs from it, yet its stored form is identical.
  typed[3] = '-';
  typed[5] = '&';
  typed[11] = '#';
  typed[13] = '$';
  return typed;
}();

// What one key-chain search gave. found stays false, with empty strings, when the search fails or
// matches zero or several items.
struct Item {
  bool found = false;
  std::string label, password;
};

// The key-chain item stored for a service name, read back through the secret service.
Item keychainitem(const std::string& service) {
  Item item;
  // The table is created without free functions, so it only borrows its key and value. The service
  // string must stay alive until the search has returned.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is needed to see duplicates, since the search otherwise returns one match at
  // most. SECRET_SEARCH_LOAD_SECRETS brings the secret along; without it the item would come back
  // with no value to read.
  GList* items = secret_service_search_sync(
      nullptr, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    g_error_free(error);
    return item;
  }
  // Exactly one match counts as found, so a duplicate left by a store that did not replace the old
  // entry makes the caller's check fail.
  if (items != nullptr && g_list_length(items) == 1) {
    auto* secretitem = static_cast<SecretItem*>(items->data);
    item.found = true;
    // The label is a fresh copy that the caller must free, and the secret below is a counted
    // reference that must be released.
    gchar* label = secret_item_get_label(secretitem);
    item.label = label;
    g_free(label);
    SecretValue* value = secret_item_get_secret(secretitem);
    if (value != nullptr) {
      item.password = secret_value_get_text(value);
      secret_value_unref(value);
    }
  }
  // Drops the list's reference on each item as well as the list itself. An empty result is a null
  // list, which this call accepts.
  g_list_free_full(items, g_object_unref);
  return item;
}

class PreferencesWindow : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no entry of its identities in the session's key chain.
    for (const char* identity : {"alice", "bob", "carole"}) {
      core.fkeychain->removepassword(wprefform::keychainservice(identity));
    }
    // The key file must exist before the list of keys is loaded. Several tests later assign
    // favailablekeys directly, so a name such as bob can be offered there without having a key
    // file.
    core.installkey("alice");
    core.loadavailablekeys();
    ASSERT_EQ(core.favailablekeys, std::vector<std::string>{"alice"});
  }

  // Opens the window as the menu or the start-up does, without its modal loop.
  std::unique_ptr<wpref> open(bool duringinit = false) {
    auto w = std::make_unique<wpref>(core);
    // Set before the window is shown, because Annuler acts on foktorun at start-up but not when
    // the window comes from the menu.
    w->fduringinit = duringinit;
    w->show();
    // EXPECT is used because an ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(waitfor([&] { return w->isVisible(); }));
    return w;
  }

  // Selects by visible text, so the tests do not depend on list positions. A failed ASSERT leaves
  // only this helper, and the calling test goes on.
  static void choose(wpref& w, const QString& identity) {
    const int index = w.PopupMenu1->findText(identity);
    ASSERT_GE(index, 0);
    w.PopupMenu1->setCurrentIndex(index);
  }

  // A new one is built for each test, and it outlives the windows, which are local to the test
  // bodies and are constructed on it.
  WindowsCore core;
};

}  // namespace

TEST_F(PreferencesWindow, LayoutAndSettings) {
  auto w = open();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Préférences"));
  EXPECT_EQ(w->size(), QSize(634, 218));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(w->TextField1->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(w->PushButtonok->isDefault());
  EXPECT_EQ(w->Label1->text(), QStringLiteral("Se connecter avec le certificat suivant :"));
  EXPECT_EQ(w->Label2->text(), QStringLiteral("Mot de passe : "));
  EXPECT_EQ(w->CheckBox1->text(), QStringLiteral("Mémoriser"));
  EXPECT_EQ(w->PushButton2->text(), QStringLiteral("Annuler"));
  EXPECT_EQ(w->warningcert->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
}

TEST_F(PreferencesWindow, NoUsableKeyShowsTheYearAndTheKeyFolder) {
  // Undoes the list loaded by SetUp, although alice's key file is still on disk. The window must
  // go by the list.
  core.favailablekeys.clear();
  // A fixed clock makes the year in the message predictable: 2031 here.
  core.fclock = std::make_unique<FixedClock>(localtm(2031, 3, 4, 10, 0, 0));
  core.setrecord("alice", "gard\xC3\xA9");
  auto w = open();
  EXPECT_EQ(w->PopupMenu1->count(), 0);
  // The whole text is compared, including the missing space between the year and the parenthesis
  // and the line break before the folder.
  EXPECT_EQ(w->warningcert->text().toStdString(),
            "Aucun certificat 2031(fichier nominatif se terminant par '.key') n'est "
            "install\xC3\xA9 dans votre dossier : \n" +
                core.fkeyfolder.string());
  EXPECT_FALSE(w->PushButtonok->isEnabled());
  // isVisible() is false for any widget of a window that is not shown, so this means something
  // only because open() has waited for the window.
  EXPECT_FALSE(w->TextField1->isVisible());
  EXPECT_FALSE(w->Label2->isVisible());
  EXPECT_FALSE(w->CheckBox1->isVisible());
  EXPECT_TRUE(w->PushButton2->isEnabled());
  // The field holds the record's key password all the same, hidden.
  EXPECT_EQ(w->TextField1->text().toStdString(), "gard\xC3\xA9");
}

TEST_F(PreferencesWindow, OpeningFillsFromTheRecordAndTheMainWindow) {
  struct Case {
    std::string identity;
    // The expected index in PopupMenu1, where -1 stands for no selection.
    int selected;
    bool warning;
  };
  const Case cases[] = {
      {"alice", 0, false},  // chosen before
      {"", -1, true},       // first start: "Choisir le certificat"
      {"zoe", -1, false},   // no key of the year for this identity
  };
  core.favailablekeys = {"alice", "bob"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    core.setrecord(c.identity, "du-record");
    // The receive flag gets the opposite value of the other two: alice gives true, false, true and
    // the other rows give false, true, false. A receive box wired to another flag would fail.
    core.fprefsendbip = c.selected == 0;
    core.fprefrxsound = c.selected != 0;
    core.fprefnotif = c.selected == 0;
    auto w = open();
    EXPECT_EQ(w->PopupMenu1->count(), 2);
    EXPECT_EQ(w->PopupMenu1->itemText(0), QStringLiteral("alice"));
    EXPECT_EQ(w->PopupMenu1->itemText(1), QStringLiteral("bob"));
    EXPECT_EQ(w->PopupMenu1->currentIndex(), c.selected);
    EXPECT_TRUE(w->fpopupactionenabled);
    // Only the empty identity brings the warning. With "zoe" nothing is selected either, but the
    // line stays blank.
    EXPECT_EQ(w->warningcert->text().toStdString(),
              c.warning ? wprefform::choosecertificatewarning(core.fkeyfolder) : "");
    // OK and the password widgets follow the selection alone, whether or not a warning is shown.
    const bool chosen = c.selected >= 0;
    EXPECT_EQ(w->PushButtonok->isEnabled(), chosen);
    EXPECT_EQ(w->TextField1->isVisible(), chosen);
    EXPECT_EQ(w->Label2->isVisible(), chosen);
    EXPECT_EQ(w->CheckBox1->isVisible(), chosen);
    // The field is filled from the record in all three cases, even when it is hidden.
    EXPECT_EQ(w->TextField1->text(), QStringLiteral("du-record"));
    EXPECT_FALSE(w->CheckBox1->isChecked());
    EXPECT_EQ(w->checksendbeep->isChecked(), core.fprefsendbip);
    EXPECT_EQ(w->checkrxbeep->isChecked(), core.fprefrxsound);
    EXPECT_EQ(w->checknotif->isChecked(), core.fprefnotif);
  }
}

TEST_F(PreferencesWindow, ChoosingAnIdentityLoadsItsStoredPassword) {
  core.favailablekeys = {"alice", "bob", "carole"};
  // The entry is stored before the window opens, under the service name built from bob's identity,
  // where choosing bob must find it.
  ASSERT_TRUE(core.fkeychain->storepassword("Vesk2 - signature - bob", "Vesk2 - signature - bob",
                                            "Mot de passe", "de_bob"));
  // An empty identity leaves nothing selected, so choosing bob is a real change of index.
  core.setrecord("", "");
  auto w = open();
  ASSERT_FALSE(w->TextField1->isVisible());

  choose(*w, "bob");
  EXPECT_EQ(w->TextField1->text(), QStringLiteral("de_bob"));
  EXPECT_TRUE(w->CheckBox1->isChecked());
  EXPECT_TRUE(w->TextField1->isVisible());
  EXPECT_TRUE(w->CheckBox1->isVisible());
  EXPECT_TRUE(w->Label2->isVisible());
  EXPECT_TRUE(w->PushButtonok->isEnabled());

  // SetUp removed carole's entry, so the field and the box must be emptied rather than keep what
  // bob's choice put there.
  choose(*w, "carole");
  EXPECT_EQ(w->TextField1->text(), QString());
  EXPECT_FALSE(w->CheckBox1->isChecked());
  // Choosing is not OK: the record is untouched.
  EXPECT_EQ(core.recordidentity(), "");
}

TEST_F(PreferencesWindow, OkWithTheRightPasswordStoresItAndCloses) {
  core.setrecord("", "");
  // All three start on and two are switched off below. The receive flag, which must stay on, shows
  // that OK does not simply clear them all.
  core.fprefsendbip = core.fprefrxsound = core.fprefnotif = true;
  auto w = open();
  choose(*w, "alice");
  // Emptied first because choosing an identity can fill the field, and the key clicks would add to
  // that text.
  w->TextField1->clear();
  // The text typed here is not the real password. OK can succeed only if it is turned into its
  // stored form before the signature is tried.
  QTest::keyClicks(w->TextField1, QString::fromStdString(kTypedPassword));
  w->CheckBox1->setChecked(true);
  w->checksendbeep->setChecked(false);
  w->checknotif->setChecked(false);
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);

  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
  EXPECT_TRUE(core.messageboxes.empty());
  EXPECT_EQ(core.recordidentity(), "alice");
  // The record receives the form with underscores, not the characters typed.
  EXPECT_EQ(core.recordpassword(), testkeypassword());
  EXPECT_FALSE(core.fprefsendbip);
  EXPECT_TRUE(core.fprefrxsound);
  EXPECT_FALSE(core.fprefnotif);
  // The password field keeps nothing once the window has closed.
  EXPECT_TRUE(w->TextField1->text().isEmpty());

  // Reads the entry straight from the secret service, so the check does not rest on the program's
  // own key-chain code.
  const Item item = keychainitem("Vesk2 - signature - alice");
  ASSERT_TRUE(item.found);
  EXPECT_EQ(item.label, "Vesk2 - signature - alice");
  EXPECT_EQ(item.password, testkeypassword());
  EXPECT_EQ(core.trytogetsignaturepassword("alice"), testkeypassword());

  // The preference file holds the identity and the flags.
  WindowsCore reader;
  // The folder must be set before loading, so that this second core reads the file OK has just
  // written. What it finds can only have come through the disk.
  reader.fveskfolder = core.fveskfolder;
  reader.LoadPreferences();
  EXPECT_EQ(reader.recordidentity(), "alice");
  EXPECT_FALSE(reader.fprefsendbip);
  EXPECT_TRUE(reader.fprefrxsound);
  EXPECT_FALSE(reader.fprefnotif);
}

// OK with another identity: the one before keeps its place, the chosen one starts from its own.
TEST_F(PreferencesWindow, OkWithAnotherIdentityKeepsEachOnesPlace) {
  // Here bob gets a real key file and the list is reloaded, so both identities are offered.
  core.installkey("bob");
  core.loadavailablekeys();
  core.setrecord("bob", "");
  {
    // The block ends the holder's life before the window opens, so it does not span the click on
    // OK.
    semholder hold(core);
    core.fsemaphore->flastidreceivedok = 1500;
    core.fsemaphore->flastidsentok = 1600;
  }
  auto w = open();
  choose(*w, "alice");
  w->TextField1->setText(QString::fromStdString(testkeypassword()));
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());

  WindowsCore reader;
  reader.fveskfolder = core.fveskfolder;
  reader.LoadPreferences();
  EXPECT_EQ(reader.recordidentity(), "alice");
  semholder hold(reader);
  // alice had no place of her own, so she starts at -1 for both. The 1500 and 1600 set above must
  // now be filed under bob and not carried over to her.
  EXPECT_EQ(reader.fsemaphore->flastidreceivedok, -1);
  EXPECT_EQ(reader.fsemaphore->flastidsentok, -1);
  EXPECT_EQ(reader.fsemaphore->fplaces["bob"].lastreceived, 1500);
  EXPECT_EQ(reader.fsemaphore->fplaces["bob"].lastsent, 1600);
}

TEST_F(PreferencesWindow, OkWithoutMemoriserLeavesTheStoredEntry) {
  // An older password is stored on purpose: it must survive an OK given with the box unchecked.
  ASSERT_TRUE(core.fkeychain->storepassword("Vesk2 - signature - alice",
                                            "Vesk2 - signature - alice", "Mot de passe", "ancien"));
  core.setrecord("alice", "");
  auto w = open();
  w->TextField1->setText(QString::fromStdString(testkeypassword()));
  // An entry for alice exists, yet the box is unchecked. Opening fills from the record, and the
  // key chain is consulted when an identity is chosen.
  ASSERT_FALSE(w->CheckBox1->isChecked());
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(core.recordpassword(), testkeypassword());
  // The old entry is neither updated nor removed, so the record and the key chain now hold
  // different passwords.
  EXPECT_EQ(core.trytogetsignaturepassword("alice"), "ancien");
}

TEST_F(PreferencesWindow, WrongPasswordKeepsTheWindowAndTheTriedValues) {
  core.favailablekeys = {"alice", "bob"};
  core.setrecord("bob", "avant");
  core.fprefsendbip = true;
  auto w = open();
  choose(*w, "alice");
  // The text contains '=' and '@', which the stored form replaces. Finding them unchanged after
  // the failed OK shows that the converted text is not written back into the field.
  w->TextField1->setText(QStringLiteral("faux=mot@passe"));
  w->CheckBox1->setChecked(true);
  w->checksendbeep->setChecked(false);
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);

  // Nothing moves: the window keeps what was tried, the record what it held.
  EXPECT_EQ(core.messageboxes, std::vector<std::string>{"Le mot de passe est incorrect"});
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->PopupMenu1->currentText(), QStringLiteral("alice"));
  EXPECT_EQ(w->TextField1->text(), QStringLiteral("faux=mot@passe"));
  EXPECT_EQ(core.recordidentity(), "bob");
  EXPECT_EQ(core.recordpassword(), "avant");
  EXPECT_TRUE(core.fprefsendbip);
  // Mémoriser was checked, but nothing may reach the key chain until a signature has succeeded.
  EXPECT_FALSE(keychainitem("Vesk2 - signature - alice").found);

  // A second try with the right password goes through.
  w->TextField1->setText(QString::fromStdString(testkeypassword()));
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  // Still the single message of the first try, so the second one raised none.
  EXPECT_EQ(core.messageboxes.size(), 1u);
  // The box was unchecked before the failed try and not touched since. Its value was kept and is
  // applied now.
  EXPECT_FALSE(core.fprefsendbip);

  EXPECT_EQ(core.recordidentity(), "alice");
  EXPECT_EQ(core.recordpassword(), testkeypassword());

  // Cancel after a failed OK leaves the record as it was.
  core.setrecord("bob", "avant");
  // The first window has closed on success, so a new one is needed, opened on the record just put
  // back to bob.
  auto again = open();
  choose(*again, "alice");
  again->TextField1->setText(QStringLiteral("faux"));
  QTest::mouseClick(again->PushButtonok, Qt::LeftButton);
  // The failed OK has left the window open, so this click still reaches it.
  QTest::mouseClick(again->PushButton2, Qt::LeftButton);
  EXPECT_FALSE(again->isVisible());
  EXPECT_EQ(core.recordidentity(), "bob");
  EXPECT_EQ(core.recordpassword(), "avant");
}

TEST_F(PreferencesWindow, CancelAndTheCloseBox) {
  struct Case {
    const char* how;
    bool duringinit;
    bool cancel;  // else the close box
    bool oktorun;
  };
  // Of the four ways out, only Annuler at start-up turns foktorun off. The close box leaves it on,
  // even at start-up.
  const Case cases[] = {
      {"Annuler at start-up", true, true, false},
      {"Annuler from the menu", false, true, true},
      {"close box at start-up", true, false, true},
      {"close box from the menu", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Reset for each row, because the first one leaves it false and the next would inherit that.
    core.foktorun = true;
    core.setrecord("alice", "garde");
    core.fprefsendbip = true;
    auto w = open(c.duringinit);
    w->TextField1->setText(QStringLiteral("autre"));
    // The password and this box are both changed, so the checks below prove that leaving discards
    // the edits.
    w->checksendbeep->setChecked(false);
    if (c.cancel) {
      QTest::mouseClick(w->PushButton2, Qt::LeftButton);
    } else {
      // close() goes through the window's close event, as its title-bar button does, and not
      // through PushButton2.
      w->close();
    }
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(core.foktorun, c.oktorun);
    EXPECT_EQ(core.recordidentity(), "alice");
    EXPECT_EQ(core.recordpassword(), "garde");
    EXPECT_TRUE(core.fprefsendbip);
  }
}

TEST_F(PreferencesWindow, EscapeIsAnnuler) {
  core.setrecord("alice", "");
  // Opened as at start-up, where the two ways out differ: Annuler clears foktorun and the close
  // box would not. The final check therefore tells which path Escape took.
  auto w = open(true);
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(core.foktorun);
}

TEST_F(PreferencesWindow, ModalEntryPointReturnsOnceClosed) {
  core.setrecord("", "");
  // Queued before the blocking call below, the lambda runs inside that call's own event loop and
  // works the window from there.
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(waitfor([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* w = dynamic_cast<wpref*>(QApplication::activeModalWidget());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->fduringinit);
    // Index 0 is alice, the only key loaded by SetUp.
    w->PopupMenu1->setCurrentIndex(0);
    w->TextField1->setText(QString::fromStdString(kTypedPassword));
    // Return in the field activates the default button, which is OK, and closing the window lets
    // the blocking call return.
    QTest::keyClick(w->TextField1, Qt::Key_Return);
  });
  veskpreferences(nullptr, core, true);
  EXPECT_EQ(core.recordidentity(), "alice");
  EXPECT_EQ(core.recordpassword(), testkeypassword());
  EXPECT_TRUE(core.foktorun);
}

TEST_F(PreferencesWindow, TheChosenIdentityIsKeptByteForByte) {
  // A key file named in Latin-1, as an older system may have left it.
  const std::string latin1 = "jos\xE9";
  // OK tries a real signature, so this identity needs a key file under the same raw bytes.
  core.installkey(latin1);
  core.favailablekeys = {"alice", latin1};
  core.setrecord("", "");
  auto w = open();
  // Selected by position, because the lone byte E9 is not valid UTF-8 and the list's text may not
  // match the name.
  w->PopupMenu1->setCurrentIndex(1);
  w->TextField1->setText(QString::fromStdString(testkeypassword()));
  QTest::mouseClick(w->PushButtonok, Qt::LeftButton);
  EXPECT_TRUE(core.messageboxes.empty());
  EXPECT_FALSE(w->isVisible());
  // Decoding these bytes as UTF-8 and encoding them again would replace E9 with another sequence.
  // Equality shows that the name did not make that round trip.
  EXPECT_EQ(core.recordidentity(), latin1);
}
