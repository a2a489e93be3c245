// Conversations whose names are no folder names or begin with a blank, through the whole
// client against the stand-in service: received, marked unread, acknowledged, listed, opened and
// read, answered, marked delivered, remembered and deleted, and nothing made outside the
// conversations folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "threadack.h"
#include "threadcheck.h"
#include "threadsend.h"
#include "threadveskconnexion.h"

namespace {

class NamesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folders();
    w.fthreadveskconnexion->finitetape = 101;
    w.foldconnected = true;
  }

  void pollandtake() {
    w.viecheck();
    ASSERT_TRUE(eventually([&] { return w.fthreadcheck->fchecketape.load() == 10; }));
    w.vie();
    ASSERT_EQ(w.fthreadcheck->fchecketape.load(), 100);
  }

  std::vector<std::string> records(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      const std::string file = e.path().filename().string();
      if (file.ends_with(".vesk")) out.push_back(file);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool listed(const std::string& name) {
    return std::any_of(w.rows.begin(), w.rows.end(), [&](const auto& row) { return row[1] == name; });
  }

  // The unread mark of the first row showing name.
  std::string mark(const std::string& name) {
    const int64_t row = w.getpositioninconversationlist(name);
    return row < 0 ? "(not listed)" : w.rows[row][0];
  }

  // Opens the conversation as a click on its row does.
  void open(const std::string& name) {
    ASSERT_TRUE(w.selectname(name)) << name;
    w.listconversations_Change();
  }

  // Every path under the test's root outside the conversations folder, the acknowledgement
  // queue, the private work folder and the preference file.
  std::set<std::filesystem::path> outside() {
    std::set<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
      const auto& p = e.path();
      auto under = [&](const std::filesystem::path& folder) {
        const auto r = p.lexically_relative(folder);
        return !r.empty() && *r.begin() != "..";
      };
      if (under(w.fconversationfolder) || under(w.fackfolder) || under(w.ftempfolder)) continue;
      if (p == w.fveskfolder / Window1Store::kPrefFileName) continue;
      out.insert(p);
    }
    return out;
  }
};

TEST_F(NamesTest, EveryNameIsStoredListedOpenedAnsweredDeliveredAndDeleted) {
  struct Case {
    std::string name;
    bool group;  // the name is a group's, the sender "bob"; else the sender's
  };
  const std::vector<Case> cases = {
      {"Cardio/Urgences", true},        {".bob", false},       {"..", false},
      {"a\\b", false},                  {std::string(300, 'z'), false},
      {std::string(300, 'g') + "/", true},
      // Looks like the folder name "Cardio/Urgences" maps to.
      {".~Cardio%2FUrgences", false},
      // Names beginning with a blank, one of them the text of a header of search results.
      {" drblanc", false},               {"      Contacts :", false},
      {" Cardio blanc", true},
  };
  const auto before = outside();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 24));
    const std::string user = "user" + std::to_string(++n);
    connect(user);
    const std::string from = c.group ? "bob" : c.name;

    // Another conversation is open when the message comes in.
    ASSERT_FALSE(w.conversationfolder("autre", true).empty());
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    open("autre");
    ASSERT_EQ(w.getcurrentconversation(), "autre");

    // Received once, notified, acknowledged; the service then has nothing more to send.
    w.notifications.clear();
    const auto queued = service.command({{"cmd", "queue"}, {"to", user}, {"from", from},
                                         {"group", c.group ? c.name : ""}, {"text", "bonjour"}});
    ASSERT_TRUE(queued.value("ok", false));
    const std::string mid = queued["mid"];
    pollandtake();
    EXPECT_EQ(w.notifications, std::vector<std::string>{"Réception de 1 message"});
    const std::filesystem::path folder = w.conversationpath(c.name);
    ASSERT_EQ(folder.parent_path(), w.fconversationfolder);
    EXPECT_EQ(records(folder), std::vector<std::string>{Window1Store::getveskfilename(mid)});
    ASSERT_TRUE(eventually([&] { return w.fthreadack->fetape.load() == 10; }));
    w.vie();
    EXPECT_TRUE(service.command({{"cmd", "queued"}, {"to", user}})["mids"].empty());
    pollandtake();
    EXPECT_EQ(records(folder).size(), 1u);
    EXPECT_EQ(w.notifications.size(), 1u);

    // Listed under its exact name and marked unread, also when the list is built from the
    // folders; the other conversation stays open.
    EXPECT_TRUE(listed(c.name));
    EXPECT_EQ(mark(c.name), "\xE2\x80\xA2");
    EXPECT_EQ(w.getcurrentconversation(), "autre");
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    EXPECT_TRUE(listed(c.name));
    EXPECT_EQ(mark(c.name), "\xE2\x80\xA2");

    // Opened, and read.
    open(c.name);
    EXPECT_EQ(w.getcurrentconversation(), c.name);
    EXPECT_EQ(mark(c.name), "");
    EXPECT_EQ(Window1Store::getFileContent(folder, Window1Store::kUnreadFileName), "");
    EXPECT_EQ(w.flastconversationname, c.name);
    ASSERT_EQ(w.fhistory.size(), 1u);
    EXPECT_EQ(w.control(VeskControl::destlabel).text, c.name);
    EXPECT_NE(w.html.find("bonjour"), std::string::npos);

    // Answered: the service gets the exact name as the destination; the sent record is kept.
    w.control(VeskControl::messagetosend).text = "r\xC3\xA9ponse";
    w.clicksendmessage();
    ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
    w.vie();
    const auto sent = service.command({{"cmd", "sent"}})["sent"];
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["dest"], c.name);
    const std::string sid = sent.back()["sid"];
    EXPECT_EQ(records(folder).size(), 2u);
    EXPECT_EQ(w.fhistory.size(), 2u);

    // Marked delivered.
    ASSERT_TRUE(service.command({{"cmd", "deliver"}, {"to", user}, {"mid", sid}, {"by", c.group ? "dave" : c.name},
                                 {"group", c.group ? c.name : ""}})
                    .value("ok", false));
    pollandtake();
    EXPECT_EQ(Window1Store::getFileContent(folder, Window1Store::getveskfilename(sid))
                  .rfind("<AC><A>" + sid + "</A>", 0),
              0u);

    // Remembered as the last conversation.
    w.SavePreferences();
    FakeCore later;
    later.fveskfolder = w.fveskfolder;
    later.LoadPreferences();
    EXPECT_EQ(later.flastconversationname, c.name);

    // Deleted.
    w.alerts.clear();
    w.alertanswer = 1;
    ASSERT_EQ(w.getcurrentconversation(), c.name);
    w.destructionconversationaction("");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_NE(w.alerts[0].text.find("\"" + c.name + "\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(listed(c.name));

    // Nothing anywhere but in the conversations folder, and there only folders that keep a name.
    EXPECT_EQ(outside(), before);
    for (const auto& e : std::filesystem::directory_iterator(w.fconversationfolder)) {
      EXPECT_TRUE(w.conversationnameoffolder(e.path()).has_value()) << e.path();
    }
  }
}

}  // namespace
