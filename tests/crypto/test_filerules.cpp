// Every writer of the library replaces its output by one rule, and a run
// that is killed leaves no clear text behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "Tol2Aes.h"
#include "TolFiles.h"
#include "TolStatus.h"
#include "TypV2AES.h"
#include "TypV2InstanceCreator.h"

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

class FileRules : public FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    ASSERT_EQ(cipher_.InitCreate(&factory_), TOL_OK);
  }
  void TearDown() override {
    cipher_.Kill();
    FileFolderTest::TearDown();
  }
  // Permission bits without the file type. An absent file gives 0, which matches none of the modes
  // expected here.
  mode_t Mode(const std::string& name) const {
    struct stat st {};
    return stat(P(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // Declared before the cipher, which is given its address, so that it is destroyed after it.
  TypV2InstanceCreatorCryptoserveurUnix factory_;
  TypV2AESInstallKeys cipher_;
};

// Runs call in a child whose files may not grow past limit bytes; a write past
// it kills the child (SIGXFSZ), as any kill in the middle of the output would.
int KilledAtFileSize(const std::function<int()>& call, rlim_t limit) {
  // Empties the stdio buffers before the fork, so that the child holds no copy of pending output
  // that could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // SIGXFSZ dumps core by default, and a core file could hold the clear text.
    struct rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // If the signal were ignored, the write would fail with an error and the child would live on
    // to clean up.
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit size {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    // Ends the child without destructors, exit handlers or the rest of the test run.
    _exit(call() & 0xFF);
  }
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
  // Any normal exit gives 0, whatever its code, so a call that finishes below the limit is not
  // mistaken for a killed one.
  return WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
}

TEST_F(FileRules, KilledWritersOfClearTextLeaveNothing) {
  // Well above the limit of 65536 used below, so the kill falls in the middle of the output. The
  // encrypted inputs are made in the parent, where no limit applies.
  const std::string clear(200000, 'c');
  Put("clear", clear);
  ASSERT_EQ(Tol2AesFile(P("clear").c_str(), P("form").c_str(), kKey.c_str(), nullptr, 0, 0), TOL_OK);
  ASSERT_EQ(cipher_.Chiffrerfichier(P("clear").c_str(), P("chunks").c_str(), kKey.c_str()), TOL_OK);
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"text form, decrypt",
       [&] { return Tol2AesFile(P("form").c_str(), P("out").c_str(), kKey.c_str(), nullptr, 1, 0); }},
      {"text form, recrypt without a new password",
       [&] { return Tol2AesFile(P("form").c_str(), P("out").c_str(), kKey.c_str(), nullptr, 2, 0); }},
      {"file in chunks, decipher",
       [&] { return cipher_.DeChiffrerfichier(P("chunks").c_str(), P("out").c_str(), kKey.c_str()); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KilledAtFileSize(c.call, 65536), SIGXFSZ) << c.what;
    // Just the three inputs may remain: neither "out" nor a temporary file under another name.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"chunks", "clear", "form"})) << c.what;
  }
}

// A replaced output keeps the permissions of the file it replaces; a new
// output is 0600 whatever the process's mask.
TEST_F(FileRules, TextFormOutputKeepsThePermissionsItReplaces) {
  // The mask belongs to the whole process, so the destructor restores it even when an ASSERT
  // leaves the test early. With a mask of 0, the 0600 below must come from the writer itself.
  struct MaskGuard {
    mode_t old = umask(0);
    ~MaskGuard() { umask(old); }
  } mask;
  Put("in", "text");
  ASSERT_EQ(Tol2AesFile(P("in").c_str(), P("form").c_str(), kKey.c_str(), nullptr, 0, 0), TOL_OK);
  EXPECT_EQ(Mode("form"), 0600u);
  for (mode_t mode : {0600, 0640, 0604}) {
    // Direction 0 makes the encrypted form from the text and 1 turns it back, so each needs its
    // own input.
    for (int direction : {0, 1}) {
      Put("out", "earlier");
      ASSERT_EQ(chmod(P("out").c_str(), mode), 0);
      const std::string in = P(direction == 0 ? "in" : "form");
      ASSERT_EQ(Tol2AesFile(in.c_str(), P("out").c_str(), kKey.c_str(), nullptr, direction, 0), TOL_OK);
      EXPECT_EQ(Mode("out"), mode) << std::oct << mode << " mode " << direction;
      // Without this check, a call that never touched the output would pass the permission test
      // too.
      EXPECT_NE(Get("out"), "earlier");
    }
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"form", "in", "out"}));
}

TEST_F(FileRules, ReplaceFileTargets) {
  ASSERT_EQ(mkdir(P("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  Put("old", "old content");
  ASSERT_EQ(chmod(P("old").c_str(), 0640), 0);
  // A folder, a fifo and a path whose parent is absent are refused, and the first two must still
  // be what they were.
  EXPECT_EQ(TolReplaceFile(P("folder"), "x", false), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(TolReplaceFile(P("fifo"), "x", true), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(TolReplaceFile(P("no/such"), "x", true), TOL_ERR_OPEN_FAILED);
  EXPECT_TRUE(std::filesystem::is_directory(P("folder")));
  EXPECT_TRUE(std::filesystem::is_fifo(P("fifo")));

  EXPECT_EQ(TolReplaceFile(P("old"), "new", true), TOL_OK);
  EXPECT_EQ(Get("old"), "new");
  EXPECT_EQ(Mode("old"), 0640u);
  // The content contains a zero byte, so its length has to come from the string and not from a
  // search for the end.
  EXPECT_EQ(TolReplaceFile(P("fresh"), std::string("a\0b", 3), false), TOL_OK);
  EXPECT_EQ(Get("fresh"), std::string("a\0b", 3));
  EXPECT_EQ(Mode("fresh"), 0600u);
  {
    // A mode set before Open takes precedence over the permissions of the file being replaced,
    // here 0600.
    TolReplacingFile locked(P("fresh"), true);
    locked.SetMode(0400);
    ASSERT_EQ(locked.Open(), TOL_OK);
    ASSERT_EQ(locked.Write("locked", 6), TOL_OK);
    ASSERT_EQ(locked.Commit(), TOL_OK);
  }
  EXPECT_EQ(Mode("fresh"), 0400u);
  {
    // Not committed: nothing changes.
    TolReplacingFile dropped(P("old"), false);
    // Leaving the scope without Commit discards what was written; the listing at the end also
    // shows that no temporary file stays.
    ASSERT_EQ(dropped.Open(), TOL_OK);
    ASSERT_EQ(dropped.Write("dropped", 7), TOL_OK);
  }
  EXPECT_EQ(Get("old"), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "folder", "fresh", "old"}));
}

// Writes of every size around the 64 KiB pieces that are gathered or go out
// at once keep their bytes and their order.
TEST_F(FileRules, ReplacingFileKeepsEveryWriteInOrder) {
  constexpr size_t kPiece = size_t{64} << 10;
  // The first byte is still waiting when a full piece follows, so a large write must not overtake
  // it. Other sizes fall one short of a piece, one over it, on several at once and on nothing at
  // all.
  const std::vector<size_t> sizes = {1, kPiece, kPiece - 1, 1, kPiece, kPiece + 1, 0, 100, 3 * kPiece, 7, kPiece - 7};
  std::string want;
  TolReplacingFile out(P("pieces"), false);
  ASSERT_EQ(out.Open(), TOL_OK);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    // The letter depends on the write and moves on every 7 bytes, so lost or swapped pieces show:
    // write 2 has 'e' at byte 14.
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>('a' + (i + j / 7) % 26);
    ASSERT_EQ(out.Write(bytes.data(), bytes.size()), TOL_OK);
    want += bytes;
  }
  ASSERT_EQ(out.Commit(), TOL_OK);
  // A plain truth check keeps about half a megabyte of text out of a failure message.
  EXPECT_TRUE(Get("pieces") == want);
}

TEST_F(FileRules, ReadRegularFileRefusesFoldersAndFifosAtOnce) {
  ASSERT_EQ(mkdir(P("folder").c_str(), 0700), 0);
  // Nothing ever writes to this fifo, so a read that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  Put("file", "abc");
  TolSecureBytes bytes;
  EXPECT_EQ(TolReadRegularFile(P("folder").c_str(), 1000, &bytes), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(TolReadRegularFile(P("fifo").c_str(), 1000, &bytes), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(TolReadRegularFile(P("absent").c_str(), 1000, &bytes), TOL_ERR_OPEN_FAILED);
  // The limit is inclusive: three bytes are too many for 2 and pass with 3.
  EXPECT_EQ(TolReadRegularFile(P("file").c_str(), 2, &bytes), TOL_ERR_TOO_LARGE);
  ASSERT_EQ(TolReadRegularFile(P("file").c_str(), 3, &bytes), TOL_OK);
  // The buffer carries a zero byte after the content, so three bytes read give a size of 4.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("abc\0", 4));
}

}  // namespace
