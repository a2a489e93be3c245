// The store replaces files by the library's one rule.
#include <sys/stat.h>

#include "FakeWindow.h"
#include "StoreFixture.h"

namespace {

mode_t modeof(const std::filesystem::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StoreFiles, ReplacedFilesKeepTheirPermissionsAndNewOnesArePrivate) {
  TempDir dir;
  struct MaskGuard {
    mode_t old = umask(0);
    ~MaskGuard() { umask(old); }
  } mask;
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "new.vesk", "a", false), 0);
  EXPECT_EQ(modeof(dir.path() / "new.vesk"), 0600u);
  for (mode_t mode : {0600, 0640, 0644}) {
    ASSERT_EQ(chmod((dir.path() / "new.vesk").c_str(), mode), 0);
    ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "new.vesk", "replaced", false), 0);
    EXPECT_EQ(modeof(dir.path() / "new.vesk"), mode) << std::oct << mode;
    EXPECT_EQ(readfile(dir.path() / "new.vesk"), "replaced");
  }
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "locked", "x", true), 0);
  EXPECT_EQ(modeof(dir.path() / "locked"), 0400u);
  // Throw-away files follow the same rule.
  ASSERT_EQ(Window1Store::writeFileContent(dir.path(), "scratch", "y", false, false), 0);
  EXPECT_EQ(modeof(dir.path() / "scratch"), 0600u);
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"locked", "new.vesk", "scratch"}));
}

TEST(StoreFiles, AFolderOrAFifoIsNeverReplaced) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Window1Store::writeFileContent(dir.path(), "folder", "x", false), -50);
  EXPECT_EQ(Window1Store::writeFileContent(dir.path(), "fifo", "x", false), -50);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "fifo"));
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"fifo", "folder"}));
}

}  // namespace
