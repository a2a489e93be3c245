// The client's private folders: its data folders are the user's alone, its work folders live in
// the user's runtime folder and what a crash left of them is removed at the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "EnvVar.h"
#include "FakeWindow.h"

namespace {

// Uses lstat, so a link answers with its own mode and not its target's. The mask drops the file
// type bits but keeps setuid, setgid and sticky, so the comparisons cover those too. A path that
// can't be read gives 0, which equals no mode expected here.
mode_t modeof(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every file and folder under root with its mode.
std::map<std::string, mode_t> modesunder(const std::filesystem::path& root) {
  std::map<std::string, mode_t> modes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    modes[entry.path().lexically_relative(root).string()] = modeof(entry.path());
  }
  return modes;
}

TEST(PrivateFolders, TheStoreMakesItsFoldersAndFilesForTheUserAlone) {
  TempDir dir;
  // With this mask a plain mkdir gives 0755 and a plain new file 0644, so 0700 and 0600 can only
  // come from the store itself. The mask belongs to the whole process and is put back before the
  // checks.
  const mode_t old = umask(022);
  FakeWindow w;
  w.setupfolders(dir.path());
  w.addconversationentryifneeded("Dr Roux");
  w.addunread("Dr Roux");
  w.SavePreferences();
  umask(old);

  const auto modes = modesunder(dir.path() / "Vesk");
  ASSERT_EQ(modes.size(), 5u);  // Vesk.pref, TmpAck, Conversations, its one folder, the mark file
  ASSERT_TRUE(modes.count("Vesk.pref"));
  EXPECT_EQ(modeof(dir.path() / "Vesk"), 0700u);
  for (const auto& [name, mode] : modes) {
    const bool folder = std::filesystem::is_directory(dir.path() / "Vesk" / name);
    EXPECT_EQ(mode, folder ? 0700u : 0600u) << name;
  }
}

TEST(PrivateFolders, NarrowingTakesGroupAndOthersAwayAndFollowsNoLink) {
  TempDir dir;
  TempDir outside;
  const auto vesk = dir.path() / "Vesk";
  std::filesystem::create_directories(vesk / "Conversations" / "Dr Roux");
  std::ofstream(vesk / "Vesk.pref") << "p";
  std::ofstream(vesk / "Conversations" / "Dr Roux" / "000000001.vesk") << "r";
  std::ofstream(vesk / "Conversations" / "Dr Roux" / "000000002.vesk") << "r";
  std::ofstream(outside.path() / "elsewhere") << "x";
  // A chmod through this link would turn the outside file's 0644 into 0600, which the last check
  // would see.
  std::filesystem::create_symlink(outside.path() / "elsewhere", vesk / "Conversations" / "lien");
  struct Case {
    std::string name;
    // What is left is before & 0700: 0750 gives 0700, 0666 gives 0600, and 0400 stays 0400 because
    // no owner bit is added.
    mode_t before, after;
  };
  const Case cases[] = {
      {"", 0755, 0700},
      {"Conversations", 0777, 0700},
      {"Conversations/Dr Roux", 0750, 0700},
      {"Vesk.pref", 0644, 0600},
      {"Conversations/Dr Roux/000000001.vesk", 0666, 0600},
      {"Conversations/Dr Roux/000000002.vesk", 0400, 0400},  // a locked file stays locked
  };
  for (const Case& c : cases) chmod((vesk / c.name).c_str(), c.before);
  chmod((outside.path() / "elsewhere").c_str(), 0644);

  VeskNarrowModes(vesk);
  for (const Case& c : cases) EXPECT_EQ(modeof(vesk / c.name), c.after) << c.name;
  EXPECT_EQ(modeof(outside.path() / "elsewhere"), 0644u) << "a link was followed";
}

TEST(PrivateFolders, WorkFoldersLiveInTheRuntimeFolderWhenThereIsOne) {
  TempDir runtime;
  TempDir tmp;
  chmod(runtime.path().c_str(), 0700);
  struct Case {
    // No value means the variable is unset; that, an empty value, a relative path and a folder
    // that doesn't exist each fall back to TMPDIR.
    std::optional<std::string> runtime;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {runtime.path().string(), runtime.path()},
      {std::nullopt, tmp.path()},
      {"", tmp.path()},
      {"relatif/run", tmp.path()},
      {(runtime.path() / "absent").string(), tmp.path()},
  };
  EnvVar t("TMPDIR", tmp.path().string());
  for (const Case& c : cases) {
    EnvVar r("XDG_RUNTIME_DIR", c.runtime);
    std::filesystem::path made;
    {
      // The store's folder for the AES program, made on first use.
      FakeWindow w;
      // No program is there to run; the call serves only to have the work folder made, so its
      // result is dropped.
      w.ftolvenarexefilepath = "/nonexistent/";
      w.aesutil("x", "P", 0);
      made = w.ftempfolder;
      ASSERT_FALSE(made.empty()) << c.runtime.value_or("(unset)");
      EXPECT_EQ(made.parent_path(), c.expected) << c.runtime.value_or("(unset)");
      EXPECT_TRUE(VeskIsWorkFolderName(made.filename().string())) << made;
      EXPECT_EQ(modeof(made), 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(made)) << "left behind: " << made;
  }
}

// After vesk- and an optional sons- or historique- come exactly six letters or digits. The
// refusals are near misses: five or seven characters, a dash or dot among them, another middle
// part, a capital V.
TEST(PrivateFolders, WorkFolderNames) {
  for (const char* name : {"vesk-AbC123", "vesk-sons-000000", "vesk-historique-zZ9yY8"}) {
    EXPECT_TRUE(VeskIsWorkFolderName(name)) << name;
  }
  for (const char* name : {"vesk-", "vesk-AbC12", "vesk-AbC1234", "vesk-Ab-123", "vesk-e2e-AbC123", "vesktest-AbC123",
                           "vesk-sign-AbC123", "Vesk-AbC123", "vesk-sons-AbC12", "xvesk-AbC123", "vesk-AbC12."}) {
    EXPECT_FALSE(VeskIsWorkFolderName(name)) << name;
  }
}

// A client in another process: it makes its work folder, tells its name and waits.
struct OtherClient {
  // -1 means no child to end. The test in kill() matters, as ::kill(-1, SIGKILL) would signal
  // every process the user may signal.
  pid_t pid = -1;
  std::filesystem::path folder;

  // Returns once the child's folder exists, because the read waits for the newline the child sends
  // after making it. If the pipe or the fork fails, or the child dies first, folder stays empty.
  explicit OtherClient(const std::filesystem::path& base) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      VeskWorkFolder mine("", base);
      const std::string name = mine.path().string() + "\n";
      if (write(fds[1], name.data(), name.size()) < 0) _exit(1);
      // The child must not leave this block: it would go on running the tests a second time, and
      // mine would remove its folder.
      for (;;) pause();
    }
    // Without this close the parent would hold a write end itself, and the read below would never
    // see the end of the pipe if the child died.
    close(fds[1]);
    std::string name;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') name += c;
    close(fds[0]);
    folder = name;
  }
  // As a crash or kill -9 ends it: nothing of it runs to remove its folder.
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Waits until the process is gone, so that the next removal can't find it still running;
    // clearing pid then keeps the destructor from signalling a reused number.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherClient() { kill(); }
};

TEST(PrivateFolders, LeftoversOfEarlierRunsGoButNotThoseOfARunningClientNorOthers) {
  TempDir base;
  TempDir outside;
  const auto& b = base.path();
  auto folderwith = [](const std::filesystem::path& folder, const std::string& file) {
    std::filesystem::create_directories((folder / file).parent_path());
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
    // the c of chiffr is one.
    std::ofstream(folder / file) << "<DA>texte d\xC3\xA9" "chiffr\xC3\xA9</DA>";
  };
  // What earlier runs left.
  folderwith(b / "vesk-AbC123", "aes-Xy12Zq/tempvesk2.xml");
  folderwith(b / "vesk-sons-Qw12er", "envoi.wav");
  folderwith(b / "vesk-historique-Zx98ty", "pageA1b2C3.html");
  std::filesystem::create_directory(b / "vesk-Empty1");
  // Not the client's, or not folders of this user's own making.
  folderwith(b / "vesk-e2e-abcd1234", "keep");
  folderwith(b / "vesktest-AbC123", "keep");
  folderwith(b / "vesk-sign-AbC123", "keep");
  // This file and the link below have names that fit, so only their kind can spare them.
  std::ofstream(b / "vesk-File12") << "keep";
  folderwith(outside.path(), "keep");
  std::filesystem::create_directory_symlink(outside.path(), b / "vesk-Link12");
  // Only root can give a folder to another user, so this case is skipped for others.
  const bool root = geteuid() == 0;
  if (root) {
    folderwith(b / "vesk-Other1", "keep");
    ASSERT_EQ(chown((b / "vesk-Other1").c_str(), 65534, 65534), 0);
  }

  // Two running clients: one in this process, one in another.
  VeskWorkFolder running("", b);
  ASSERT_FALSE(running.path().empty());
  folderwith(running.path(), "aes-Live12/tempvesk.xml");
  OtherClient other(b);
  ASSERT_TRUE(VeskIsWorkFolderName(other.folder.filename().string())) << other.folder;

  // The four are vesk-AbC123, vesk-sons-Qw12er, vesk-historique-Zx98ty and vesk-Empty1; the first
  // holds a subfolder, so removal has to go down into it.
  EXPECT_EQ(VeskRemoveLeftoverWorkFolders(b), 4);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(b)) left.insert(entry.path().filename().string());
  std::set<std::string> expected = {"vesk-e2e-abcd1234",
                                    "vesktest-AbC123",
                                    "vesk-sign-AbC123",
                                    "vesk-File12",
                                    "vesk-Link12",
                                    running.path().filename().string(),
                                    other.folder.filename().string()};
  if (root) expected.insert("vesk-Other1");
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(std::filesystem::exists(running.path() / "aes-Live12" / "tempvesk.xml"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "keep"));

  // Killed, the other client leaves its folder; the next start removes it.
  other.kill();
  ASSERT_TRUE(std::filesystem::is_directory(other.folder));
  EXPECT_EQ(VeskRemoveLeftoverWorkFolders(b), 1);
  EXPECT_FALSE(std::filesystem::exists(other.folder));
  EXPECT_TRUE(std::filesystem::exists(running.path()));
}

TEST(PrivateFolders, AWorkFolderGoesWithItsOwner) {
  TempDir base;
  std::filesystem::path made;
  {
    VeskWorkFolder folder("sons-", base.path());
    made = folder.path();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.parent_path(), base.path());
    EXPECT_EQ(made.filename().string().rfind("vesk-sons-", 0), 0u);
    EXPECT_EQ(modeof(made), 0700u);
    std::ofstream(made / "envoi.wav") << "RIFF";
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  // A base that doesn't exist is told by an empty path, not by an exception.
  VeskWorkFolder none("", base.path() / "absent");
  EXPECT_TRUE(none.path().empty());
}

}  // namespace
