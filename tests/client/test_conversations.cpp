#include <algorithm>
#include <functional>

#include "StoreFixture.h"

namespace {

const std::string kDot = "\xE2\x80\xA2";

// The window as the shell builds it: refilling the list also refreshes every unread mark, and
// the question may run code (timers) while it is shown.
class ListWindow : public FakeWindow {
 public:
  std::function<void()> whileasking;
  void LoadConversationListFromMem() override {
    FakeWindow::LoadConversationListFromMem();
    updateconversationlistunread("");
  }
  int64_t myalert(const std::string& title, const std::string& text, int64_t mode,
                  const std::string& link) override {
    if (whileasking) whileasking();
    return FakeWindow::myalert(title, text, mode, link);
  }
};

class Conversations : public ::testing::Test {
 protected:
  void SetUp() override {
    conversations = root.path() / "Vesk" / "Conversations";
    std::filesystem::create_directories(conversations);
    w.fveskfolder = root.path() / "Vesk";
    w.fconversationfolder = conversations;
  }
  void rows(std::vector<std::string> names) {
    w.rows.clear();
    w.selected.clear();
    for (auto& n : names) {
      w.rows.push_back({"?", n, "X"});
      w.selected.push_back(false);
    }
  }
  std::vector<std::string> marks() {
    std::vector<std::string> m;
    for (auto& r : w.rows) m.push_back(r[0]);
    return m;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> m;
    for (auto& c : w.fconversations) m.push_back(c.name);
    return m;
  }
  void conversation(const std::string& name, const std::vector<std::string>& files = {}) {
    std::filesystem::create_directories(conversations / name);
    for (auto& f : files) writefile(conversations / name / f, "data of " + f);
  }

  TempDir root;
  std::filesystem::path conversations;
  ListWindow w;
};

TEST_F(Conversations, UnreadMessageForANewConversation) {
  w.LoadConversationListFromMem();
  w.addunread("team1");
  EXPECT_EQ(readfile(conversations / "team1" / "nbunread.xml"), "<UN>1</UN>");
  EXPECT_TRUE(w.rows.empty()) << "listed only once it has an entry";
  EXPECT_TRUE(w.addconversationentryifneeded("team1"));
  w.LoadConversationListFromMem();
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0][0], kDot);
  EXPECT_EQ(w.rows[0][1], "team1");

  w.resetundread("team1");
  EXPECT_TRUE(std::filesystem::exists(conversations / "team1" / "nbunread.xml"));
  EXPECT_EQ(readfile(conversations / "team1" / "nbunread.xml"), "");
  EXPECT_EQ(w.rows[0][0], "");
}

TEST_F(Conversations, OpeningAConversationWithoutFolderMakesIt) {
  rows({"bob"});
  w.resetundread("bob");
  EXPECT_TRUE(std::filesystem::is_directory(conversations / "bob"));
  EXPECT_EQ(readfile(conversations / "bob" / "nbunread.xml"), "");
  EXPECT_EQ(marks(), std::vector<std::string>{""});
}

TEST_F(Conversations, MarksFollowTheUnreadFiles) {
  conversation("a");
  conversation("b");
  conversation("c");
  writefile(conversations / "a" / "nbunread.xml", "<UN>1</UN>");
  writefile(conversations / "b" / "nbunread.xml", "anything");
  writefile(conversations / "c" / "nbunread.xml", "");
  rows({"a", "b", "c", "missing", "   Contacts"});
  w.updateconversationlistunread("");
  EXPECT_EQ(marks(), (std::vector<std::string>{kDot, kDot, "", "", ""}));
}

TEST_F(Conversations, NamedRefreshTouchesOnlyTheFirstRowOfThatName) {
  conversation("a");
  writefile(conversations / "a" / "nbunread.xml", "<UN>1</UN>");
  rows({"b", "a", "a"});
  w.updateconversationlistunread("a");
  EXPECT_EQ(marks(), (std::vector<std::string>{"?", kDot, "?"}));
  w.addunread("b");
  EXPECT_EQ(marks(), (std::vector<std::string>{kDot, kDot, "?"}));
}

TEST_F(Conversations, EntryIfNeeded) {
  w.addconversationtolist(0, "alice");
  EXPECT_FALSE(w.addconversationentryifneeded("alice"));
  EXPECT_FALSE(std::filesystem::exists(conversations / "alice")) << "a listed name creates nothing";
  EXPECT_EQ(w.fnbconversations, 1);

  EXPECT_TRUE(w.addconversationentryifneeded("zoe"));
  EXPECT_TRUE(std::filesystem::is_directory(conversations / "zoe"));
  EXPECT_TRUE(w.addconversationentryifneeded(""));
  EXPECT_TRUE(std::filesystem::is_directory(conversations / "Inconnu"));
  EXPECT_FALSE(w.addconversationentryifneeded(""));
  EXPECT_TRUE(w.addconversationentryifneeded("bernard"));
  ASSERT_EQ(w.fnbconversations, 4);
  EXPECT_EQ(listed(), (std::vector<std::string>{"alice", "zoe", "Inconnu", "bernard"}));
  EXPECT_EQ(w.fconversations[1].index, 1);
  EXPECT_EQ(w.fconversations[2].index, 2);
  EXPECT_EQ(w.fconversations[3].index, 3);

  // Names longer than any fixed field are found again.
  const std::string longname(150, 'x');
  EXPECT_TRUE(w.addconversationentryifneeded(longname));
  EXPECT_FALSE(w.addconversationentryifneeded(longname));
  EXPECT_EQ(w.fnbconversations, 5);
}

TEST_F(Conversations, NamesThatAreNoFolderNamesAreKeptInsideTheConversations) {
  std::filesystem::create_directories(root.path() / "outside");
  const std::vector<std::string> names = {"..", ".", "../outside/x", "a/b", "a\\b", ".hidden", std::string("a\0b", 3),
                                          std::string(300, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    EXPECT_TRUE(w.addconversationentryifneeded(name));
    EXPECT_FALSE(w.addconversationentryifneeded(name));
    ASSERT_FALSE(listed().empty());
    EXPECT_EQ(listed().back(), name);
    w.addunread(name);
    rows({"bob", name});
    w.updateconversationlistunread(name);
    EXPECT_EQ(marks(), (std::vector<std::string>{"?", kDot}));
    w.resetundread(name);
    EXPECT_EQ(marks(), (std::vector<std::string>{"?", ""}));
  }
  // One folder for each, directly in the conversations folder; the list built from the folders
  // gives the names back.
  w.loadlisteconversationsfromfolder();
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(), expected);
  for (const auto& entry : std::filesystem::directory_iterator(conversations)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  EXPECT_TRUE(tree(root.path() / "outside").empty());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "Vesk" / "nbunread.xml"));

  // The empty name has no folder: it stores nothing.
  const std::set<std::string> before = tree(conversations);
  w.addunread("");
  w.resetundread("");
  EXPECT_EQ(tree(conversations), before);
}

TEST_F(Conversations, DeleteAsksThenRemovesTheConversation) {
  conversation("alice", {"000000001.vesk", "000000001.JPEG", "nbunread.xml", ".hidden"});
  conversation("bob", {"000000002.vesk"});
  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  w.flastconversationname = "alice";
  w.Deleteselectedconversation(false, "alice");
  ASSERT_EQ(w.alerts.size(), 1u);
  EXPECT_EQ(w.alerts[0].title, "Destruction d'une conversation");
  EXPECT_EQ(w.alerts[0].text, "Voulez-vous r\xC3\xA9" "ellement effacer la conversation \"alice\" ?");
  EXPECT_EQ(w.alerts[0].mode, 2);
  EXPECT_EQ(w.alerts[0].link, "");
  EXPECT_FALSE(std::filesystem::exists(conversations / "alice"));
  EXPECT_TRUE(std::filesystem::exists(conversations / "bob" / "000000002.vesk"));
  EXPECT_EQ(listed(), std::vector<std::string>{"bob"});
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0][1], "bob");
  EXPECT_EQ(w.clicks, std::vector<std::string>{""});
  EXPECT_EQ(w.flastconversationname, "");
}

TEST_F(Conversations, DeleteMarkOnARowThatIsNotSelected) {
  conversation("alice", {"000000001.vesk"});
  conversation("bob", {"000000002.vesk"});
  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  w.selected[0] = true;  // alice selected, delete mark clicked on bob
  w.Deleteselectedconversation(false, "bob");
  EXPECT_TRUE(std::filesystem::exists(conversations / "alice"));
  EXPECT_FALSE(std::filesystem::exists(conversations / "bob"));
}

TEST_F(Conversations, DeleteButtonTakesTheFirstSelectedRow) {
  conversation("alice");
  conversation("bob");
  conversation("carl");
  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  w.selected[1] = true;
  w.selected[2] = true;
  w.Deleteselectedconversation(false, "");
  EXPECT_EQ(listed(), (std::vector<std::string>{"alice", "carl"}));
}

TEST_F(Conversations, NothingIsDeletedWithoutOk) {
  struct Case {
    const char* what;
    std::vector<bool> selected;
    std::string name;
    int64_t answer;
    size_t questions;
  } cases[] = {
      {"cancel", {false}, "alice", 2, 1},
      {"closed", {false}, "alice", 0, 1},
      {"no row selected", {false}, "", 1, 0},
      {"name not listed", {false}, "zoe", 1, 0},
  };
  conversation("alice", {"000000001.vesk"});
  conversation("zoe");
  for (const auto& c : cases) {
    w.alerts.clear();
    w.clicks.clear();
    w.flastconversationname = "alice";
    rows({"alice"});
    w.selected = c.selected;
    w.alertanswer = c.answer;
    w.Deleteselectedconversation(false, c.name);
    EXPECT_EQ(w.alerts.size(), c.questions) << c.what;
    EXPECT_TRUE(std::filesystem::exists(conversations / "alice" / "000000001.vesk")) << c.what;
    EXPECT_TRUE(w.clicks.empty()) << c.what;
    EXPECT_EQ(w.flastconversationname, "alice") << c.what;
  }
}

TEST_F(Conversations, ListedNameWithoutFolderAsksNothing) {
  writefile(conversations / "plain", "not a conversation");
  for (const std::string name : {"ghost", "plain"}) {
    rows({name});
    w.Deleteselectedconversation(false, name);
  }
  EXPECT_TRUE(w.alerts.empty());
  EXPECT_TRUE(w.clicks.empty());
  EXPECT_EQ(readfile(conversations / "plain"), "not a conversation");
}

TEST_F(Conversations, DeletesTheNameItAskedAboutWhenTheListChangesMeanwhile) {
  conversation("alice", {"000000001.vesk"});
  conversation("bob", {"000000002.vesk"});
  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  w.selected[0] = true;
  w.whileasking = [&] {
    // A new conversation arrives while the question is open and the list is refilled.
    conversation("aaron");
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    w.selected[0] = true;
  };
  w.Deleteselectedconversation(false, "");
  EXPECT_NE(w.alerts.at(0).text.find("\"alice\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(conversations / "alice"));
  EXPECT_TRUE(std::filesystem::exists(conversations / "aaron"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"aaron", "bob"}));
}

TEST_F(Conversations, DeletionNeverFollowsLinksAndKeepsSubFolders) {
  const auto outside = root.path() / "outside";
  std::filesystem::create_directories(outside / "dir");
  writefile(outside / "file.txt", "keep");
  writefile(outside / "dir" / "inner.txt", "keep");

  conversation("alice", {"000000001.vesk"});
  std::filesystem::create_symlink(outside / "file.txt", conversations / "alice" / "link.vesk");
  std::filesystem::create_symlink(outside / "dir", conversations / "alice" / "linkdir");
  conversation("keeper", {"000000003.vesk"});
  conversation("keeper/sub", {"inside.txt"});
  std::filesystem::create_directory_symlink(outside, conversations / "linked");

  w.loadlisteconversationsfromfolder();
  w.LoadConversationListFromMem();
  for (const std::string name : {"alice", "keeper", "linked"}) w.Deleteselectedconversation(false, name);
  EXPECT_EQ(w.alerts.size(), 3u);

  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(conversations / "alice")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(conversations / "linked")));
  EXPECT_EQ(readfile(outside / "file.txt"), "keep");
  EXPECT_EQ(readfile(outside / "dir" / "inner.txt"), "keep");
  // A folder holding a sub-folder stays, with the sub-folder, and stays listed.
  EXPECT_EQ(tree(conversations / "keeper"), (std::set<std::string>{"sub", "sub/inside.txt"}));
  EXPECT_EQ(listed(), std::vector<std::string>{"keeper"});
}

TEST_F(Conversations, DeleteRefusesHostileRowNames) {
  std::filesystem::create_directories(root.path() / "Vesk" / "precious");
  writefile(root.path() / "Vesk" / "Vesk.pref", "pref");
  for (const std::string name : {"..", "../precious", ".", "a/../.."}) {
    rows({name});
    w.Deleteselectedconversation(false, name);
  }
  EXPECT_TRUE(w.alerts.empty());
  EXPECT_TRUE(std::filesystem::exists(root.path() / "Vesk" / "precious"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "Vesk" / "Vesk.pref"));
  EXPECT_TRUE(std::filesystem::exists(conversations));
}

TEST_F(Conversations, UniqueFileName) {
  const auto folder = conversations / "f";
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {"empty folder", {}, "000000001.vesk"},
      {"after the last", {"000000041.vesk", "000000007.vesk", "000000041.JPEG"}, "000000042.vesk"},
      {"next taken", {"000000041.vesk", "000000042.vesk", "000000043.JPEG"}, "000000043.vesk"},
      {"no record file", {"nbunread.xml", "000000041.JPEG"}, "000000001.vesk"},
      {"name without number", {"abc.vesk"}, "000000000.vesk"},
      {"ten digits", {"1234567890.vesk"}, "1234567891.vesk"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (auto& f : c.files) writefile(folder / f, "x");
    EXPECT_EQ(Window1Store::getuniquefilename(folder), c.expected) << c.what;
  }
  // An ending in capitals is a record file too: 41 is the reference, not 7 (the free name is 41
  // or 42, as the file system tells names apart by case or not).
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  writefile(folder / "000000007.vesk", "x");
  writefile(folder / "000000041.VESK", "x");
  const std::string next = Window1Store::getuniquefilename(folder);
  EXPECT_TRUE(next == "000000041.vesk" || next == "000000042.vesk") << next;
  EXPECT_EQ(Window1Store::getuniquefilename(conversations / "absent"), "000000001.vesk");
  EXPECT_EQ(Window1Store::getuniquefilename({}), "000000001.vesk");
}

}  // namespace
