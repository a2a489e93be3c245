// The mapping between conversation names and their folders.
#include <mbedtls/sha256.h>

#include <set>

#include "StoreFixture.h"
#include "TolMbedCompat.h"

namespace {

std::string sha256hex(const std::string& text) {
  unsigned char digest[32];
  TolSha256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

struct Mapped {
  std::string name, folder;
};

// Names and the folder names that keep them.
std::vector<Mapped> table() {
  const std::string n255(255, 'n'), n256(256, 'n'), n300(300, 'x');
  return {
      // Safe names keep their own folder name, whatever they look like.
      {"bob", "bob"},
      {"Dr Martin", "Dr Martin"},
      {"\xC3\xA9quipe", "\xC3\xA9quipe"},
      {"a..b", "a..b"},
      {"~x", "~x"},
      {"%41", "%41"},
      {"x.~a", "x.~a"},
      {n255, n255},
      // Any other name gets a folder name beginning with ".".
      {"Cardio/Urgences", ".~Cardio%2FUrgences"},
      {".bob", ".~.bob"},
      {"..", ".~.."},
      {".", ".~."},
      {"a\\b", ".~a%5Cb"},
      {std::string("a\0b", 3), ".~a%00b"},
      {"x\n../y", ".~x%0A..%2Fy"},
      {"/", ".~%2F"},
      {".~", ".~.%7E"},
      // A name that looks like a mapped folder name is itself mapped, to another folder.
      {".~Cardio%2FUrgences", ".~.%7ECardio%252FUrgences"},
      {".~~" + sha256hex("Cardio/Urgences"), ".~.%7E%7E" + sha256hex("Cardio/Urgences")},
      // Too long for one folder name: its digest, the name kept in the folder.
      {n256, ".~~" + sha256hex(n256)},
      {n300, ".~~" + sha256hex(n300)},
      {"/" + std::string(253, 'a'), ".~~" + sha256hex("/" + std::string(253, 'a'))},
      {"/" + std::string(250, 'a'), ".~%2F" + std::string(250, 'a')},
  };
}

TEST(ConversationNames, FolderNames) {
  std::set<std::string> folders;
  for (const Mapped& m : table()) {
    SCOPED_TRACE(m.name.substr(0, 30));
    const std::string folder = Window1Store::conversationfoldername(m.name);
    EXPECT_EQ(folder, m.folder);
    EXPECT_LE(folder.size(), Window1Store::kFolderNameMax);
    // A safe name keeps its own; no other name gets a safe one.
    EXPECT_EQ(folder == m.name, Window1Store::issafename(m.name) && m.name.size() <= 255);
    EXPECT_EQ(folder[0] == '.', folder != m.name);
    EXPECT_TRUE(Window1Store::issafename(folder) || (folder[0] == '.' && folder != "." && folder != ".."));
    EXPECT_EQ(folder.find_first_of(std::string("/\0", 2)), std::string::npos);
    EXPECT_TRUE(folders.insert(folder).second) << "two names, one folder";
  }
  EXPECT_EQ(Window1Store::conversationfoldername(""), "");
}

TEST_F(StoreTest, EveryFolderGivesItsNameBack) {
  for (const Mapped& m : table()) {
    SCOPED_TRACE(m.name.substr(0, 30));
    const std::filesystem::path folder = w.conversationfolder(m.name, true);
    ASSERT_EQ(folder, conversations / m.folder);
    EXPECT_EQ(w.conversationnameoffolder(folder), m.name);
    // Only the folder of a long name keeps a file of its own.
    const bool hashed = m.folder.rfind(".~~", 0) == 0;
    EXPECT_EQ(tree(folder), hashed ? std::set<std::string>{"nom.txt"} : std::set<std::string>{});
    if (hashed) {
      EXPECT_EQ(readfile(folder / "nom.txt"), m.name);
    }
    EXPECT_EQ(w.conversationfolder(m.name, false), folder);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(conversations), std::filesystem::directory_iterator()),
            static_cast<std::ptrdiff_t>(table().size()));
}

TEST_F(StoreTest, FoldersThatKeepNoConversation) {
  const std::string n256(256, 'n'), n257(257, 'n');
  // A long name's folder whose file is missing, or holds another name.
  const std::string missing = ".~~" + sha256hex(n256), other = ".~~" + sha256hex(n257);
  std::filesystem::create_directories(conversations / missing);
  std::filesystem::create_directories(conversations / other);
  writefile(conversations / other / "nom.txt", "autre");
  for (const std::string& folder :
       {std::string(".~"), std::string(".~bob"), std::string(".~Cardio%2fUrgences"), std::string(".~a%2"),
        std::string(".~a%"), std::string(".~a%ZZ"), std::string(".~a%41"), std::string(".~~x"), std::string(".~~"),
        std::string(".hidden"), std::string(".~.%7e"), missing, other}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(conversations / folder);
    EXPECT_EQ(w.conversationnameoffolder(conversations / folder), std::nullopt);
  }
  std::filesystem::create_directories(conversations / "bob");
  w.loadlisteconversationsfromfolder();
  ASSERT_EQ(w.fnbconversations, 1);
  EXPECT_EQ(w.fconversations[0].name, "bob");
  // A folder holding another name is never taken, nor its file replaced; a missing file is
  // written when the conversation's folder is asked for.
  EXPECT_EQ(w.conversationfolder(n257, true), std::filesystem::path());
  EXPECT_EQ(readfile(conversations / other / "nom.txt"), "autre");
  EXPECT_EQ(w.conversationfolder(n256, false), std::filesystem::path());
  EXPECT_EQ(w.conversationfolder(n256, true), conversations / missing);
  EXPECT_EQ(readfile(conversations / missing / "nom.txt"), n256);
  EXPECT_EQ(w.conversationnameoffolder(conversations / missing), n256);
}

}  // namespace
