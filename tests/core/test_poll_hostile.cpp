// Hostile message blocks in a poll reply: nothing is written outside the conversations, nothing
// already stored is lost, the good message among them is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "StoreText.h"
#include "threadcheck.h"
#include "threadveskconnexion.h"

namespace {

const std::string kHuge(10 * 1024 * 1024, '9');

struct Block {
  std::string mid = "2001";
  std::string tx = "0";
  std::string g;
  std::string f = "bob";
  std::string d = "alice";
  std::string at = "2026-01-01 10:00:00";
  // The clear text enciphered into DA at poll time ("": no DA, no program run); "raw" DA
  // instead when rawda is set.
  std::string clear;
  bool rawda = false;
  std::string da;
};

std::string picture(const std::string& type, const std::string& name, const std::string& bytes) {
  return "<PJ><T>" + type + "</T><F>" + vesktext::base64encode(name) + "</F><DB>" + vesktext::base64encode(bytes) +
         "</DB></PJ>";
}

std::set<std::filesystem::path> everything(const std::filesystem::path& root) {
  std::set<std::filesystem::path> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    out.insert(it->path());
  }
  return out;
}

class HostileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    polling("alice");
    w.foldconnected = true;
  }

  void queue(const Block& b) {
    std::string raw = "<MID>" + b.mid + "</MID><TX>" + b.tx + "</TX><G>" + b.g + "</G><F>" + b.f + "</F><D>" + b.d +
                      "</D><AT>" + b.at + "</AT>";
    nlohmann::json cmd = {{"cmd", "queue"}, {"to", "alice"}, {"from", b.f}, {"tx", b.tx}};
    if (b.rawda) {
      raw += "<DA>" + b.da + "</DA>";
    } else if (!b.clear.empty()) {
      raw += "{DA}";
      cmd["rawclear"] = b.clear;
    }
    cmd["raw"] = raw;
    const auto answer = service.command(cmd);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump().substr(0, 200);
  }

  // A conversation stored earlier, open; the blocks, then the good message, in one reply taken
  // in; then the checks.
  void takein(std::vector<Block> blocks) {
    const auto bob = w.fconversationfolder / "bob";
    std::filesystem::create_directories(bob);
    const std::string earlier = "<ID>1500</ID><SR>0</SR><F>bob</F><G></G><D>alice</D><DA>YQ==</DA><AT></AT>";
    Window1Store::writeFileContent(bob, "000001500.vesk", earlier, false);
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    ASSERT_TRUE(w.selectname("bob"));
    w.clickconversation("bob");

    Block good;
    good.mid = "1600";
    good.clear = "<DA>" + vesktext::base64encode("le bon") + "</DA>";
    blocks.push_back(good);
    for (const Block& b : blocks) queue(b);

    const auto before = everything(root.path());
    // The service takes its time to build so large a reply before its first byte, the more so on
    // a busy machine.
    w.fthreadcheck->ftimeout = std::chrono::seconds(120);
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }, std::chrono::seconds(240)));
    ASSERT_NE(w.fthreadcheck->fcheckresult.find("<MID>1600</MID>"), std::string::npos);
    w.vie();
    ASSERT_EQ(w.fthreadcheck->fchecketape.load(), 100);

    // What is new lies in a conversation folder (one level) or the queue, or is the preference file.
    const std::regex recordname(R"(\d{9,}\.vesk|\d{9,}\.(jpeg|png)|nbunread\.xml|nom\.txt)", std::regex::icase);
    const std::regex asidename(R"(sansid-[0-9a-f]{16}\.xml)");
    for (const auto& path : everything(root.path())) {
      if (before.count(path)) continue;
      EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
      // The program bridge's private work folders stay, empty.
      if (!path.lexically_relative(w.ftempfolder).empty() && *path.lexically_relative(w.ftempfolder).begin() != "..") {
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
        continue;
      }
      // A message that has no id to be stored under is kept aside, in a file named after it.
      if (path == w.asidefolder() || path.parent_path() == w.asidefolder()) {
        EXPECT_TRUE(path == w.asidefolder() || std::regex_match(path.filename().string(), asidename)) << path;
        continue;
      }
      const auto relative = path.lexically_relative(w.fconversationfolder);
      const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
      if (path == w.fveskfolder / "Vesk.pref" || path.parent_path() == w.fackfolder || path == documents / "vesk2.log") {
        continue;
      }
      ASSERT_FALSE(parts.empty()) << path;
      EXPECT_NE(parts[0], "..") << path;
      // A folder that keeps a conversation under the store's mapping, or a file in one.
      EXPECT_TRUE(w.conversationnameoffolder(w.fconversationfolder / parts[0]).has_value()) << path;
      EXPECT_LE(parts.size(), 2u) << path;
      if (parts.size() == 2) {
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_TRUE(std::regex_match(parts[1].string(), recordname)) << path;
      }
    }
    // What the user is told of them (a message kept aside) takes one short line of the log each.
    std::istringstream log(Window1Store::getFileContent(documents, "vesk2.log"));
    for (std::string line; std::getline(log, line);) {
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line.substr(0, 200);
      EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
    }
    EXPECT_FALSE(std::filesystem::exists(documents / "evil"));
    EXPECT_FALSE(std::filesystem::exists(documents / "Vesk" / "evil"));
    EXPECT_FALSE(std::filesystem::exists(w.fveskfolder / "out"));

    // Nothing lost: the earlier record is whole, the good message stored and shown.
    EXPECT_EQ(Window1Store::getFileContent(bob, "000001500.vesk"), earlier);
    const std::string stored = Window1Store::getFileContent(bob, "000001600.vesk");
    EXPECT_NE(stored.find("<DA>" + vesktext::base64encode("le bon") + "</DA>"), std::string::npos) << stored.substr(0, 200);
    bool shown = false;
    for (const auto& r : w.fhistory) shown = shown || r.rfind("<ID>1600</ID>", 0) == 0;
    EXPECT_TRUE(shown);
    // Every record written is named after a decimal id.
    for (const auto& e : std::filesystem::recursive_directory_iterator(w.fconversationfolder)) {
      if (e.path().extension() != ".vesk") continue;
      std::string id;
      Window1Store::ExtractXMLBlock(Window1Store::getFileContent(e.path().parent_path(), e.path().filename().string()), "ID",
                                    1, id);
      EXPECT_TRUE(vesktext::isdecimalid(id)) << e.path();
    }
  }
};

TEST_F(HostileTest, NamesIdsPathsAndMarkup) {
  std::vector<Block> blocks;
  auto add = [&](auto change) {
    Block b;
    change(b);
    blocks.push_back(b);
  };
  for (const std::string& mid : std::vector<std::string>{"../../x", "1/2", "-5", "1e3", "<b>7</b>", "99999999999999999999", " 12", ""}) {
    add([&](Block& b) { b.mid = mid; });
  }
  const std::vector<std::string> names = {"..",  ".",       "../../evil", "a/b", ".cache", "a\\b", "x\n../y",
                                          "<script>alert(1)</script>", std::string(300, 'n')};
  int next = 3000;
  for (const std::string& n : names) {
    add([&](Block& b) { b.mid = std::to_string(++next); b.g = n; });
    add([&](Block& b) { b.mid = std::to_string(++next); b.f = n; });
    add([&](Block& b) { b.mid = std::to_string(++next); b.tx = "1"; b.f = "alice"; b.d = n; });
  }
  add([&](Block& b) { b.mid = std::to_string(++next); b.tx = "<b>"; b.d = "../../out"; });
  add([&](Block& b) { b.mid = std::to_string(++next); b.at = "<script>x</script>"; });
  add([&](Block& b) { b.mid = std::to_string(++next); b.rawda = true; b.da = "<IV>00</IV><AE>@@@</AE>"; });
  add([&](Block& b) { b.mid = std::to_string(++next); b.clear = "<DA><b>html</b></DA>" + picture("../../x", "../../evil.jpg", "ab"); });
  add([&](Block& b) { b.mid = std::to_string(++next); b.clear = "<DA>cA==</DA>" + picture("JPEG/../../x", "x.jpg", "ab"); });
  add([&](Block& b) { b.mid = std::to_string(++next); b.clear = "<DA>cA==</DA>" + picture("PNG", "../../evil.png", "\x89PNG"); });
  takein(blocks);
}

// One value of 10 MB in each kind of field, each in a poll of its own: an id, a name (sender,
// group and destination go through the same folder check), a stored value, a message text and a
// picture.
struct HugeField {
  const char* name;
  void (*set)(Block&);
};

const HugeField kHugeFields[] = {
    {"Id", [](Block& b) { b.mid = kHuge; }},
    {"Group", [](Block& b) { b.g = kHuge; }},
    {"Date", [](Block& b) { b.at = "<script>x</script>" + kHuge; }},
    {"Text", [](Block& b) { b.clear = "<DA>" + kHuge + "</DA>"; }},
    {"Picture", [](Block& b) { b.clear = "<DA>cA==</DA><PJ><T>JPEG</T><F></F><DB>" + kHuge + "!</DB></PJ>"; }},
};

void PrintTo(const HugeField& f, std::ostream* os) { *os << f.name; }

class HostileHugeTest : public HostileTest, public ::testing::WithParamInterface<HugeField> {};

TEST_P(HostileHugeTest, TenMegabyteValue) {
  Block b;
  b.mid = "4001";
  GetParam().set(b);
  takein({b});
}

INSTANTIATE_TEST_SUITE_P(HostileTest, HostileHugeTest, ::testing::ValuesIn(kHugeFields),
                         [](const ::testing::TestParamInfo<HugeField>& info) { return std::string(info.param.name); });

}  // namespace
