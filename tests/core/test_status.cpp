// The status line and the enable rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FakeCore.h"
#include "FakeWindow.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

// The page the history view must hold while no conversation is open. NoConversationOpen compares
// it byte for byte and also expects a length of 116, so a change to one tag or entity here has to
// be matched by the code that loads the page.
const std::string kPlaceholder =
    "<html><body><BR><BR><BR><center><I>(Aucune conversation n'est s&eacute;lectionn&eacute;e)</I></center>"
    "</body></html>";

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ftempfolder is assigned after setupfolders, so the folder under root is the one that stands
    // when the test body starts.
    w.setupfolders(root.path() / "Documents");
    w.ftempfolder = root.path() / "tmp";
    std::filesystem::create_directories(w.ftempfolder);
  }

  void identity(const std::string& name) {
    // The holder is a named local, so it lasts until the helper returns: the field is written
    // while it exists, and it is gone before the test calls setstatus or enabledisable.
    semholder hold(w);
    w.fsemaphore->ftolmail = name;
  }

  void connected(bool value) {
    semholder hold(w);
    w.fsemaphore->fconnected = value;
  }

  // One row in the list: a conversation's, or a header of search results.
  void row(const std::string& name, bool selected, bool header = false) {
    // The list is emptied first so that index 0, selected below, is the row added here.
    w.emptylist();
    if (header) {
      w.addlistheader(name);
    } else {
      w.listaddrow();
      // The second field is the name the tests expect to find in destlabel.
      w.rows.back() = {"", name, "X"};
    }
    if (selected) w.listselectrow(0);
    // The count is 1 for a header too, so the header case differs from a conversation in its row
    // and not in this number.
    w.fnbconversations = 1;
  }

  bool enabled(VeskControl c) { return w.control(c).enabled; }
  bool visible(VeskControl c) { return w.control(c).visible; }

  // Declared before w and therefore destroyed after it: the core is gone before the folder its
  // paths point into.
  TempDir root;
  FakeCore w;
};

TEST_F(StatusTest, StatusTextLevelColourAndRedraw) {
  identity("alice");
  struct Case {
    std::string text;
    int64_t level;
    uint32_t colour;
  };
  // Each case starts from the colour the previous one left: level 3 keeps it.
  const Case cases[] = {
      {"Connexion en cours...", 0, 0xFF8888}, {"Hors connexion !", 1, 0xFF0000},
      {"Connexion OK", 2, 0x00EE00},          {"Autre", 3, 0x00EE00},
      {"Déconnecté", 1, 0xFF0000},            {"Autre", -1, 0xFF0000},
  };
  int redraws = 0;
  // The order of the table matters. "Autre" at level 3 expects the 0x00EE00 left by level 2, and
  // at -1 the 0xFF0000 left by level 1, so an inserted case can change what the next one must
  // expect.
  for (const Case& c : cases) {
    w.setstatus(c.text, c.level);
    EXPECT_EQ(w.control(VeskControl::status).text, c.text + "    alice") << c.level;
    EXPECT_EQ(w.control(VeskControl::Rectangle1).colour, c.colour) << c.level;
    // The increment comes before the comparison: the first call must bring the count to 1, and
    // each later call must add exactly one redraw.
    EXPECT_EQ(w.control(VeskControl::status).redraws, ++redraws);
  }
  // With no identity the four separating spaces still end the text; nothing trims them.
  identity("");
  w.setstatus("Connexion OK", 2);
  EXPECT_EQ(w.control(VeskControl::status).text, "Connexion OK    ");
}

TEST_F(StatusTest, WithoutWorkersNothingIsEnabled) {
  connected(true);
  row("bob", true);
  // No createworkers call comes before this, so both buttons stay off despite the connection and
  // the selected row, yet destlabel is still filled in.
  w.enabledisable();
  EXPECT_FALSE(enabled(VeskControl::BevelButton4));
  EXPECT_FALSE(enabled(VeskControl::PushButtonSend));
  EXPECT_EQ(w.control(VeskControl::destlabel).text, "bob");
}

TEST_F(StatusTest, NoConversationOpen) {
  w.createworkers();
  connected(true);
  // Set before the loop, so the attachment controls checked below are hidden because no
  // conversation is open and not because there is nothing to show.
  w.fcurrentpjtosend = root.path() / "photo.jpg";
  for (bool header : {false, true}) {
    if (header) {
      row("      Contacts :", true, true);  // a header row counts as nothing open
    } else {
      row("bob", false);
    }
    // Connected and with text to send, the window still has to refuse Send for want of a
    // conversation.
    w.control(VeskControl::messagetosend).text = "bonjour";
    const int loads = w.htmlloads;
    w.enabledisable();
    EXPECT_TRUE(enabled(VeskControl::BevelButton4));
    EXPECT_FALSE(enabled(VeskControl::PushButtonSend));
    EXPECT_EQ(w.control(VeskControl::destlabel).text, "");
    EXPECT_GE(w.control(VeskControl::destlabel).redraws, 1);
    EXPECT_EQ(w.htmlloads, loads + 1);
    EXPECT_EQ(w.html, kPlaceholder);
    EXPECT_EQ(w.html.size(), 116u);
    EXPECT_FALSE(enabled(VeskControl::delconversationbutton));
    for (VeskControl c : {VeskControl::pjbutton, VeskControl::delpjbutton, VeskControl::Labelpj,
                          VeskControl::labelpjname}) {
      EXPECT_FALSE(visible(c));
    }
  }
  // The attachment stays set; opening a conversation shows it again.
  EXPECT_FALSE(w.fcurrentpjtosend.empty());
  // Replaces the header row left by the second pass.
  row("bob", true);
  w.enabledisable();
  EXPECT_TRUE(visible(VeskControl::labelpjname));
}

TEST_F(StatusTest, ConversationOpenSendRule) {
  w.createworkers();
  row("bob", true);
  struct Case {
    bool connected;
    int64_t sendstage;
    std::string composer;
    bool send;
  };
  // Send needs a connection, a composer that is not empty and a suitable stage: 0, 10 and 100 pass
  // here, 1 does not. A single space counts as text.
  const Case cases[] = {
      {true, 0, "bonjour", true},  {true, 100, " ", true},     {true, 10, "x", true},
      {true, 0, "", false},        {false, 0, "bonjour", false}, {true, 1, "bonjour", false},
  };
  for (const Case& c : cases) {
    connected(c.connected);
    w.fthreadsend->fsendetape = c.sendstage;
    w.control(VeskControl::messagetosend).text = c.composer;
    const int loads = w.htmlloads;
    w.enabledisable();
    const std::string what = std::to_string(c.connected) + "/" + std::to_string(c.sendstage) + "/'" + c.composer + "'";
    EXPECT_EQ(enabled(VeskControl::PushButtonSend), c.send) << what;
    EXPECT_EQ(enabled(VeskControl::BevelButton4), c.connected) << what;
    EXPECT_EQ(w.control(VeskControl::destlabel).text, "bob");
    EXPECT_TRUE(enabled(VeskControl::delconversationbutton));
    EXPECT_TRUE(visible(VeskControl::pjbutton));
    EXPECT_EQ(w.htmlloads, loads);  // the history view is left alone
  }
  // The last case leaves the stage at 1; it goes back to 0 before the fixture is torn down.
  w.fthreadsend->fsendetape = 0;
}

TEST_F(StatusTest, AttachmentControlsFollowTheAttachment) {
  w.createworkers();
  row("bob", true);
  w.fcurrentpjtosend.clear();
  w.enabledisable();
  // pjbutton is not in this list: it follows the open conversation, not the attachment.
  for (VeskControl c : {VeskControl::delpjbutton, VeskControl::Labelpj, VeskControl::labelpjname}) {
    EXPECT_FALSE(visible(c));
  }
  w.fcurrentpjtosend = root.path() / "photo.jpg";
  w.enabledisable();
  for (VeskControl c : {VeskControl::delpjbutton, VeskControl::Labelpj, VeskControl::labelpjname}) {
    EXPECT_TRUE(visible(c));
  }
}

}  // namespace
