/*
 * Pins down how Window1Store takes the nth value of a tag out of marked-up text, and how it
 * writes, reads and syncs files in a given folder. The extraction rows run as a parameterized
 * suite, with two plain tests beside it. Each file test works in its own TempDir and often checks
 * the disk directly as well as through getFileContent, so a mistake shared by writer and reader
 * would still show. Writes answer 0 or -50, and lastwriteerror gives the errno behind a failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "FakeWindow.h"

namespace {

struct ExtractCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* label;
  std::string text;
  std::string tag;
  // Counts from 1.
  int64_t n;
  bool found;
  std::string value;
};

class ExtractTable : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTable, GivesTheNthValue) {
  const ExtractCase& c = GetParam();
  // The old text shows that a miss empties the output: rows with found false expect "", not
  // "stale".
  std::string out = "stale";
  EXPECT_EQ(Window1Store::ExtractXMLBlock(c.text, c.tag, c.n, out), c.found);
  EXPECT_EQ(out, c.value);
}

// The expected values fit a search that, at each step, takes the next plain <X> and turns to a
// form with attributes only when no plain one is left. So "plain_wins" gives "two" for n = 1 and
// nothing for n = 2, while "attr_after_2" reaches the attributed element. A value ends at the
// first closing tag, which is why "nested" gives "<A>x".
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTable,
    ::testing::Values(
        ExtractCase{"one", "<ID>42</ID>", "ID", 1, true, "42"},
        ExtractCase{"one_second", "<ID>42</ID>", "ID", 2, false, ""},
        ExtractCase{"three_1", "<A>1</A><A>2</A><A>3</A>", "A", 1, true, "1"},
        ExtractCase{"three_2", "<A>1</A><A>2</A><A>3</A>", "A", 2, true, "2"},
        ExtractCase{"three_3", "<A>1</A><A>2</A><A>3</A>", "A", 3, true, "3"},
        ExtractCase{"three_4", "<A>1</A><A>2</A><A>3</A>", "A", 4, false, ""},
        ExtractCase{"plain_wins", "<X k=\"v\">one</X><X>two</X>", "X", 1, true, "two"},
        ExtractCase{"plain_wins_2", "<X k=\"v\">one</X><X>two</X>", "X", 2, false, ""},
        ExtractCase{"attr_after_1", "<X>one</X><X k=\"v\">two</X>", "X", 1, true, "one"},
        ExtractCase{"attr_after_2", "<X>one</X><X k=\"v\">two</X>", "X", 2, true, "two"},
        ExtractCase{"prefix_D", "<D>dest</D><DA>text</DA>", "D", 1, true, "dest"},
        ExtractCase{"prefix_DA", "<D>dest</D><DA>text</DA>", "DA", 1, true, "text"},
        ExtractCase{"prefix_A_not_AT", "<AT>t</AT><AN>n</AN><AC>c</AC>", "A", 1, false, ""},
        ExtractCase{"nested", "<A><A>x</A></A>", "A", 1, true, "<A>x"},
        ExtractCase{"unclosed", "<M>abc", "M", 1, false, ""},
        ExtractCase{"unclosed_first", "<M>abc<N>1</N>", "M", 2, false, ""},
        ExtractCase{"empty", "<G></G>", "G", 1, true, ""},
        ExtractCase{"bytes_kept", "<DA> a\r\n&amp;\xC3\xA9 </DA>", "DA", 1, true, " a\r\n&amp;\xC3\xA9 "},
        ExtractCase{"case_sensitive", "<id>1</id>", "ID", 1, false, ""},
        ExtractCase{"attr_no_gt", "<X a</X>>", "X", 1, false, ""},
        ExtractCase{"attr_no_gt_later", "<X>1</X><X a</X>", "X", 2, false, ""},
        ExtractCase{"empty_text", "", "X", 1, false, ""}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return std::string(info.param.label); });

// Unlike an ordinary miss, which empties the output, a number below 1 is refused before the output
// is touched.
TEST(ExtractXMLBlock, BelowOneLeavesTheOutputAlone) {
  for (int64_t n : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    std::string out = "old";
    EXPECT_FALSE(Window1Store::ExtractXMLBlock("<A>1</A>", "A", n, out));
    EXPECT_EQ(out, "old");
  }
}

TEST(ExtractXMLBlock, WalksRepeatedElementsUntilFalse) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "<M><MID>" + std::to_string(i) + "</MID></M>";
  int64_t n = 1;
  std::string block, id;
  while (Window1Store::ExtractXMLBlock(text, "M", n, block)) {
    // MID begins with M, so the outer search must match whole tag names; otherwise n and the id
    // would fall out of step.
    ASSERT_TRUE(Window1Store::ExtractXMLBlock(block, "MID", 1, id));
    EXPECT_EQ(id, std::to_string(n));
    ++n;
  }
  // The loop stops on the first number without an element, one past the 50 written.
  EXPECT_EQ(n, 51);
}

// Reads the bytes without going through the store. A file that cannot be opened reads as empty.
std::string readall(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hidden names count too, so a leftover temporary file shows up in the total.
int countentries(const std::filesystem::path& folder) {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

TEST(TextFiles, RoundTripsExactBytes) {
  TempDir dir;
  // The second text needs its length of 16 because of the NUL inside it. Bytes such as 0xFF are
  // not valid UTF-8, so a conversion on the way would alter them.
  const std::string texts[] = {
      std::string("abc"),
      std::string("with\0nul\xFF\xFE bytes", 16),
      std::string("\xEF\xBB\xBFno BOM added\r\n"),
      std::string("\xC3\xA9t\xC3\xA9 \xE2\x80\xA2"),
      std::string(200000, '\xFF'),
  };
  // All the texts go to the same name, so each pass after the first also replaces an existing
  // file.
  for (const std::string& t : texts) {
    ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "file.vesk", t, false), 0);
    EXPECT_EQ(readall(dir.path() / "file.vesk"), t);
    EXPECT_EQ(Window1Store::getFileContent(dir.path(), "file.vesk"), t);
  }
  EXPECT_EQ(countentries(dir.path()), 1) << "no temporary file is left behind";
}

TEST(TextFiles, ShorterTextReplacesLongerFile) {
  TempDir dir;
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "f", std::string(1000, 'x'), false), 0);
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "f", "abc", false), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "f"), 3u);
  EXPECT_EQ(Window1Store::getFileContent(dir.path(), "f"), "abc");
}

// A write into a folder that vanished (or was never set) fails: it is never taken for done.
TEST(TextFiles, AbsentFolderFailsTheWriteAndReadsEmpty) {
  TempDir dir;
  const auto missing = dir.path() / "nope";
  EXPECT_EQ(Window1Store::writeFileContent(missing, "f", "abc", false), -50);
  // Read straight after the failed call, before another write can change it.
  EXPECT_EQ(Window1Store::lastwriteerror(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(Window1Store::getFileContent(missing, "f"), "");
  // An empty folder path must fail too, not fall back to the current directory.
  EXPECT_EQ(Window1Store::writeFileContent({}, "f", "abc", false), -50);
  EXPECT_EQ(Window1Store::getFileContent({}, "f"), "");
  EXPECT_FALSE(Window1Store::syncfolder(missing));
  EXPECT_EQ(Window1Store::lastwriteerror(), ENOENT);
  EXPECT_TRUE(Window1Store::syncfolder(dir.path()));
}

// The content alone cannot tell an empty file from an absent one; a caller that cares has to check
// for existence.
TEST(TextFiles, EmptyAndAbsentFilesReadAlike) {
  TempDir dir;
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "empty", "", false), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty"));
  EXPECT_EQ(Window1Store::getFileContent(dir.path(), "empty"), "");
  EXPECT_EQ(Window1Store::getFileContent(dir.path(), "absent"), "");
}

TEST(TextFiles, NamesThatWouldLeaveTheFolderAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  // Bait in the parent folder: if "../secret" were followed, the read below would return "s"
  // instead of nothing.
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "secret", "s", false), 0);
  for (const std::string& bad : {std::string("../x"), std::string(".."), std::string("."),
                                 std::string("a/b"), std::string("a\\b"), std::string(".hidden"),
                                 std::string("a\0b", 3), std::string()}) {
    EXPECT_EQ(Window1Store::writeFileContent(dir.path() / "sub", bad, "x", false), -50) << bad;
    EXPECT_EQ(Window1Store::getFileContent(dir.path() / "sub", bad == "../x" ? "../secret" : bad), "");
  }
  EXPECT_EQ(countentries(dir.path() / "sub"), 0);
  // Only "sub" and "secret": the write to "../x" did not land in the parent.
  EXPECT_EQ(countentries(dir.path()), 2);
}

TEST(TextFiles, LockFlagMakesTheFileReadOnly) {
  TempDir dir;
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "f", "abc", true), 0);
  struct stat st{};
  ASSERT_EQ(stat((dir.path() / "f").c_str(), &st), 0);
  // No write bit is left for owner, group or others. The mode is checked because a trial write
  // would succeed anyway when run as root.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(Window1Store::getFileContent(dir.path(), "f"), "abc");
}

TEST(TextFiles, ADirectoryInTheWayGivesMinus50) {
  TempDir dir;
  // The inner folder makes "f" a non-empty directory, which must survive the refused write.
  std::filesystem::create_directories(dir.path() / "f" / "inner");
  EXPECT_EQ(Window1Store::writeFileContent(dir.path(), "f", "abc", false), -50);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "f" / "inner"));
  EXPECT_EQ(countentries(dir.path()), 1);
}

// A write that fails half-way (file size limit) keeps the old file whole.
TEST(TextFiles, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string old = "old content that must survive";
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "f", old, false), 0);
  // The size limit holds for a whole process, so it is set in a child and the other tests keep
  // writing freely.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills the process at the limit; ignored, it lets the write fail with
    // an error that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {8, 8};
    setrlimit(RLIMIT_FSIZE, &lim);
    int64_t rc = Window1Store::writeFileContent(dir.path(), "f", std::string(5000, 'n'), false);
    // Leaves without going back into the test runner, and carries the verdict to the parent as the
    // exit code.
    _exit(rc == -50 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code means something only if the child was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write reports -50";
  EXPECT_EQ(Window1Store::getFileContent(dir.path(), "f"), old);
  EXPECT_EQ(countentries(dir.path()), 1);
}

}  // namespace
