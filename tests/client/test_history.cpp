/*
 * Builds real folders and record files through the StoreTest fixture, then checks what the window
 * loads from them into fconversations and fhistory. Listing and loading both replace what was in
 * memory, so several tests plant an old entry first. Records stay raw strings throughout: loading
 * fills fhistory in ID order, sorthistory orders it by the number in the ID element, and
 * acktohistory edits the strings in place without touching the disk.
 */
#include "StoreFixture.h"

namespace {

std::vector<std::string> names(const FakeWindow& w) {
  std::vector<std::string> all;
  for (const auto& c : w.fconversations) all.push_back(c.name);
  return all;
}

TEST_F(StoreTest, ConversationListTakesVisibleFoldersOnly) {
  std::filesystem::create_directories(conversations / "cardiologie");
  std::filesystem::create_directories(conversations / ".cache");
  writefile(conversations / "notes", "x");
  writefile(conversations / "plainfile.vesk", "x");
  std::filesystem::create_directories(conversations / "a\\b");  // a name no path may take
  w.loadlisteconversationsfromfolder();
  ASSERT_EQ(w.fnbconversations, 1);
  ASSERT_EQ(w.fconversations.size(), 1u);
  EXPECT_EQ(w.fconversations[0].name, "cardiologie");
  // Its item number among the folder's five items.
  EXPECT_GE(w.fconversations[0].index, 1);
  EXPECT_LE(w.fconversations[0].index, 5);

  w.loadlisteconversationsfromfolder();
  EXPECT_EQ(w.fnbconversations, 1) << "a reload replaces the list";
  EXPECT_EQ(w.fconversations.size(), 1u);
}

TEST_F(StoreTest, ConversationListIsSortedAndKeepsNamesWhole) {
  const std::string longname(180, 'n');
  // The accented literal is split before clair because a hex escape takes in every hex digit that
  // follows, and c is one.
  const std::vector<std::string> made = {"zeta", "alpha", "Mu", "\xC3\xA9" "clair", "\xE2\x82\xAC" "uro",
                                         "\xE4\xBC\x9A\xE8\xAE\xAE", longname, "a b'c"};
  for (const auto& n : made) std::filesystem::create_directories(conversations / n);
  w.loadlisteconversationsfromfolder();
  std::vector<std::string> expected = made;
  // std::string compares bytes as unsigned values, so the expected order puts Mu before the
  // lower-case names and the names that start with a non-ASCII byte after zeta. It is not a
  // dictionary order for any language.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(w), expected);
  EXPECT_EQ(w.fnbconversations, static_cast<int64_t>(made.size()));
  std::set<int64_t> indexes;
  for (const auto& c : w.fconversations) indexes.insert(c.index);
  EXPECT_EQ(indexes.size(), made.size()) << "each entry keeps its own item number";
}

TEST_F(StoreTest, ConversationListWithoutFolder) {
  // Gives the list an entry, so that the empty result shows it was cleared and not merely never
  // filled.
  w.addconversationtolist(0, "old");
  w.fconversationfolder = root.path() / "absent";
  w.loadlisteconversationsfromfolder();
  EXPECT_EQ(w.fnbconversations, 0);
  EXPECT_TRUE(w.fconversations.empty());
}

TEST_F(StoreTest, AddConversationAppendsWithItsIndex) {
  // Index 7 goes in before index 2 and stays first: adding keeps call order and does not sort, and
  // the index is stored as given, apart from the position.
  w.addconversationtolist(7, "b");
  w.addconversationtolist(2, "a");
  ASSERT_EQ(w.fnbconversations, 2);
  EXPECT_EQ(w.fconversations[0].name, "b");
  EXPECT_EQ(w.fconversations[0].index, 7);
  EXPECT_EQ(w.fconversations[1].name, "a");
  EXPECT_EQ(w.fconversations[1].index, 2);
}

TEST_F(StoreTest, HistoryLoadsRecordsInIdOrder) {
  const auto folder = conversations / "bob";
  std::filesystem::create_directories(folder);
  // Five of these files are records: 5, 7, 9, 12 and 100. The picture, the unread counter, the
  // file with a leading dot and the one ending in .bak must be left out. Record 100 starts with an
  // AC block, so its ID is not the first element of the text.
  writefile(folder / "000000012.vesk", "<ID>12</ID><DA>x</DA>");
  writefile(folder / "000000009.vesk", "<ID>9</ID>");
  writefile(folder / "000000100.vesk", "<AC><A>100</A><AN>1</AN></AC><ID>100</ID>");
  writefile(folder / "000000100.JPEG", "jpeg");
  writefile(folder / "nbunread.xml", "<UN>1</UN>");
  writefile(folder / ".000000001.vesk", "<ID>1</ID>");
  // File-type endings ignore letter case.
  writefile(folder / "000000005.VESK", "<ID>5</ID>");
  writefile(folder / "000000007.Vesk", "<ID>7</ID>");
  writefile(folder / "000000008.vesk.bak", "<ID>8</ID>");
  w.fhistory = {"stale"};
  w.loadhistoryfromfolder("bob");
  const std::vector<std::string> expected = {"<ID>5</ID>", "<ID>7</ID>", "<ID>9</ID>", "<ID>12</ID><DA>x</DA>",
                                             "<AC><A>100</A><AN>1</AN></AC><ID>100</ID>"};
  EXPECT_EQ(w.fhistory, expected);
}

TEST_F(StoreTest, HistoryOfNoOrAbsentOrRefusedConversationIsEmpty) {
  std::filesystem::create_directories(vesk / "x");
  // A real record lies beside the conversations, so a name such as ../x that was followed to it
  // would leave the history non-empty.
  writefile(vesk / "x" / "000000001.vesk", "<ID>1</ID>");
  for (const std::string name : {"", "absent", "..", "../x", "../Conversations/../x", "."}) {
    w.fhistory = {"stale"};
    w.loadhistoryfromfolder(name);
    EXPECT_TRUE(w.fhistory.empty()) << name;
  }
}

TEST_F(StoreTest, UnreadableRecordAddsAnEmptyRecordFirst) {
  const auto folder = conversations / "bob";
  // The entry has a record's name but cannot be read as a file, so it yields an empty string. That
  // string has no ID, counts as 0 and therefore comes before record 2, although its file number is
  // 3.
  std::filesystem::create_directories(folder / "000000003.vesk");  // a folder, not a file
  writefile(folder / "000000002.vesk", "<ID>2</ID>");
  w.loadhistoryfromfolder("bob");
  EXPECT_EQ(w.fhistory, (std::vector<std::string>{"", "<ID>2</ID>"}));
}

TEST_F(StoreTest, SortHistoryByNumericIdWithItsTieOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> input, expected;
  } cases[] = {
      {"ties", {"<ID>5</ID>A", "<ID>5</ID>B", "<ID>3</ID>C"}, {"<ID>3</ID>C", "<ID>5</ID>B", "<ID>5</ID>A"}},
      {"numeric not text", {"<ID>100</ID>", "<ID>9</ID>", "<ID>12</ID>"}, {"<ID>9</ID>", "<ID>12</ID>", "<ID>100</ID>"}},
      {"no id and non-numbers as 0, negatives first",
       {"<ID>4</ID>", "plain", "<ID>-2</ID>", "<ID>x7</ID>"},
       {"<ID>-2</ID>", "plain", "<ID>x7</ID>", "<ID>4</ID>"}},
      // Two ids that one double cannot tell apart.
      {"64-bit ids", {"<ID>9007199254740993</ID>", "<ID>9007199254740992</ID>"},
       {"<ID>9007199254740992</ID>", "<ID>9007199254740993</ID>"}},
      {"leading number", {"<ID>12abc</ID>", "<ID>11.9</ID>"}, {"<ID>11.9</ID>", "<ID>12abc</ID>"}},
      {"delivered block in front", {"<AC><A>9</A><AN>1</AN></AC><ID>9</ID>", "<ID>8</ID>"},
       {"<ID>8</ID>", "<AC><A>9</A><AN>1</AN></AC><ID>9</ID>"}},
      {"empty", {}, {}},
  };
  // The tie order is part of the check and is not that of a stable sort: with ids 5, 5, 3 the
  // input A, B, C comes out as C, B, A, just as swapping C with A would give. The two records that
  // count as 0, plain and x7, keep their input order. Replacing the algorithm by std::stable_sort
  // would break the first case.
  for (const auto& c : cases) {
    w.fhistory = c.input;
    w.sorthistory();
    EXPECT_EQ(w.fhistory, c.expected) << c.what;
  }
}

TEST_F(StoreTest, AckToHistoryMarksOnlyUnmarkedRecords) {
  // The mark goes in front of the existing text, and an empty record gets it too. The second
  // record already carries its A element inside an AC block and must come out unchanged, without a
  // second mark.
  w.fhistory = {"<ID>1</ID>", "<AC><A>2</A><AN>1</AN></AC><ID>2</ID>", ""};
  w.acktohistory("ignored");
  EXPECT_EQ(w.fhistory, (std::vector<std::string>{"<A>1</A><ID>1</ID>", "<AC><A>2</A><AN>1</AN></AC><ID>2</ID>",
                                                  "<A>1</A>"}));
  EXPECT_TRUE(tree(conversations).empty()) << "memory only";
}

}  // namespace
