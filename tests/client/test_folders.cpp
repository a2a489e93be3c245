/*
 * Checks where the program places its folders and which of them it creates. Two tests call free
 * functions whose answers come from the environment, the user-dirs file or the running executable;
 * the other two call setupfolders on a FakeWindow, then read both the returned flags and the paths
 * left in its members. Each test works in a TempDir of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "EnvVar.h"
#include "FakeWindow.h"

namespace {

TEST(Folders, DocumentsFolderFollowsTheUserDirsFile) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(config);
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_CONFIG_HOME", config.string());
  struct Case {
    std::string line;
    std::filesystem::path expected;
  };
  // An absent entry, or one that names the home folder itself with or without a final slash, gives
  // Documents; otherwise $HOME is replaced and the rest kept.
  const Case cases[] = {
      {"", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"", home / "Mes documents"},
      {"XDG_DOCUMENTS_DIR=\"" + (dir.path() / "abs").string() + "\"", dir.path() / "abs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", home / "Documents"},
  };
  for (const Case& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before VeskDocumentsFolder reads it.
    std::ofstream(config / "user-dirs.dirs", std::ios::trunc) << "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                                              << c.line << "\n";
    const auto got = VeskDocumentsFolder();
    EXPECT_EQ(got.lexically_normal(), c.expected.lexically_normal()) << c.line;
    EXPECT_TRUE(std::filesystem::is_directory(got)) << "created when absent";
  }
}

TEST(Folders, ToolsFolderIsBesideTheProgramNotTheWorkingDirectory) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string tools = VeskToolsFolderPath();
  std::filesystem::current_path(old);
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(tools, (exe.parent_path() / "VeskComposants").string() + "/");
}

TEST(Folders, SetupMakesTheStoreFolders) {
  TempDir dir;
  FakeWindow w;
  const auto state = w.setupfolders(dir.path());
  EXPECT_TRUE(state.keyfolder);
  EXPECT_TRUE(state.datafolders);
  EXPECT_EQ(w.fkeyfolder, dir.path() / "TOLVENAR2" / "Clefs2");
  EXPECT_EQ(w.fveskfolder, dir.path() / "Vesk");
  EXPECT_EQ(w.fconversationfolder, dir.path() / "Vesk" / "Conversations");
  EXPECT_EQ(w.fackfolder, dir.path() / "Vesk" / "TmpAck");
  for (const auto& p : {w.fkeyfolder, w.fconversationfolder, w.fackfolder}) {
    EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
  }
}

TEST(Folders, SetupReportsAFolderThatCannotBeMade) {
  TempDir dir;
  // A plain file takes the name Vesk, so no folder can be made there; the key folder lies under
  // TOLVENAR2 and still succeeds.
  std::ofstream(dir.path() / "Vesk") << "a file in the way";
  FakeWindow w;
  const auto state = w.setupfolders(dir.path());
  EXPECT_TRUE(state.keyfolder);
  EXPECT_FALSE(state.datafolders);
}

}  // namespace
