// The preferences window's decisions without widgets: the key password form, the warning
// texts and the key-chain entry.
#include <gtest/gtest.h>

#include "WindowsTestSupport.h"
#include "WprefForm.h"

// The replacement is one character for one: "ab#cd=ef" becomes "ab_cd_ef" and a run of seven gives
// seven underscores, never a single merged one. Bytes of multi-byte UTF-8 characters pass through
// untouched, and an empty text stays empty.
TEST(KeyPasswordForm, TheSevenCharactersBecomeUnderscores) {
  struct Case {
    std::string typed, form;
  };
  const Case cases[] = {
      {"a-b", "a_b"},  {"a&b", "a_b"}, {"a*b", "a_b"}, {"a@b", "a_b"},
      {"a#b", "a_b"},  {"a=b", "a_b"}, {"a$b", "a_b"},
      {"-&*@#=$", "_______"},
      {"ab#cd=ef", "ab_cd_ef"},
      // Everything else stays as typed, UTF-8 included.
      {"Mot de passe!%^()+[]{}~`'\"\\/?.,;:<>|", "Mot de passe!%^()+[]{}~`'\"\\/?.,;:<>|"},
      {"cl\xC3\xA9-\xE2\x82\xAC$", "cl\xC3\xA9_\xE2\x82\xAC_"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wprefform::keypasswordform(c.typed), c.form) << c.typed;
}

// Both texts are compared whole, spacing included. The first takes the year as a number and puts
// the folder on a new line, while the second keeps the folder on the same line and has two spaces
// before "situé".
TEST(PreferencesWarning, TextsEndWithTheKeyFolder) {
  EXPECT_EQ(wprefform::nocertificatewarning(2031, "/home/dr/Documents/TOLVENAR2/Clefs2"),
            "Aucun certificat 2031(fichier nominatif se terminant par '.key') n'est "
            "install\xC3\xA9 dans votre dossier : \n/home/dr/Documents/TOLVENAR2/Clefs2");
  EXPECT_EQ(wprefform::choosecertificatewarning("/k"),
            "Choisir le certificat \xC3\xA0 utiliser pour vous authentifier, (fichier nominatif "
            "se terminant par '.key')  situ\xC3\xA9 dans le dossier /k");
}

TEST(SaveSignPass, RemovesThenAddsTheEntryOfTheRecordsIdentity) {
  WindowsCore core;
  auto chain = std::make_unique<MemoryKeyChain>();
  // The plain pointer is taken before the move, since core owns the chain afterwards. It stays
  // valid as long as core keeps that chain.
  MemoryKeyChain* items = chain.get();
  core.fkeychain = std::move(chain);
  // The old label and description are dummies, so the checks below show that the whole entry is
  // rewritten and not only its password.
  items->items["Vesk2 - signature - alice"] = {"x", "y", "ancien"};
  items->items["Vesk2 - signature - bob"] = {"x", "y", "de bob"};
  core.setrecord("alice", "nouveau_");

  wprefform::savesignpass(core);

  // The order matters: the old entry is removed before the new one is stored, and bob's name
  // appears in neither call.
  EXPECT_EQ(items->calls, (std::vector<std::string>{"remove Vesk2 - signature - alice",
                                                    "store Vesk2 - signature - alice"}));
  const MemoryKeyChain::Item& item = items->items.at("Vesk2 - signature - alice");
  EXPECT_EQ(item.label, "Vesk2 - signature - alice");
  EXPECT_EQ(item.description, "Mot de passe");
  EXPECT_EQ(item.password, "nouveau_");
  EXPECT_EQ(items->items.at("Vesk2 - signature - bob").password, "de bob");
}

TEST(SaveSignPass, AnAbsentEntryIsSimplyAdded) {
  WindowsCore core;
  auto chain = std::make_unique<MemoryKeyChain>();
  MemoryKeyChain* items = chain.get();
  core.fkeychain = std::move(chain);
  core.setrecord("alice", "secret");
  wprefform::savesignpass(core);
  // The presence is asserted first because at() throws on a missing key.
  ASSERT_EQ(items->items.count("Vesk2 - signature - alice"), 1u);
  EXPECT_EQ(items->items.at("Vesk2 - signature - alice").password, "secret");
}

TEST(SaveSignPass, AChainThatFailsOrIsAbsentEndsQuietly) {
  WindowsCore core;
  auto chain = std::make_unique<MemoryKeyChain>();
  MemoryKeyChain* items = chain.get();
  // Makes the chain refuse its work. savesignpass must then return normally, with nothing stored
  // and the record's password unchanged.
  items->fail = true;
  core.fkeychain = std::move(chain);
  core.setrecord("alice", "secret");
  wprefform::savesignpass(core);
  EXPECT_TRUE(items->items.empty());
  EXPECT_EQ(core.recordpassword(), "secret");

  // Destroys the chain, so items points to nothing from here on. The call that follows must cope
  // with a null fkeychain.
  core.fkeychain.reset();
  wprefform::savesignpass(core);
  EXPECT_EQ(core.recordidentity(), "alice");
}

TEST(SaveSignPass, ReplacesTheEntryInTheRealKeyChain) {
  WindowsCore core;  // the desktop's secret service of this test's session
  // A separate object does the reading, so a password it finds comes from the secret service and
  // not from something core remembers.
  VeskSecretKeyChain reader;
  std::string found;
  // carole must have no entry at the start, or finding one later would not prove that it was
  // added.
  ASSERT_FALSE(reader.findpassword("Vesk2 - signature - carole", found));

  core.setrecord("carole", "premier");
  wprefform::savesignpass(core);
  ASSERT_TRUE(reader.findpassword("Vesk2 - signature - carole", found));
  EXPECT_EQ(found, "premier");
  EXPECT_EQ(core.trytogetsignaturepassword("carole"), "premier");

  core.setrecord("carole", "second");
  wprefform::savesignpass(core);
  // Getting the second password back shows that the first entry was replaced and does not shadow
  // the new one.
  EXPECT_EQ(core.trytogetsignaturepassword("carole"), "second");
  // "carol" is only a prefix of the stored identity. The lookup matches the full name and gives an
  // empty string when there is no entry.
  EXPECT_EQ(core.trytogetsignaturepassword("carol"), "");
}

TEST(TryASign, SignsWithTheRecordsIdentityAndKeyPassword) {
  WindowsCore core;
  // Only alice gets a key file, so the row with bob fails for want of a key although its password
  // is the right one.
  core.installkey("alice");
  struct Case {
    std::string identity, password;
    bool signs;
  };
  // Only the first row signs. The second differs from it by one added character, so the password
  // is really tried against the key and not just checked for being present.
  const Case cases[] = {
      {"alice", testkeypassword(), true},
      {"alice", testkeypassword() + "x", false},
      {"alice", "", false},
      {"bob", testkeypassword(), false},  // no key file for bob
      {"", testkeypassword(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity + " / " + c.password);
    core.setrecord(c.identity, c.password);
    EXPECT_EQ(wprefform::tryasign(core), c.signs);
  }
  // Without the signature program nothing signs.
  core.setrecord("alice", testkeypassword());
  // A folder that does not exist, written with a final slash. The record has just been set to the
  // values that signed in the first row, so the failure can come only from the program's path.
  core.ftolvenarexefilepath = (core.root.path() / "absent").string() + "/";
  EXPECT_FALSE(wprefform::tryasign(core));
}
