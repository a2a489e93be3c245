// The conversation list: filling, the open conversation, selection by name, opening, deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakeCore.h"
#include "FakeWindow.h"

namespace {

// The three UTF-8 bytes of the bullet sign, written as escapes so that the comparison does not
// depend on how this source is encoded.
const std::string kBullet = "\xE2\x80\xA2";

// Runs the list code of a FakeCore on a real folder tree of its own. Tests fill the list in one of
// two ways: conversations() goes through disk, memory and the core's own drawing, while rowsof()
// writes the rows directly, for states such as search results that need no conversation behind
// them.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.documents = root.path() / "Documents";
    std::filesystem::create_directories(w.documents);
    w.setupfolders(w.documents);
    w.ftempfolder = root.path() / "tmp";
    std::filesystem::create_directories(w.ftempfolder);
  }

  // Conversations on disk and in memory, in this order; the list drawn from them.
  void conversations(const std::vector<std::string>& names) {
    // A folder that exists already is left as it is, so a test can put an unread flag or records
    // in it before calling this.
    for (const auto& name : names) std::filesystem::create_directories(w.fconversationfolder / name);
    w.fconversations.clear();
    for (const auto& name : names) w.fconversations.push_back({0, name});
    // The count is held apart from the array and is what the drawing goes by, so both must be set
    // before the list is loaded.
    w.fnbconversations = static_cast<int64_t>(names.size());
    w.LoadConversationListFromMem();
  }

  // Rows shown with these names; the rows at the indexes in headers are put in as headers.
  void rowsof(const std::vector<std::string>& names, const std::set<size_t>& headers = {}) {
    // Neither fconversations nor fnbconversations is touched here. A test whose calls depend on
    // the count sets it itself.
    w.emptylist();
    for (size_t i = 0; i < names.size(); ++i) {
      if (headers.contains(i)) {
        w.addlistheader(names[i]);
      } else {
        w.listaddrow();
        // The cells of a row are the unread mark, the name and the delete mark, in that order.
        w.rows.back() = {"", names[i], "X"};
      }
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& row : w.rows) out.push_back(row[1]);
    return out;
  }

  // Declared before w, so destroyed after it: the folders still exist while the core is being torn
  // down.
  TempDir root;
  FakeCore w;
};

TEST_F(ListTest, FillsOneRowPerConversationWithDeleteMarkAndUnreadMark) {
  // The flag has to be on disk before the list is drawn, because the marks are checked straight
  // after the fill, with no update in between.
  std::filesystem::create_directories(w.fconversationfolder / "bob");
  Window1Store::writeFileContent(w.fconversationfolder / "bob", "nbunread.xml", "<UN>1</UN>", false);
  conversations({"alice", "bob", "équipe"});
  ASSERT_EQ(w.rows.size(), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "bob", "équipe"}));
  for (const auto& row : w.rows) EXPECT_EQ(row[2], "X");
  EXPECT_EQ(w.rows[0][0], "");
  EXPECT_EQ(w.rows[1][0], kBullet);
  EXPECT_EQ(w.rows[2][0], "");
}

TEST_F(ListTest, RebuildingDropsTheSelectionAndRowsBeyondTheCount) {
  conversations({"alice", "bob"});
  w.listselectrow(1);
  ASSERT_EQ(w.getcurrentconversation(), "bob");
  // An array longer than its count: only the counted entries are shown.
  w.fconversations.push_back({0, "carol"});
  // The array now holds three entries but the count is still 2, so carol gets no row. bob keeps
  // row 1, yet its selection is gone, since a rebuild starts with nothing selected.
  w.LoadConversationListFromMem();
  EXPECT_EQ(names(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(w.getcurrentconversation(), "");
  w.fconversations.clear();
  w.fnbconversations = 0;
  w.LoadConversationListFromMem();
  EXPECT_TRUE(w.rows.empty());
  EXPECT_EQ(w.getcurrentconversation(), "");
}

TEST_F(ListTest, CurrentConversationIsTheFirstSelectedRowUnlessAHeader) {
  rowsof({"      Conversations :", "alice", "bob"}, {0});
  EXPECT_EQ(w.getcurrentconversation(), "");
  w.selected = {true, false, false};
  EXPECT_EQ(w.getcurrentconversation(), "");
  // With several rows flagged the lowest index wins: rows 1 and 2 are set, and alice in row 1 is
  // the answer.
  w.selected = {false, true, true};
  EXPECT_EQ(w.getcurrentconversation(), "alice");
  w.selected = {false, false, true};
  EXPECT_EQ(w.getcurrentconversation(), "bob");
  // A header is known by where it was put, not by its text.
  rowsof({" ", " ", " drblanc"}, {0});
  w.selected = {true, false, false};
  EXPECT_EQ(w.getcurrentconversation(), "");
  // Rows 0 and 1 have the same text, and only row 0 was added as a header. The name comes back
  // untrimmed, so a single space is a valid conversation name, distinct from the empty string that
  // means none.
  w.selected = {false, true, false};
  EXPECT_EQ(w.getcurrentconversation(), " ");
  w.selected = {false, false, true};
  EXPECT_EQ(w.getcurrentconversation(), " drblanc");
  // Rebuilt rows forget the header: the first row is a conversation now.
  rowsof({" ", "x"});
  w.selected = {true, false};
  EXPECT_EQ(w.getcurrentconversation(), " ");
}

TEST_F(ListTest, SelectionByNameLooksAtTheRowsItShould) {
  // Two conversations in memory; the rows shown are a search result with more rows.
  w.fnbconversations = 2;
  rowsof({"alice", "bob", "      Contacts :", "carol", "bob"}, {2});

  w.selectconversation("carol");  // beyond the first two rows: not selected
  EXPECT_EQ(w.getcurrentconversation(), "");
  w.selectconversation("bob");
  // bob is in rows 1 and 4; the first match alone is selected.
  EXPECT_EQ(w.selected, (std::vector<bool>{false, true, false, false, false}));
  w.selectconversation("nobody");  // no match: the selection stays
  EXPECT_EQ(w.getcurrentconversation(), "bob");

  // carol is in row 3, out of reach of the counted search above but found by this one.
  w.selectconversationifpossible("carol");
  EXPECT_EQ(w.getcurrentconversation(), "carol");
  w.selectconversationifpossible("nobody");
  EXPECT_EQ(w.getcurrentconversation(), "carol");

  EXPECT_EQ(w.getpositioninconversationlist("bob"), 1);  // the first of two
  // Unlike selection by name, the position lookup does count header rows.
  EXPECT_EQ(w.getpositioninconversationlist("      Contacts :"), 2);
  // The match is exact, case included, and -1 stands for no match; an empty name gives -1 as well
  // here.
  EXPECT_EQ(w.getpositioninconversationlist("Bob"), -1);
  EXPECT_EQ(w.getpositioninconversationlist(""), -1);

  // A header row is never selected by name: the conversation of its text below it is.
  w.fnbconversations = 2;
  rowsof({"      Contacts :", "      Contacts :", "x"}, {0});
  for (auto select : {&FakeCore::selectconversation, &FakeCore::selectconversationifpossible}) {
    // Each pass starts from another row, so the second function cannot succeed on the selection
    // left by the first.
    w.listselectrow(2);
    (w.*select)("      Contacts :");
    EXPECT_EQ(w.selected, (std::vector<bool>{false, true, false}));
  }
  // Now the header is the only row with this text. That counts as no match, so the selection set
  // on row 1 has to stay.
  rowsof({"      Contacts :", "x"}, {0});
  for (auto select : {&FakeCore::selectconversation, &FakeCore::selectconversationifpossible}) {
    w.listselectrow(1);
    (w.*select)("      Contacts :");
    EXPECT_EQ(w.selected, (std::vector<bool>{false, true}));
  }
  EXPECT_EQ(w.getpositioninconversationlist("      Contacts :"), 0);
}

TEST_F(ListTest, OpeningAConversationLoadsItsHistoryAndClearsItsUnreadMark) {
  const auto folder = w.fconversationfolder / "bob";
  std::filesystem::create_directories(folder);
  // Record 1002 is written before 1001, so the ascending order expected in the history below
  // cannot come from the order of writing.
  Window1Store::writeFileContent(folder, "000001002.vesk",
                                 "<ID>1002</ID><SR>0</SR><F>bob</F><G></G><D>alice</D><DA>Mg==</DA><AT>2026-01-01 10:00:01</AT>",
                                 false);
  Window1Store::writeFileContent(folder, "000001001.vesk",
                                 "<ID>1001</ID><SR>0</SR><F>bob</F><G></G><D>alice</D><DA>MQ==</DA><AT>2026-01-01 10:00:00</AT>",
                                 false);
  Window1Store::writeFileContent(folder, "nbunread.xml", "<UN>1</UN>", false);
  conversations({"alice", "bob"});
  ASSERT_EQ(w.rows[1][0], kBullet);
  // Taken after the fill, so that the comparison below counts the redraws of the opening alone:
  // exactly one.
  const int redraws = w.control(VeskControl::listconversations).redraws;

  w.clickconversation("bob");
  EXPECT_EQ(w.flastconversationname, "bob");
  ASSERT_EQ(w.fhistory.size(), 2u);
  EXPECT_NE(w.fhistory[0].find("<ID>1001</ID>"), std::string::npos);
  EXPECT_NE(w.fhistory[1].find("<ID>1002</ID>"), std::string::npos);
  // The last page shown is the conversation's (the attachment reset may show the empty page first).
  EXPECT_EQ(w.htmlbase, folder);
  // The flag on disk is cleared along with the mark in the row; otherwise the next fill of the
  // list would bring the bullet back.
  EXPECT_EQ(Window1Store::getFileContent(folder, "nbunread.xml"), "");
  EXPECT_EQ(w.rows[1][0], "");
  EXPECT_EQ(w.control(VeskControl::listconversations).redraws, redraws + 1);
  // Opening selects nothing itself.
  EXPECT_EQ(w.getcurrentconversation(), "");
}

TEST_F(ListTest, OpeningNothingEmptiesTheHistoryAndTouchesNoUnreadFlag) {
  conversations({"alice"});
  // A real conversation is opened first, so that the name and the page have something to lose when
  // nothing is opened.
  w.clickconversation("alice");
  w.fhistory = {"<ID>1</ID>"};
  const int loads = w.htmlloads;
  w.clickconversation("");
  EXPECT_EQ(w.flastconversationname, "");
  EXPECT_TRUE(w.fhistory.empty());
  EXPECT_GT(w.htmlloads, loads);
  EXPECT_EQ(w.html.find("<ID>"), std::string::npos);
  // An empty name joined to the conversations folder gives that folder itself. A flag file written
  // for it would appear here as a second entry beside alice.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(w.fconversationfolder)) {
    entries.push_back(e.path().filename().string());
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"alice"}));
}

TEST_F(ListTest, OpeningAConversationWithoutFolderCreatesIt) {
  w.clickconversation("dave");
  EXPECT_TRUE(std::filesystem::is_directory(w.fconversationfolder / "dave"));
  EXPECT_TRUE(w.fhistory.empty());
}

TEST_F(ListTest, OpeningAnUnsafeNameCreatesNothingOutsideTheConversations) {
  // Two names climb out of the conversations folder, one would make a nested folder, and one is a
  // hidden name.
  for (const std::string name : {"..", "../evil", "a/b", ".hidden"}) {
    w.clickconversation(name);
    EXPECT_TRUE(w.fhistory.empty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(w.fveskfolder / "evil"));
  // Creating a/b would have to create a first, so checking the parent is enough.
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "a"));
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / ".hidden"));
}

TEST_F(ListTest, DeletionIsRefusedWhileASearchIsShown) {
  conversations({"alice", "bob"});
  w.listselectrow(1);
  // One space is enough to count as a search: the field is not trimmed before the test for
  // emptiness.
  w.control(VeskControl::searchfield).text = " ";
  w.destructionconversationaction("");
  ASSERT_EQ(w.messageboxes.size(), 1u);
  EXPECT_EQ(w.messageboxes[0],
            "Pour modifier votre carnet d'adresse, utilisez le bouton 'Gestion répertoire'. Pour détruire une "
            "conversation, vous devez annuler la recherche de contact en cours");
  // The refusal comes before the confirmation, so the user is never asked a question whose answer
  // would be ignored.
  EXPECT_TRUE(w.alerts.empty());
  EXPECT_TRUE(std::filesystem::is_directory(w.fconversationfolder / "bob"));
}

TEST_F(ListTest, DeletionAsksThenRemovesTheConversation) {
  conversations({"alice", "bob"});
  w.listselectrow(1);
  // Answer 2 declines and answer 1, used below, confirms. The empty argument means the selected
  // row, here bob.
  w.alertanswer = 2;
  w.destructionconversationaction("");
  ASSERT_EQ(w.alerts.size(), 1u);
  EXPECT_EQ(w.alerts[0].text, "Voulez-vous réellement effacer la conversation \"bob\" ?");
  EXPECT_TRUE(std::filesystem::is_directory(w.fconversationfolder / "bob"));

  w.alertanswer = 1;
  // A name given explicitly is the one deleted, whatever row was selected before: bob was
  // selected, and alice goes.
  w.destructionconversationaction("alice");
  ASSERT_EQ(w.alerts.size(), 2u);
  EXPECT_EQ(w.alerts[1].text, "Voulez-vous réellement effacer la conversation \"alice\" ?");
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "alice"));
  EXPECT_EQ(names(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(w.flastconversationname, "");
}

TEST_F(ListTest, AHeaderRowIsNeverMarkedNorDeletedThoughAConversationBearsItsText) {
  const std::string header = "      Conversations :";
  const auto folder = w.fconversationfolder / header;
  // A conversation folder bearing exactly the header's text, so that a lookup by text alone would
  // confuse the two rows.
  std::filesystem::create_directories(folder);
  Window1Store::writeFileContent(folder, "nbunread.xml", "<UN>1</UN>", false);
  // Results as a search shows them: the header, then the conversation of the same text.
  rowsof({header, header, "bob"}, {0});

  // With an empty name the update is not limited to one conversation; with a name, as in the
  // second call, it looks for that one. Both must pass over row 0.
  w.updateconversationlistunread("");
  EXPECT_EQ(w.rows[0][0], "");
  EXPECT_EQ(w.rows[1][0], kBullet);
  // Cleared by hand, so the bullet expected next can only come from the second call.
  w.rows[1][0] = "";
  w.updateconversationlistunread(header);
  EXPECT_EQ(w.rows[0][0], "");
  EXPECT_EQ(w.rows[1][0], kBullet);

  // The header selected: nothing to delete, nothing asked.
  w.listselectrow(0);
  w.Deleteselectedconversation(false, "");
  EXPECT_TRUE(w.alerts.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // By name, the conversation's row is the one asked about.
  w.alertanswer = 2;
  // The header is still selected here, but the given name decides, and it leads to the
  // conversation in row 1. Answer 2 keeps the folder for the selection case that follows.
  w.Deleteselectedconversation(false, header);
  ASSERT_EQ(w.alerts.size(), 1u);
  EXPECT_EQ(w.alerts[0].text, "Voulez-vous réellement effacer la conversation \"" + header + "\" ?");
  w.listselectrow(1);
  w.Deleteselectedconversation(false, "");
  EXPECT_EQ(w.alerts.size(), 2u);
}

TEST_F(ListTest, AddressBookOpensTheManagementWindow) {
  bool open = false;
  // The hook captures a local by reference, so it must run before Annuaire returns, as the check
  // right after expects.
  w.onaddressbook = [&] { open = true; };
  w.Annuaire();
  EXPECT_TRUE(open);
  EXPECT_EQ(w.addressbooks, 1);
}

}  // namespace

namespace {

// Plays one long session as a table of steps. Each step starts from the state the previous one
// left, so their order matters, and after each the buttons, label, history and page must all agree
// on the same open conversation.
TEST_F(ListTest, TheScreenFollowsEveryChangeOfTheOpenConversation) {
  conversations({"Cardio", "Dermato", "bob"});
  // The text goes into the record in base64, while the steps look for its plain form in the page.
  auto record = [](const std::string& id, const std::string& text64) {
    return "<ID>" + id + "</ID><SR>0</SR><F>x</F><G></G><D>moi</D><DA>" + text64 + "</DA><AT></AT>";
  };
  Window1Store::writeFileContent(w.fconversationfolder / "bob", "000000001.vesk", record("1", "Ym9uam91cg=="), false);
  Window1Store::writeFileContent(w.fconversationfolder / "Cardio", "000000002.vesk", record("2", "Y2FyZGlv"), false);
  w.createworkers();
  {
    // The connection flag is shared with the workers, so it is written under the holder; the block
    // releases it before the steps run.
    semholder hold(w);
    w.fsemaphore->fconnected = true;
  }
  // With a message typed and the connection up for the whole test, the send button depends on
  // nothing but the open conversation.
  w.control(VeskControl::messagetosend).text = "salut";
  auto open = [&](const std::string& name) {
    ASSERT_TRUE(w.selectname(name));
    // Selecting the row does not open it by itself; the change handler has to follow, as it does
    // after a user's click.
    w.listconversations_Change();
  };
  auto search = [&](const std::string& text) {
    // The field is set along with the search because other code reads it, such as the deletion,
    // which refuses while it holds text.
    w.control(VeskControl::searchfield).text = text;
    w.dosearch(text);
  };
  struct Step {
    std::string what;
    std::function<void()> action;
    std::string open;  // "" none
    std::string shown;  // a text of the history shown
  };
  const std::vector<Step> steps = {
      {"the user opens bob", [&] { open("bob"); }, "bob", "bonjour"},
      {"a search replaces the list", [&] { search("Car"); }, "", ""},
      {"the user opens a result", [&] { open("Cardio"); }, "Cardio", "cardio"},
      {"the emptied search selects it again", [&] { search(""); }, "Cardio", "cardio"},
      {"another search", [&] { search("Der"); }, "", ""},
      {"the emptied search has nothing to select", [&] { search(""); }, "", ""},
      {"the user opens bob again", [&] { open("bob"); }, "bob", "bonjour"},
      {"a search replaces the list", [&] { search("bo"); }, "", ""},
      {"the user opens the same conversation from the results", [&] { open("bob"); }, "bob", "bonjour"},
      {"a header row selected", [&] {
         // A header can be selected like a row, but it must leave the screen as if no conversation
         // were open.
         search("b");
         open("      Conversations :");
       }, "", ""},
      {"bob opened from the results, then deleted", [&] {
         open("bob");
         // The search has to be emptied first, or the deletion would be refused. This selects bob
         // again, which the empty name below then refers to.
         search("");
         w.alertanswer = 1;
         w.destructionconversationaction("");
       }, "", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.action();
    EXPECT_EQ(w.getcurrentconversation(), s.open);
    EXPECT_EQ(w.control(VeskControl::destlabel).text, s.open);
    // The same condition drives all four controls, so a step that updates only some of them fails
    // here.
    EXPECT_EQ(w.control(VeskControl::PushButtonSend).enabled, !s.open.empty());
    EXPECT_EQ(w.control(VeskControl::delconversationbutton).enabled, !s.open.empty());
    EXPECT_EQ(w.control(VeskControl::pjbutton).visible, !s.open.empty());
    if (s.open.empty()) {
      EXPECT_TRUE(w.fhistory.empty());
      EXPECT_NE(w.html.find("Aucune conversation"), std::string::npos);
    } else {
      EXPECT_EQ(w.flastconversationname, s.open);
      // Each of the two conversations opened has one record on disk, so a history appended to
      // instead of replaced would show more than one.
      ASSERT_EQ(w.fhistory.size(), 1u);
      EXPECT_NE(w.html.find(s.shown), std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(w.fconversationfolder / "bob"));
}

}  // namespace
