// The main window's handlers without widgets: list clicks and selection, the composer's keys,
// the drop test, closing and menu enabling.
#include <gtest/gtest.h>

#include <fstream>

#include "FakeCore.h"
#include "FakeWindow.h"

namespace {

// Records the conversations opened, in order.
class HandlerCore : public FakeCore {
 public:
  // The workers exist, idle, as after the start-up (the enable rules read them).
  HandlerCore() { createworkers(); }
  std::vector<std::string> opened;
  void clickconversation(const std::string& name) override {
    opened.push_back(name);
    flastconversationname = name;
  }
  void addrow(const std::string& name) {
    listaddrow();
    rows.back() = {"", name, "X"};
  }
};

constexpr char kContacts[] = "      Contacts :";

void writefile(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

TEST(Handlers, CellClickOpensTheClickedConversationButNeverAHeader) {
  HandlerCore core;
  core.addlistheader(kContacts);
  core.addrow("Dr Martin");
  core.addrow("Dr Roux");
  // Conversations whose names begin with a blank, one of them bearing the header's text.
  core.addrow(" drblanc");
  core.addrow(kContacts);

  EXPECT_FALSE(core.listconversations_CellClick(0, 1));
  EXPECT_FALSE(core.listconversations_CellClick(0, 2));
  EXPECT_TRUE(core.opened.empty());

  EXPECT_FALSE(core.listconversations_CellClick(2, 1));
  EXPECT_FALSE(core.listconversations_CellClick(7, 1));
  EXPECT_FALSE(core.listconversations_CellClick(-1, 1));
  EXPECT_EQ(core.opened, std::vector<std::string>{"Dr Roux"});

  core.listconversations_CellClick(3, 1);
  core.listconversations_CellClick(4, 1);
  EXPECT_EQ(core.opened, (std::vector<std::string>{"Dr Roux", " drblanc", kContacts}));
}

TEST(Handlers, ClickAfterTheSelectionOpenedItDoesNotOpenItAgain) {
  HandlerCore core;
  core.addrow("Dr Martin");
  core.addrow("Dr Roux");
  // The press selected the row and the selection change opened it; the release reports the click.
  core.listselectrow(1);
  core.listconversations_Change();
  core.listconversations_CellClick(1, 1);
  EXPECT_EQ(core.opened, std::vector<std::string>{"Dr Roux"});

  // Selected but another conversation shown (the list was rebuilt meanwhile): opened.
  core.flastconversationname = "Dr Martin";
  core.listconversations_CellClick(1, 1);
  EXPECT_EQ(core.opened, (std::vector<std::string>{"Dr Roux", "Dr Roux"}));
}

TEST(Handlers, ClickOnTheDeleteMarkOpensThenAsks) {
  HandlerCore core;
  core.addrow("Dr Martin");
  core.control(VeskControl::searchfield).text = "mar";
  core.listconversations_CellClick(0, 2);
  EXPECT_EQ(core.opened, std::vector<std::string>{"Dr Martin"});
  // A search is shown: the deletion is refused with the message.
  ASSERT_EQ(core.messageboxes.size(), 1u);
  EXPECT_NE(core.messageboxes[0].find("annuler la recherche"), std::string::npos);
}

TEST(Handlers, SelectionChangeOpensTheSelectedConversationOnly) {
  HandlerCore core;
  core.addlistheader("      Conversations :");
  core.addrow("Dr Martin");

  core.listselectrow(0);
  core.listconversations_Change();
  EXPECT_TRUE(core.opened.empty());

  core.listselectrow(1);
  core.listconversations_Change();
  EXPECT_EQ(core.opened, std::vector<std::string>{"Dr Martin"});

  // The list was rebuilt (nothing shown) and the same row selected again by the keyboard.
  core.listconversations_Change();
  EXPECT_EQ(core.opened, (std::vector<std::string>{"Dr Martin", "Dr Martin"}));
}

TEST(Handlers, DocumentBeginKeepsTheLastUrl) {
  HandlerCore core;
  core.HTMLViewer1_DocumentBegin("file:///tmp/a.html");
  core.HTMLViewer1_DocumentBegin("https://x.invalid/vesk---1");
  EXPECT_EQ(core.flasturldocumentbegin, "https://x.invalid/vesk---1");
}

TEST(Handlers, TypingClearsTheErrorLine) {
  HandlerCore core;
  core.control(VeskControl::errorfield).text = "Destinataire inconnu";
  core.messagetosend_TextChange();
  EXPECT_EQ(core.controltext(VeskControl::errorfield), "");
}

TEST(Handlers, ReturnSendsFromTwoCharactersAndNeverWithAlt) {
  struct Case {
    char32_t key;
    bool alt;
    std::string text;
    bool sends;
  };
  const Case cases[] = {
      {U'\r', false, "ok", true},
      {U'\n', false, "ok", true},
      {U'\r', false, " ", false},
      {U'\r', false, "", false},
      {U'\r', false, "\xC3\xA9", false},  // one character in two bytes
      {U'\r', false, "\xC3\xA9\xC3\xA9", true},
      {U'\r', true, "bonjour", false},
      {U'\n', true, "bonjour", false},
      {U'a', false, "bonjour", false},
      {U'\t', false, "bonjour", false},
  };
  for (const Case& c : cases) {
    HandlerCore core;
    core.control(VeskControl::messagetosend).text = c.text;
    EXPECT_EQ(core.messagetosend_KeyDown(c.key, c.alt), c.sends)
        << "key " << static_cast<uint32_t>(c.key) << " alt " << c.alt << " text '" << c.text << "'";
  }
}

TEST(Handlers, JpegTestTakesFilesEndingInJpgOrJpegInAnyCase) {
  TempDir dir;
  for (const char* name : {"PHOTO.JPG", "photo.jpeg", "Photo.Jpg", "image.png", "scan.jpe", "jpg", "x.jpg.png"}) {
    writefile(dir.path() / name, 3);
  }
  std::filesystem::create_directory(dir.path() / "x.jpg");

  const std::pair<const char*, bool> cases[] = {
      {"PHOTO.JPG", true}, {"photo.jpeg", true},  {"Photo.Jpg", true}, {"image.png", false},
      {"scan.jpe", false}, {"jpg", false},        {"x.jpg.png", false}, {"x.jpg", false},
      {"absent.jpg", false},
  };
  for (const auto& [name, jpeg] : cases) {
    EXPECT_EQ(Window1Core::isjpegfile(dir.path() / name), jpeg) << name;
  }
  EXPECT_FALSE(Window1Core::isjpegfile({}));
}

TEST(Handlers, DropAttachesAJpegAndWhitensTheComposer) {
  TempDir dir;
  writefile(dir.path() / "image.png", 10);
  writefile(dir.path() / "PHOTO.JPG", 10);

  HandlerCore core;
  core.control(VeskControl::messagetosend).colour = 0xCCFFCC;
  core.messagetosend_DropObject(dir.path() / "image.png");
  EXPECT_EQ(core.control(VeskControl::messagetosend).colour, 0xCCFFCCu);
  EXPECT_TRUE(core.fcurrentpjtosend.empty());

  core.messagetosend_DropObject(dir.path() / "PHOTO.JPG");
  EXPECT_EQ(core.control(VeskControl::messagetosend).colour, 0xFFFFFFu);
  EXPECT_EQ(core.fcurrentpjtosend, dir.path() / "PHOTO.JPG");
}

TEST(Handlers, CloseSavesThePreferencesAndAsksToQuit) {
  TempDir dir;
  HandlerCore core;
  core.fveskfolder = dir.path();
  core.flastconversationname = "Dr Roux";
  core.Event_Close();
  EXPECT_EQ(core.quitrequests, 1);

  HandlerCore reader;
  reader.fveskfolder = dir.path();
  reader.LoadPreferences();
  EXPECT_EQ(reader.flastconversationname, "Dr Roux");
}

TEST(Handlers, DeleteItemEnabledWhenAConversationRowIsSelected) {
  HandlerCore core;
  EXPECT_FALSE(core.clearselectedconvenabled());
  core.addlistheader(kContacts);
  core.addrow("Dr Roux");
  core.addrow(" drblanc");
  core.addrow(kContacts);
  EXPECT_FALSE(core.clearselectedconvenabled());
  // The header row: never a conversation to delete.
  core.listselectrow(0);
  EXPECT_FALSE(core.clearselectedconvenabled());
  for (int64_t row : {1, 2, 3}) {
    core.listselectrow(row);
    EXPECT_TRUE(core.clearselectedconvenabled()) << row;
  }
  // The rows are rebuilt: the row where the header stood is a conversation now.
  core.emptylist();
  core.addrow(kContacts);
  core.listselectrow(0);
  EXPECT_TRUE(core.clearselectedconvenabled());
}

}  // namespace
