/*
 * Checks the object that opens, reads, writes, measures and deletes a file, and the status it
 * gives for each refusal. The usual order is a name, OpenDF with a mode, the operations, then
 * CloseDF. Mode 0 only reads, mode 1 changes an existing file in place, and mode 2 can also create
 * it. Other tests cover the text handling of names and the abstract base, which provides none of
 * the operations.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FileFolderTest.h"
#include "TolStatus.h"
#include "TypV2FileRef.h"

namespace {

// The base fixture is set up first and torn down last, with the file closed in between. Closing is
// harmless after a test that has already closed it, since CloseDF on a closed file returns TOL_OK.
class FileRefTest : public FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    ASSERT_EQ(file_.InitCreate(), TOL_OK);
  }
  void TearDown() override {
    file_.CloseDF();
    FileFolderTest::TearDown();
  }

  TypV2FileRefUnix file_;
};

TEST_F(FileRefTest, FileNameLimit) {
  EXPECT_EQ(file_.SetFileName(std::string(255, 'a').c_str()), TOL_OK);
  EXPECT_EQ(file_.SetFileName(std::string(256, 'b').c_str()), TOL_ERR_FILE_NAME);
  EXPECT_EQ(file_.SetFileName(nullptr), TOL_ERR_FILE_NAME);
  // Holds the longest name accepted, 255 characters, and its zero byte.
  char out[300];
  file_.GetFullPathFilename(out);
  EXPECT_EQ(std::string(out), std::string(255, 'a')) << "a refused name must leave the path";
}

TEST_F(FileRefTest, OpenModes) {
  ASSERT_EQ(file_.SetFileName(P("absent").c_str()), TOL_OK);
  EXPECT_EQ(file_.OpenDF(0), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(file_.OpenDF(1), TOL_ERR_OPEN_FAILED);
  EXPECT_EQ(file_.IsOpend(), TOL_ERR_NOT_OPEN);
  // A mode outside 0 to 2 has a status of its own, distinct from a file that cannot be opened.
  EXPECT_EQ(file_.OpenDF(3), TOL_ERR_OS_FILE);
  EXPECT_EQ(file_.OpenDF(-1), TOL_ERR_OS_FILE);
  // None of the refused calls may have created the file; only mode 2 does.
  EXPECT_FALSE(Present("absent"));
  EXPECT_EQ(file_.OpenDF(2), TOL_OK);
  EXPECT_EQ(file_.IsOpend(), TOL_OK);
  EXPECT_EQ(file_.CloseDF(), TOL_OK);
  EXPECT_TRUE(Present("absent"));
  EXPECT_EQ(Get("absent"), "");
  EXPECT_EQ(file_.CloseDF(), TOL_OK);
}

TEST_F(FileRefTest, SecondOpenKeepsFirstMode) {
  Put("f", "content");
  ASSERT_EQ(file_.SetFileName(P("f").c_str()), TOL_OK);
  ASSERT_EQ(file_.OpenDF(0), TOL_OK);
  // Opening an open file reports success but leaves the first handle in place. It is still
  // read-only, so the write below fails and the content stays.
  EXPECT_EQ(file_.OpenDF(2), TOL_OK);
  EXPECT_EQ(file_.Write("x", 1), TOL_ERR_SHORT_WRITE);
  file_.CloseDF();
  EXPECT_EQ(Get("f"), "content");
}

TEST_F(FileRefTest, ReadWriteLengthAndTruncate) {
  ASSERT_EQ(file_.SetFileName(P("f").c_str()), TOL_OK);
  ASSERT_EQ(file_.OpenDF(2), TOL_OK);
  ASSERT_EQ(file_.Write("hello world", 11), TOL_OK);
  uint64_t length = 0;
  ASSERT_EQ(file_.GetLength(&length), TOL_OK);
  EXPECT_EQ(length, 11u);
  char buffer[16] = {};
  EXPECT_EQ(file_.Read(buffer, 1), TOL_ERR_SHORT_READ) << "GetLength leaves the position at the end";
  // The position has to be set again after GetLength. Bytes 6 to 10 are "world", and the zeroed
  // buffer supplies the end of the string.
  ASSERT_EQ(file_.SetFilePos(6), TOL_OK);
  ASSERT_EQ(file_.Read(buffer, 5), TOL_OK);
  EXPECT_STREQ(buffer, "world");
  ASSERT_EQ(file_.SetEOF(5), TOL_OK);
  ASSERT_EQ(file_.CloseDF(), TOL_OK);
  EXPECT_EQ(Get("f"), "hello");

  // Mode 1 starts at offset 0 without emptying the file, so one byte turns "hello" into "Jello".
  ASSERT_EQ(file_.OpenDF(1), TOL_OK);
  ASSERT_EQ(file_.Write("J", 1), TOL_OK);
  ASSERT_EQ(file_.CloseDF(), TOL_OK);
  EXPECT_EQ(Get("f"), "Jello");
}

TEST_F(FileRefTest, GetDF) {
  Put("f", std::string("a\0b", 3));
  Put("empty", "");
  unsigned char* buffer = nullptr;
  // Starts at a value other than 0 so that the check below proves that a failed call clears it.
  uint64_t length = 7;
  // With both places missing, the length is the one reported.
  EXPECT_EQ(file_.GetDF(nullptr, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(file_.GetDF(nullptr, &length), TOL_ERR_NO_BUFFER_PLACE);
  EXPECT_EQ(file_.GetDF(&buffer, nullptr), TOL_ERR_NO_LENGTH_PLACE);
  EXPECT_EQ(file_.GetDF(&buffer, &length), TOL_ERR_NOT_OPEN);
  EXPECT_EQ(length, 0u);

  ASSERT_EQ(file_.SetFileName(P("f").c_str()), TOL_OK);
  ASSERT_EQ(file_.OpenDF(0), TOL_OK);
  ASSERT_EQ(file_.GetDF(&buffer, &length), TOL_OK);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("a\0b", 3));
  // GetDF allocates the buffer and the caller releases it with free.
  free(buffer);
  file_.CloseDF();

  ASSERT_EQ(file_.SetFileName(P("empty").c_str()), TOL_OK);
  ASSERT_EQ(file_.OpenDF(0), TOL_OK);
  // An empty file is a success. The call must also set the pointer anew, or the free below would
  // release the first buffer twice.
  ASSERT_EQ(file_.GetDF(&buffer, &length), TOL_OK);
  EXPECT_EQ(length, 0u);
  free(buffer);
}

TEST_F(FileRefTest, ExistsAndDeleteRegularFilesOnly) {
  ASSERT_EQ(file_.SetFileName(P("f").c_str()), TOL_OK);
  EXPECT_EQ(file_.Exists(), TOL_ERR_FILE_ABSENT);
  EXPECT_EQ(file_.Delete(), TOL_OK) << "an absent file is nothing to delete";
  Put("f", "x");
  EXPECT_EQ(file_.Exists(), TOL_OK);
  // Removing a file needs write permission on its folder, not on the file itself.
  chmod(P("f").c_str(), 0400);
  EXPECT_EQ(file_.Delete(), TOL_OK);
  EXPECT_FALSE(Present("f")) << "a read-only file is deleted too";

  ASSERT_EQ(mkdir(P("d").c_str(), 0700), 0);
  // A plain open of a fifo for reading waits for a writer, so OpenDF has to refuse it without
  // blocking.
  ASSERT_EQ(mkfifo(P("p").c_str(), 0600), 0);
  for (const char* name : {"d", "p"}) {
    ASSERT_EQ(file_.SetFileName(P(name).c_str()), TOL_OK);
    EXPECT_EQ(file_.Exists(), TOL_ERR_FILE_ABSENT) << name;
    for (int mode : {0, 1, 2}) EXPECT_EQ(file_.OpenDF(mode), TOL_ERR_OPEN_FAILED) << name << mode;
  }
}

TEST(FileRefNames, FileNameWithoutPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A slash at the very end does not split the path: it stays with the name before it, so "/a/b/"
  // gives "b/" and "/" gives itself.
  const Case cases[] = {{"plain", "plain"}, {"/a/b/", "b/"}, {"/a/b", "b"}, {"/", "/"}, {"", ""}, {"x/", "x/"}};
  for (const auto& c : cases) {
    TypV2FileRefUnix f;
    f.InitCreate();
    f.SetFileName(c.path);
    char out[2048];
    f.GetFileNameWithoutPath(out);
    EXPECT_STREQ(out, c.name) << c.path;
  }
}

TEST(FileRefNames, CleanBadCharsAndSeparators) {
  TypV2FileRefUnix f;
  char out[32];
  f.CleanBadChars("a:b/c?", out);
  EXPECT_STREQ(out, "a_b_c_");
  f.CleanBadChars("\"*<>\\|ok", out);
  EXPECT_STREQ(out, "______ok");
  // The second byte is a marker: just one byte may be written, so callers must not read the result
  // as a string.
  char sep[2] = {'x', 'y'};
  f.GetPathSeperator(sep);
  EXPECT_EQ(sep[0], '/');
  EXPECT_EQ(sep[1], 'y') << "no zero byte after the separator";
  EXPECT_EQ(f.OSToPrivateError(-1), -1);
  EXPECT_EQ(f.OSToPrivateError(0), 0);
}

TEST(FileRefAbstract, EveryDataForkOperationIsNotProvided) {
  TypV2FileRef f;
  uint64_t n = 0;
  unsigned char* b = nullptr;
  const int results[] = {f.InitCreate(), f.Kill(), f.OpenDF(0), f.GetLength(&n), f.SetFilePos(0),
                         f.SetEOF(0), f.Read(&n, 1), f.Write(&n, 1), f.CloseDF(), f.GetDF(&b, &n),
                         f.Exists(), f.Delete(), f.IsOpend(), f.SetFileName("x")};
  for (int r : results) EXPECT_EQ(r, TOL_ERR_NOT_PROVIDED);
  // Unlike the calls above, this one returns no status; it must still leave an empty string
  // instead of the old content.
  char out[8] = "zz";
  f.GetFullPathFilename(out);
  EXPECT_STREQ(out, "");
}

}  // namespace
