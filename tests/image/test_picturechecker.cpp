// The client's side of the picture program: one run per picture, its copy in a private folder,
// and a program that faults, hangs or refuses gives no picture while the caller goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "FileFolderTest.h"
#include "VeskImageFixtures.h"
#include "VeskPictures.h"

namespace {

class PictureChecker : public FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    fdir = dir_;
    fbase = fdir / "run";
    std::filesystem::create_directory(fbase);
  }
  std::filesystem::path put(const std::string& name, const QByteArray& bytes) {
    Put(name, bytes.toStdString());
    return P(name);
  }
  static std::string readfile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A stand-in for the program: a script of the given body.
  std::string standin(const std::string& name, const std::string& body) {
    const std::filesystem::path path = fdir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::vector<std::filesystem::path> folders() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(fbase)) found.push_back(entry.path());
    return found;
  }
  std::filesystem::path fdir, fbase;
};

TEST_F(PictureChecker, EachPictureRunsOnceAndItsCopyLivesInAPrivateFolderWhileTheCheckerDoes) {
  const QByteArray original = vesktestimage::encoded(vesktestimage::drawing(1200, 900), "jpeg");
  const std::filesystem::path picture = put("000000042.JPEG", original);
  std::filesystem::path folder;
  {
    VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), VESK_IMAGE_PROGRAM, fbase);
    // Callers at the same time share one run.
    std::vector<VeskPictureChecker::Checked> answers(6);
    std::vector<std::thread> callers;
    for (auto& answer : answers) callers.emplace_back([&] { answer = checker.check(picture, 400, 300); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(checker.runs(), 1);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer.shown);
      EXPECT_EQ(answer.copy, answers[0].copy);
      EXPECT_EQ(answer.mimetype, "image/jpeg");
    }
    const std::string copy = readfile(answers[0].copy);
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray(copy.data(), static_cast<qsizetype>(copy.size()))));
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_EQ(readfile(picture), original.toStdString());

    // The copies' folder: one of the client's work folders, the user's alone.
    ASSERT_EQ(folders().size(), 1u);
    folder = folders()[0];
    EXPECT_TRUE(VeskIsWorkFolderName(folder.filename().string())) << folder;
    EXPECT_EQ(answers[0].copy.parent_path(), folder);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another box is another run; the same again is none.
    EXPECT_TRUE(checker.check(picture, 800, 600).shown);
    EXPECT_TRUE(checker.check(picture, 400, 300).shown);
    EXPECT_EQ(checker.runs(), 2);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(PictureChecker, ARefusedPictureOrAnotherFileIsNotShownAndLeavesNothing) {
  VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), VESK_IMAGE_PROGRAM, fbase);
  const std::filesystem::path gif = put("000000007.JPEG", vesktestimage::gif());
  EXPECT_FALSE(checker.check(gif, 400, 300).shown);
  EXPECT_EQ(checker.runs(), 1);
  for (const auto& folder : folders()) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
  EXPECT_EQ(readfile(gif), vesktestimage::gif().toStdString());

  // Only an attachment's file, of a picture type, is ever handed to the program.
  const QByteArray png = vesktestimage::encoded(vesktestimage::drawing(8, 8), "png");
  for (const char* name : {"photo.PNG", "000000008.GIF", "000000009.PNG.txt", "12.PNG"}) {
    EXPECT_FALSE(checker.check(put(name, png), 400, 300).shown) << name;
  }
  EXPECT_FALSE(checker.check(fdir / "000000010.PNG", 400, 300).shown);  // absent
  EXPECT_FALSE(checker.check(put("000000011.PNG", png), 0, 300).shown);
  EXPECT_EQ(checker.runs(), 1);
}

TEST_F(PictureChecker, AProgramThatFaultsHangsOrCannotRunGivesNoPictureAndTheCallerGoesOn) {
  const QByteArray png = vesktestimage::encoded(vesktestimage::drawing(8, 8), "png");
  const std::string original = png.toStdString();
  const std::filesystem::path picture = put("000000003.PNG", png);
  struct Case {
    const char* what;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"a fault", standin("fault", "kill -SEGV $$")},
      {"the end of its processor time", standin("spin", "ulimit -t 1; while :; do :; done")},
      // The program itself, ended by the kernel for a socket it asked for behind its wall, after
      // it made its copy's file.
      {"the kernel's end of a forbidden call",
       standin("walled", std::string("VESK_IMAGE_TRY=socket exec '") + VESK_IMAGE_HOOKS + "' \"$@\"")},
  };
  for (const Case& c : cases) {
    VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), c.program, fbase);
    EXPECT_FALSE(checker.check(picture, 400, 300).shown) << c.what;
    EXPECT_EQ(readfile(picture), original) << c.what;
    for (const auto& folder : folders()) EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.what;
  }
  {
    // One that never ends is ended by the time-out.
    VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), standin("sleep", "exec sleep 600"), fbase);
    checker.ftimeout = std::chrono::milliseconds(300);
    EXPECT_FALSE(checker.check(picture, 400, 300).shown);
  }
  {
    // One that says it succeeded without writing its copy shows nothing either.
    VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), standin("liar", "exit 0"), fbase);
    EXPECT_FALSE(checker.check(picture, 400, 300).shown);
  }
  VeskPictureChecker absent(std::make_shared<VeskPosixProcessRunner>(), (fdir / "absent").string(), fbase);
  EXPECT_FALSE(absent.check(picture, 400, 300).shown);
  // And the real one, after all that, still shows it.
  VeskPictureChecker checker(std::make_shared<VeskPosixProcessRunner>(), VESK_IMAGE_PROGRAM, fbase);
  EXPECT_TRUE(checker.check(picture, 400, 300).shown);
}

}  // namespace
