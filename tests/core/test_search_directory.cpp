// The search with the directory request, against the stand-in service: sections and headers,
// names never listed twice, the limit of names per kind, the failover, the request's Base64
// lines, hostile replies, a search overtaken by the field and ticks held off during the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeCore.h"
#include "FakeWindow.h"
#include "HangingProgram.h"
#include "threadsend.h"
#include "threadveskconnexion.h"
#include "StoreText.h"
#include "VeskTestService.h"

namespace {

constexpr char kLocal[] = "      Conversations :";
constexpr char kGroups[] = "      Groupes :";
constexpr char kContacts[] = "      Contacts :";
constexpr char kEndpoint[] = "veskAnnuaire.php";

using Names = std::vector<std::string>;

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok());
    const std::filesystem::path documents = root.path() / "Documents";
    std::filesystem::create_directories(documents);
    w.documents = documents;
    w.fcafile = service.cafile();
    // A loaded machine's answers come in time; a test of a silent server sets its own.
    w.frequesttimeout = std::chrono::seconds(30);
    w.setupfolders(documents);
    w.ftolvenarexefilepath = service.makecomponents(root.path());
    w.ftempfolder = root.path() / "tmp";
    std::filesystem::create_directories(w.ftempfolder);
    for (int i = 0; i < 5; ++i) w.viesearch();
  }

  // An open connection as a login leaves it, on the three message servers.
  void connect() {
    const nlohmann::json answer = service.command({{"cmd", "session"}, {"identity", "alice"}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    semholder hold(w);
    typconnexionsdata& r = *w.fsemaphore;
    r.ftolmail = "alice";
    r.fconnected = true;
    r.fconnexionid = answer["id"];
    r.fpassword = answer["pw"];
    r.fserveurs = {service.url("m1"), service.url("m2"), service.url("m3")};
    r.fnbser = 3;
    r.fdefaultargs = "?version=1&os=1&sv=2.0.7&sign=vksg";
  }

  void setconversations(const Names& names) {
    w.fconversations.clear();
    for (const std::string& name : names) w.fconversations.push_back({0, name});
    w.fnbconversations = static_cast<int64_t>(names.size());
  }

  void command(const nlohmann::json& cmd) {
    const nlohmann::json answer = service.command(cmd);
    ASSERT_TRUE(answer.value("ok", false)) << cmd.dump() << " " << answer.dump();
  }

  void directory(const Names& groups, const Names& contacts) {
    command({{"cmd", "directory"}, {"groups", groups}, {"contacts", contacts}});
  }

  // The service answers every search with this clear text, whatever the text searched.
  void directoryclear(const std::string& clear) {
    command({{"cmd", "directory"}, {"clear", clear}});
  }

  void behave(const std::string& server, const std::string& mode, const std::string& body = "") {
    nlohmann::json cmd = {{"cmd", "behave"}, {"server", server}, {"mode", mode},
                          {"endpoint", kEndpoint}};
    if (mode == "reply") cmd["body"] = body;
    command(cmd);
  }

  // The search requests each message server received.
  std::vector<int> searchesper() {
    std::vector<int> out;
    for (const char* server : {"m1", "m2", "m3"}) {
      int n = 0;
      for (const nlohmann::json& r : service.requests(server)) {
        n += r.value("path", "").ends_with(kEndpoint) ? 1 : 0;
      }
      out.push_back(n);
    }
    return out;
  }

  std::vector<nlohmann::json> searchlog() {
    return service.command({{"cmd", "searches"}})["searches"].get<std::vector<nlohmann::json>>();
  }

  void type(const std::string& text) {
    w.setcontroltext(VeskControl::searchfield, text);
    w.searchfield_TextChange();
  }

  // What a user does to answer the open conversation: types the text and sends it; the
  // request the service received, once the reply is harvested.
  nlohmann::json send(const std::string& text) {
    w.control(VeskControl::messagetosend).text = text;
    w.clicksendmessage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w.fthreadsend->fsendetape.load() != 10 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(w.fthreadsend->fsendetape.load(), 10);
    w.vie();
    const auto sent = service.command({{"cmd", "sent"}})["sent"];
    return sent.empty() ? nlohmann::json::object() : sent.back();
  }

  // What a user does: types the text and waits for the search.
  void search(const std::string& text) {
    type(text);
    for (int i = 0; i < 3; ++i) w.viesearch();
    ASSERT_EQ(w.foldsearchfield, text);
  }

  Names names() {
    Names out;
    for (const auto& row : w.rows) out.push_back(row[1]);
    return out;
  }

  static std::string b64(const std::string& s) { return vesktext::base64encode(s); }

  TempDir root;
  VeskTestService service;
  FakeCore w;
};

TEST_F(SearchTest, LocalSectionOnlyWhenNotConnected) {
  setconversations({"Cardio", "Dermato"});
  directory({"Cardiologie"}, {"dr.cardio"});
  search("ardio");
  EXPECT_EQ(names(), (Names{kLocal, "Cardio"}));
  EXPECT_EQ(searchesper(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(w.waits, 0);
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
}

TEST_F(SearchTest, ThreeSectionsUnderTheirHeaders) {
  connect();
  setconversations({"Cardio Sud", "Dermato"});
  directory({"Cardio Nord", "P\xC3\xA9" "diatrie", "Neuro cardio"}, {"dr.cardio", "dr.x"});
  w.fhistory = {"<ID>1</ID>"};
  search("ardio");
  EXPECT_EQ(names(), (Names{kLocal, "Cardio Sud", kGroups, "Cardio Nord", "Neuro cardio",
                            kContacts, "dr.cardio"}));
  EXPECT_TRUE(w.fhistory.empty());
  EXPECT_EQ(w.waits, 1);
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
  EXPECT_EQ(searchesper(), (std::vector<int>{1, 0, 0}));
  const std::vector<nlohmann::json> log = searchlog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("text", ""), "ardio");
  EXPECT_EQ(log[0].value("identity", ""), "alice");
  EXPECT_TRUE(log[0].value("lines_ok", false));
}

TEST_F(SearchTest, ContactsOnlyHaveTheirHeaderAlone) {
  connect();
  setconversations({"Dermato"});
  directory({"Cardiologie"}, {"dr.martin", "dr.durand"});
  search("mart");
  EXPECT_EQ(names(), (Names{kContacts, "dr.martin"}));
}

TEST_F(SearchTest, NoNameListedTwice) {
  connect();
  setconversations({"Cardio", "Neuro"});
  directoryclear("<C>dr.x</C><G>" + b64("Cardio") + "</G><G>" + b64("Pneumo") + "</G><G>" +
                 b64("Pneumo") + "</G><C>Pneumo</C><C>dr.x</C><C>Cardio</C><C>dr.y</C>");
  search("Cardio");
  EXPECT_EQ(names(), (Names{kLocal, "Cardio", kGroups, "Pneumo", kContacts, "dr.x", "dr.y"}));
}

TEST_F(SearchTest, AtMost10000ElementsOfEachKind) {
  connect();
  // The empty first "G" counts as one of the 10000 elements read.
  std::string clear = "<G></G>";
  for (int i = 1; i <= 10001; ++i) clear += "<G>" + b64("g" + std::to_string(i)) + "</G>";
  for (int i = 1; i <= 10002; ++i) clear += "<C>c" + std::to_string(i) + "</C>";
  directoryclear(clear);
  search("zz");
  const Names n = names();
  ASSERT_EQ(n.size(), 1 + 9999 + 1 + 10000u);
  EXPECT_EQ(n[0], kGroups);
  EXPECT_EQ(n[1], "g1");
  EXPECT_EQ(n[9999], "g9999");
  EXPECT_EQ(n[10000], kContacts);
  EXPECT_EQ(n[10001], "c1");
  EXPECT_EQ(n.back(), "c10000");
}

TEST_F(SearchTest, FailoverToTheNextServerUntilOneAccepts) {
  connect();
  directory({}, {"dr.x"});
  behave("m1", "refuse");
  search("dr");
  EXPECT_EQ(names(), (Names{kContacts, "dr.x"}));
  EXPECT_EQ(searchesper(), (std::vector<int>{1, 1, 0}));
}

TEST_F(SearchTest, NoServerAcceptsLocalSectionOnly) {
  connect();
  setconversations({"dr.a"});
  directory({}, {"dr.x"});
  for (const char* server : {"m1", "m2", "m3"}) behave(server, "refuse");
  search("dr");
  EXPECT_EQ(names(), (Names{kLocal, "dr.a"}));
  EXPECT_EQ(searchesper(), (std::vector<int>{1, 1, 1}));
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
}

TEST_F(SearchTest, AnAcceptedReplyThatDoesNotDecryptStopsTheFailover) {
  connect();
  setconversations({"dr.a"});
  directory({}, {"dr.x"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dr", "<ERR>0</ERR>"},
      {"dr.", "<ERR>0</ERR><IV>00112233445566778899AABBCCDDEEFF</IV><AE>!!</AE>"},
  };
  for (const auto& [text, body] : cases) {
    SCOPED_TRACE(body);
    command({{"cmd", "clear"}});
    behave("m1", "reply", body);
    search(text);
    EXPECT_EQ(names(), (Names{kLocal, "dr.a"}));
    EXPECT_EQ(searchesper(), (std::vector<int>{1, 0, 0}));
  }
}

TEST_F(SearchTest, ATricklingReplyEndsAtTheLimitCountedFromTheStart) {
  connect();
  setconversations({"dr.a"});
  directory({}, {"dr.x"});
  // 3 kB/s, above the floor and under the bound's rate, never lets the time-out's silence or the
  // floor end the request: without a limit from the start the reply, padded to 600 kB, would
  // come whole after 200 s (or the bound end it at 100 s and the next server be asked) and list
  // its contact. The limit leaves a busy machine the time to encipher the search and send it.
  command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "slow"}, {"rate", 3000}, {"pad", 600000},
           {"endpoint", kEndpoint}});
  w.fsearchlimit = std::chrono::seconds(30);
  search("dr");
  EXPECT_EQ(names(), (Names{kLocal, "dr.a"}));
  // The limit covers the whole search: no later server is asked once it has passed.
  EXPECT_EQ(searchesper(), (std::vector<int>{1, 0, 0}));
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
}

TEST_F(SearchTest, ClosingTheWindowEndsTheWaitAtOnce) {
  connect();
  setconversations({"dr.a"});
  directory({}, {"dr.x"});
  // Silent servers: only the close can end the request before its time-outs.
  for (const char* server : {"m1", "m2", "m3"}) behave(server, "silent");
  w.frequesttimeout = std::chrono::seconds(60);
  w.duringwait = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (searchesper()[0] == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(searchesper()[0], 1);
    w.Event_Close();
  };
  search("dr");
  EXPECT_EQ(w.quitrequests, 1);
  EXPECT_EQ(names(), (Names{kLocal, "dr.a"}));
  // The close ended the first request and sent no other.
  EXPECT_EQ(searchesper(), (std::vector<int>{1, 0, 0}));
}

// The AES program hangs on the search's block: the window's close ends it, and the wait with it,
// long before the program's own limit; no request goes.
TEST_F(SearchTest, ClosingTheWindowEndsTheSearchsHungProgram) {
  connect();
  setconversations({"dr.a"});
  directory({}, {"dr.x"});
  const HangingProgram program(w.ftolvenarexefilepath, "tolvenaraes", "<SEARCH>", root.path());
  w.fprogramtimeout = std::chrono::minutes(2);
  long pid = 0;
  std::chrono::steady_clock::time_point closed;
  w.duringwait = [&] {
    pid = program.pid();
    ASSERT_GT(pid, 0);
    closed = std::chrono::steady_clock::now();
    w.Event_Close();
  };
  search("dr");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  std::printf("the search's wait ended %.3f s after the close\n", took);
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(w.quitrequests, 1);
  EXPECT_TRUE(HangingProgram::gone(pid));
  EXPECT_EQ(names(), (Names{kLocal, "dr.a"}));
  EXPECT_EQ(searchesper(), (std::vector<int>{0, 0, 0}));
}

TEST_F(SearchTest, LongTextGoesInSeveralBase64Lines) {
  connect();
  // 120 bytes: two full lines of 76 characters and a third one.
  std::string text;
  while (text.size() < 120) text += "Cardiologie p\xC3\xA9" "diatrique ";
  text.resize(120);
  ASSERT_EQ(text.back(), 'r');  // cut after a whole character
  search(text);
  const std::vector<nlohmann::json> log = searchlog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("text", ""), text);
  EXPECT_TRUE(log[0].value("lines_ok", false));
  const std::string lines = log[0].value("search_b64", "");
  EXPECT_EQ(lines, vesktext::base64encode(text).insert(76, "\r\n").insert(154, "\r\n"));
}

TEST_F(SearchTest, NamesThatAreNoFolderNamesAreListedAndOpenInsideTheConversations) {
  connect();
  const std::string big(1 << 20, 'x');
  std::string clear;
  // Listed: every name that is not empty and holds no tag character, whatever a folder name
  // could hold, a leading blank included. Not listed: the rest, and groups that are not UTF-8.
  for (const std::string& g :
       {std::string("../etc"), std::string("a/b"), std::string(".cache"), std::string(".."),
        std::string("."), std::string(" blanc"), std::string("a\\b"), std::string("a\0b", 3),
        std::string("\xFF\xFE"), big + "/", std::string("<b>gras</b>"), std::string("Groupe sain")}) {
    clear += "<G>" + b64(g) + "</G>";
  }
  clear += "<G>!!not base64!!</G><G>" + b64("") + "</G><G x=\"1\">" + b64("Attribut") + "</G>";
  for (const std::string& c :
       {std::string(".."), std::string("../../x"), std::string("/etc/passwd"), std::string(".x"),
        std::string(" blanc"), std::string("a\\b"), std::string("<i>"), std::string("C<D>x</D>"),
        big, std::string("dr.sain")}) {
    clear += "<C>" + c + "</C>";
  }
  directoryclear(clear);
  search("zz");
  const Names groups = {"../etc", "a/b", ".cache", "..", ".", " blanc", "a\\b", std::string("a\0b", 3),
                        big + "/", "Groupe sain", "Attribut"};
  // "..", " blanc" and "a\\b": listed above.
  const Names contacts = {"../../x", "/etc/passwd", ".x", big, "dr.sain"};
  Names expected = {kGroups};
  expected.insert(expected.end(), groups.begin(), groups.end());
  expected.push_back(kContacts);
  expected.insert(expected.end(), contacts.begin(), contacts.end());
  EXPECT_EQ(names(), expected);

  // Opening every row as a click does makes one folder per name, directly in the conversations
  // folder, that keeps that name; nothing anywhere else.
  const auto outside = [&] {
    Names paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      if (!entry.path().string().starts_with(w.fconversationfolder.string() + "/")) {
        paths.push_back(entry.path().string());
      }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const Names before = outside();
  for (int64_t row = 0; row < w.listrowcount(); ++row) {
    if (!w.islistheader(row)) w.clickconversation(w.rows[row][1]);
  }
  EXPECT_EQ(outside(), before);
  std::set<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(w.fconversationfolder)) {
    const auto name = w.conversationnameoffolder(entry.path());
    ASSERT_TRUE(name.has_value()) << entry.path();
    made.insert(*name);
  }
  std::set<std::string> listed(groups.begin(), groups.end());
  listed.insert(contacts.begin(), contacts.end());
  EXPECT_EQ(made, listed);
}

TEST_F(SearchTest, AResultThatIsNoFolderNameIsOpenedAndWrittenToUnderItsExactName) {
  connect();
  w.createworkers();
  directory({"Cardio/Urgences"}, {".dr.x", " dr.blanc"});
  // A local conversation whose name begins with a blank.
  std::filesystem::create_directories(w.fconversationfolder / " Cardio local");
  w.loadlisteconversationsfromfolder();
  for (const std::string& name : {std::string("Cardio/Urgences"), std::string(".dr.x"), std::string(" dr.blanc"),
                                  std::string(" Cardio local")}) {
    SCOPED_TRACE(name);
    search(name.substr(1, 4));
    ASSERT_TRUE(w.selectname(name));
    w.listconversations_Change();
    EXPECT_EQ(w.control(VeskControl::destlabel).text, name);
    EXPECT_TRUE(std::filesystem::is_directory(w.conversationpath(name)));
    const nlohmann::json sent = send("urgent");
    EXPECT_EQ(sent.value("dest", ""), name);
    EXPECT_EQ(sent.value("text", ""), "urgent");
    // The sent record is kept in that conversation and shown.
    ASSERT_EQ(w.fhistory.size(), 1u);
    EXPECT_NE(w.fhistory[0].find("<D>" + name + "</D>"), std::string::npos);
    // Emptying the search lists it among the conversations, still open.
    search("");
    EXPECT_EQ(w.getcurrentconversation(), name);
    EXPECT_EQ(w.control(VeskControl::destlabel).text, name);
  }
}

TEST_F(SearchTest, AConversationNamedLikeAHeaderIsOneAndTheHeaderRowNever) {
  struct Case {
    std::string what;
    Names ondisk;        // the conversations on disk
    std::string clear;   // the directory's reply
    std::string text;    // searched
    Names shown;         // the result rows
    int64_t header;      // the header row bearing the conversation's text
    int64_t row;         // the conversation's row
    std::string name;    // the conversation
  };
  const std::vector<Case> cases = {
      {"a local conversation under the header of its text", {kLocal, "bob"}, "<C>dr.x</C>",
       "Conversations", {kLocal, kLocal, kContacts, "dr.x"}, 0, 1, kLocal},
      {"a local conversation above the header of its text", {kContacts, "bob"},
       std::string("<C>dr.x</C><C>") + kContacts + "</C>", "Contacts", {kLocal, kContacts, kContacts, "dr.x"}, 2, 1,
       kContacts},
      {"a contact under the header of its text", {"bob"}, std::string("<C>") + kContacts + "</C>", "zz",
       {kContacts, kContacts}, 0, 1, kContacts},
  };
  connect();
  w.createworkers();
  const std::string record = "<ID>7</ID><SR>0</SR><F>x</F><G></G><D>alice</D><DA>" + b64("bonjour") +
                             "</DA><AT>2026-01-01 10:00:00</AT>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(w.fconversationfolder);
    std::filesystem::create_directories(w.fconversationfolder);
    for (const std::string& name : c.ondisk) ASSERT_FALSE(w.conversationfolder(name, true).empty());
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    directoryclear(c.clear);
    search(c.text);
    ASSERT_EQ(names(), c.shown);
    ASSERT_TRUE(w.islistheader(c.header));
    ASSERT_FALSE(w.islistheader(c.row));
    const std::filesystem::path folder = w.conversationfolder(c.name, true);
    ASSERT_FALSE(folder.empty());
    Window1Store::writeFileContent(folder, "000000007.vesk", record, false);

    // Unread: the conversation's row gets the mark, the header row never.
    w.addunread(c.name);
    w.updateconversationlistunread("");
    EXPECT_EQ(w.rows[c.row][0], "\xE2\x80\xA2");
    EXPECT_EQ(w.rows[c.header][0], "");

    // The header row: opens nothing, is never the open conversation, never deleted.
    w.flastconversationname = "bob";
    w.listselectrow(c.header);
    w.listconversations_Change();
    w.listconversations_CellClick(c.header, 1);
    w.listconversations_CellClick(c.header, 2);
    EXPECT_EQ(w.getcurrentconversation(), "");
    EXPECT_EQ(w.flastconversationname, "bob");
    EXPECT_EQ(w.control(VeskControl::destlabel).text, "");
    EXPECT_FALSE(w.control(VeskControl::delconversationbutton).enabled);
    EXPECT_FALSE(w.clearselectedconvenabled());
    EXPECT_EQ(w.rows[c.header][2], "");
    w.Deleteselectedconversation(false, "");
    EXPECT_TRUE(w.alerts.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The conversation's row: opened, read, answered under its exact name.
    w.listselectrow(c.row);
    w.listconversations_Change();
    EXPECT_EQ(w.getcurrentconversation(), c.name);
    EXPECT_EQ(w.control(VeskControl::destlabel).text, c.name);
    EXPECT_TRUE(w.clearselectedconvenabled());
    ASSERT_EQ(w.fhistory.size(), 1u);
    EXPECT_NE(w.html.find("bonjour"), std::string::npos);
    EXPECT_EQ(w.rows[c.row][0], "");
    EXPECT_EQ(send("r\xC3\xA9ponse").value("dest", ""), c.name);
    EXPECT_EQ(w.fhistory.size(), 2u);

    // Back to the conversation list: listed, selected again, and deleted from there.
    search("");
    EXPECT_EQ(w.getcurrentconversation(), c.name);
    for (int64_t row = 0; row < w.listrowcount(); ++row) EXPECT_FALSE(w.islistheader(row));
    w.alerts.clear();
    w.alertanswer = 1;
    w.destructionconversationaction("");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_EQ(w.alerts[0].text, "Voulez-vous r\xC3\xA9" "ellement effacer la conversation \"" + c.name + "\" ?");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(w.getpositioninconversationlist(c.name), -1);
    w.alerts.clear();
  }
}

TEST_F(SearchTest, ChangeDuringTheRequestDropsItsResults) {
  connect();
  setconversations({"Cardio", "Dermato"});
  directory({"Cardiologie", "Dermatologie"}, {});
  type("Card");
  w.viesearch();
  w.viesearch();
  int64_t changed = 0;
  w.duringwait = [&] {
    type("Derm");
    changed = w.fviesearchcount;
  };
  w.viesearch();
  EXPECT_TRUE(w.rows.empty());  // neither the old local match nor the old groups
  EXPECT_TRUE(w.control(VeskControl::searchinprogress).visible);
  EXPECT_EQ(w.flastsearchmodif, changed);
  while (w.fviesearchcount < changed + 2) w.viesearch();
  EXPECT_TRUE(w.rows.empty());
  w.viesearch();
  EXPECT_EQ(names(), (Names{kLocal, "Dermato", kGroups, "Dermatologie"}));
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);

  // Changed and changed back during the request: the results stand.
  type("Cardio");
  w.duringwait = [&] {
    type("Cardiox");
    type("Cardio");
  };
  for (int i = 0; i < 3; ++i) w.viesearch();
  EXPECT_EQ(names(), (Names{kLocal, "Cardio", kGroups, "Cardiologie"}));

  // Back to a text that was overtaken: searched again, not taken for the last search.
  type("Derm");
  w.duringwait = [&] { type("Dermx"); };
  for (int i = 0; i < 3; ++i) w.viesearch();
  ASSERT_TRUE(w.rows.empty());
  type("Derm");
  for (int i = 0; i < 3; ++i) w.viesearch();
  EXPECT_EQ(names(), (Names{kLocal, "Dermato", kGroups, "Dermatologie"}));
}

TEST_F(SearchTest, FieldEmptiedDuringTheRequestIsAnsweredAtTheNextTick) {
  connect();
  setconversations({"Cardio"});
  type("Card");
  w.duringwait = [&] { type(""); };
  for (int i = 0; i < 3; ++i) w.viesearch();
  EXPECT_TRUE(w.rows.empty());
  EXPECT_EQ(w.flastsearchmodif, 0);
  w.viesearch();
  EXPECT_EQ(w.foldsearchfield, "");
  EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
}

TEST_F(SearchTest, EmptiedFieldRestoresTheListFromDiskAndReselectsTheResultRow) {
  struct Case {
    const char* name;
    const char* selected;  // the row selected when the field is emptied; "" none
    const char* expected;  // the row selected afterwards; "" none
  };
  const std::vector<Case> cases = {
      {"the opened contact, its folder made meanwhile", "dr.cardio", "dr.cardio"},
      {"a local match", "Cardio", "Cardio"},
      {"a header row", kContacts, ""},
      {"no row", "", ""},
  };
  connect();
  directory({}, {"dr.cardio"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(w.fconversationfolder);
    for (const char* folder : {"Cardio", "Dermato"}) {
      std::filesystem::create_directories(w.fconversationfolder / folder);
    }
    w.loadlisteconversationsfromfolder();
    w.LoadConversationListFromMem();
    // A conversation open before the search is not selected again afterwards.
    ASSERT_TRUE(w.selectname("Dermato"));
    search("ardio");
    ASSERT_EQ(names(), (Names{kLocal, "Cardio", kContacts, "dr.cardio"}));
    if (*c.selected) {
      ASSERT_TRUE(w.selectname(c.selected));
      // Opening a row as a click does: a contact gets its conversation folder.
      if (c.selected[0] != ' ') w.clickconversation(c.selected);
    }

    type("");
    w.viesearch();
    Names shown = names();
    std::sort(shown.begin(), shown.end());
    const bool opened = std::string(c.selected) == "dr.cardio";
    EXPECT_EQ(shown, opened ? (Names{"Cardio", "Dermato", "dr.cardio"}) : (Names{"Cardio", "Dermato"}));
    for (const auto& row : w.rows) EXPECT_EQ(row[2], "X");
    EXPECT_EQ(w.getcurrentconversation(), c.expected);
    EXPECT_EQ(std::count(w.selected.begin(), w.selected.end(), true), *c.expected ? 1 : 0);
    EXPECT_FALSE(w.control(VeskControl::searchinprogress).visible);
    EXPECT_EQ(w.foldsearchfield, "");
  }
}

TEST_F(SearchTest, NoTickRunsDuringTheRequest) {
  connect();
  directory({}, {"dr.x"});
  type("dr");
  w.viesearch();
  w.viesearch();
  int64_t counter = -1;
  w.duringwait = [&] {
    counter = w.fviesearchcount;
    w.flasturldocumentbegin = "file:///x#vesk---";
    w.viesearch();
    w.viesearch();
    EXPECT_EQ(w.fviesearchcount, counter);
    EXPECT_EQ(w.beeps, 0);
  };
  w.viesearch();
  ASSERT_GE(counter, 0);
  EXPECT_EQ(names(), (Names{kContacts, "dr.x"}));
  w.viesearch();  // the next tick runs again
  EXPECT_EQ(w.fviesearchcount, counter + 1);
  EXPECT_EQ(w.beeps, 1);
}

}  // namespace
