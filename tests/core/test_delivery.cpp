// Delivery marks: "AC" blocks of poll replies, enciphered by the stand-in service, applied to
// the user's own records.
#include <functional>

#include "SendSupport.h"
#include "VeskHttps.h"
#include "VeskRequest.h"

using sendtest::entries;
using sendtest::readfile;
using sendtest::writefile;

namespace {

class Delivery : public SendTest {
 protected:
  // The content of the "AC" element of a poll reply carrying clear, enciphered by the service
  // under this connection's password (each block through a connection of its own).
  std::string enciphered(const std::string& clear) {
    const std::string identity = "ac" + std::to_string(++blocks);
    const auto session = service.command({{"cmd", "session"}, {"identity", identity}, {"pw", password()}});
    EXPECT_TRUE(service.command({{"cmd", "acblock"}, {"to", identity}, {"clear", clear}}).value("ok", false));
    const std::string poll = "<SE>0</SE><ILM>-1</ILM><ILA>-1</ILA><ILS>-1</ILS><LAV>-1</LAV>";
    const std::string payload =
        "<ID>" + session["id"].get<std::string>() + "</ID>" + w.aesutil(poll, password(), 0);
    VeskHttpsClient client(nullptr, service.cafile());
    const std::string reply = client.post(service.url("m1") + "veskcheck.php?version=1", "payload",
                                          veskrequest::urlcomponent(payload), std::chrono::seconds(10));
    std::string ac;
    EXPECT_TRUE(Window1Store::ExtractXMLBlock(reply, "AC", 1, ac)) << reply;
    return ac;
  }
  void apply(const std::string& clear) { w.ackrx(enciphered(clear)); }

  // A record of the user's own message id in conversation name.
  std::string record(const std::string& name, const std::string& id) {
    return "<ID>" + id + "</ID><SR>1</SR><F>moi</F><D>" + name + "</D><DA>dGV4dGU=</DA><AT>2026-01-02 03:04:05</AT>";
  }
  std::filesystem::path store(const std::string& name, const std::string& id) {
    const auto folder = w.fconversationfolder / name;
    std::filesystem::create_directories(folder);
    const auto file = folder / Window1Store::getveskfilename(id);
    writefile(file, record(name, id));
    return file;
  }
  static std::string mark(const std::string& id, const std::string& by) {
    return "<AC><A>" + id + "</A><AN>" + by + "</AN></AC>";
  }
  int64_t lastack() {
    semholder hold(w);
    return w.fsemaphore->flastackid;
  }
  std::filesystem::path preferences() { return w.fveskfolder / Window1Store::kPrefFileName; }

  int blocks = 0;
};

TEST_F(Delivery, MarksGoInFrontOfUnmarkedRecordsOnce) {
  const auto one = store("bob", "1001");
  const auto two = store("bob", "1002");
  const auto group = store("cardio", "1003");
  const auto other = store("carol", "1004");
  apply("<L><G></G><N>bob</N><A>1001</A><A>1002</A></L>"
        "<L><G>cardio</G><N>carol</N><A>1003</A></L>"
        "<L><G>cardio</G><N>dave</N><A>1003</A></L>"
        "<L><N>bob</N><A>1001</A><A>1009</A></L>");
  // G empty: N names the conversation; a group: G does, and N is the member who acknowledged.
  EXPECT_EQ(readfile(one), mark("1001", "bob") + record("bob", "1001"));
  EXPECT_EQ(readfile(two), mark("1002", "bob") + record("bob", "1002"));
  EXPECT_EQ(readfile(group), mark("1003", "carol") + record("cardio", "1003"));
  EXPECT_EQ(readfile(other), record("carol", "1004"));
  // An id without a record creates none.
  EXPECT_EQ(entries(w.fconversationfolder / "bob"),
            (std::set<std::string>{"000001001.vesk", "000001002.vesk"}));
  // A second block for the same id changes nothing.
  apply("<L><G></G><N>eve</N><A>1001</A></L>");
  EXPECT_EQ(readfile(one), mark("1001", "bob") + record("bob", "1001"));
}

TEST_F(Delivery, TheLastAcknowledgementIdIsReplacedAndSaved) {
  store("bob", "1001");
  apply("<ILA>57</ILA><L><G></G><N>bob</N><A>1001</A></L>");
  EXPECT_EQ(lastack(), 57);
  std::filesystem::remove(preferences());
  apply("<ILA>40</ILA>");
  EXPECT_EQ(lastack(), 40);
  ASSERT_TRUE(std::filesystem::exists(preferences()));
  FakeCore reader;
  reader.fveskfolder = w.fveskfolder;
  reader.LoadPreferences();
  semholder hold(reader);
  EXPECT_EQ(reader.fsemaphore->flastackid, 40);
}

TEST_F(Delivery, TheLastAcknowledgementIdIsTheWholePartOfTheNumberSpelled) {
  struct Case {
    const char* ila;
    int64_t lastack;
  };
  const Case cases[] = {{"12", 12}, {"40.9", 40}, {"-3.7", -3}, {"007", 7}, {"12abc", 12}, {"abc", 0}};
  for (const Case& c : cases) {
    {
      semholder hold(w);
      w.fsemaphore->flastackid = 99;
    }
    apply(std::string("<ILA>") + c.ila + "</ILA>");
    EXPECT_EQ(lastack(), c.lastack) << c.ila;
  }
}

TEST_F(Delivery, NoLastIdLeavesItAndThePreferenceFile) {
  const auto file = store("bob", "1001");
  apply("<L><G></G><N>bob</N><A>1001</A></L>");
  EXPECT_EQ(lastack(), -1);
  EXPECT_FALSE(std::filesystem::exists(preferences()));
  EXPECT_EQ(readfile(file), mark("1001", "bob") + record("bob", "1001"));
}

TEST_F(Delivery, TheOpenConversationIsRedrawnFromDisk) {
  OPEN_CONVERSATION("bob");
  store("bob", "1001");
  w.fhistory.clear();
  const int loads = w.htmlloads;
  apply("<L><G></G><N>bob</N><A>1001</A></L>");
  EXPECT_EQ(w.htmlloads, loads + 1);
  EXPECT_EQ(w.fhistory, std::vector<std::string>{mark("1001", "bob") + record("bob", "1001")});
}

TEST_F(Delivery, AnotherConversationIsMarkedWithoutARedraw) {
  const auto file = store("carol", "1001");
  w.fhistory = {"montr\xC3\xA9"};
  apply("<L><G></G><N>carol</N><A>1001</A></L>");
  EXPECT_EQ(w.htmlloads, 0);
  EXPECT_EQ(w.fhistory, std::vector<std::string>{"montr\xC3\xA9"});
  EXPECT_EQ(readfile(file), mark("1001", "carol") + record("carol", "1001"));
}

TEST_F(Delivery, ANameHoldingTagsOrEntitiesIsSkipped) {
  const auto file = store("bob", "1001");
  for (const char* n : {"bob<script>", "</AN><A>9</A>", "bob&amp;"}) {
    apply(std::string("<L><G>bob</G><N>") + n + "</N><A>1001</A></L>");
    EXPECT_EQ(readfile(file), record("bob", "1001")) << n;
  }
  // The next, clean entry of the same block is applied.
  apply("<L><G>bob</G><N>x&y</N><A>1001</A></L><L><G>bob</G><N>carol</N><A>1001</A></L>");
  EXPECT_EQ(readfile(file), mark("1001", "carol") + record("bob", "1001"));
}

TEST_F(Delivery, ConversationNamesAndIdsThatAreNoFileNamesAreSkipped) {
  // A record outside the conversations folder, and one the id "0" would name.
  const auto outside = w.fveskfolder / "dehors";
  std::filesystem::create_directories(outside);
  writefile(outside / "000001001.vesk", record("dehors", "1001"));
  const auto zero = store("bob", "0");
  for (const char* l : {"<L><G>../dehors</G><N>bob</N><A>1001</A></L>", "<L><G></G><N>../dehors</N><A>1001</A></L>",
                        "<L><G>..</G><N>bob</N><A>1001</A></L>", "<L><G>.</G><N>bob</N><A>1001</A></L>",
                        "<L><G>/tmp</G><N>bob</N><A>1001</A></L>", "<L><G></G><N>bob</N><A>x</A><A>../1</A></L>"}) {
    apply(l);
    EXPECT_EQ(readfile(outside / "000001001.vesk"), record("dehors", "1001")) << l;
    EXPECT_EQ(readfile(zero), record("bob", "0")) << l;
  }
  EXPECT_EQ(entries(w.fconversationfolder), std::set<std::string>{"bob"});
}

TEST_F(Delivery, ABlockThatDoesNotDecipherChangesNothing) {
  const auto file = store("bob", "1001");
  w.ackrx("<IV>00000000000000000000000000000000</IV><AE>AAAA</AE>");
  w.ackrx("");
  EXPECT_EQ(readfile(file), record("bob", "1001"));
  EXPECT_EQ(lastack(), -1);
}

// The send worker writes the record as the service accepts; a redraw that reads the open
// conversation from the disk before the tick takes the send in (the peer's delivery mark, a
// click) shows it already: the tick does not add it again.
TEST_F(Delivery, ASentMessageIsShownOnceWhateverRedrawComesBeforeItsTick) {
  struct Case {
    const char* redraw;
    std::function<void(const std::string& sid)> run;
  };
  const Case cases[] = {
      {"none", [](const std::string&) {}},
      {"a click", [this](const std::string&) { w.clickconversation("bob"); }},
      {"its delivery mark",
       [this](const std::string& sid) { apply("<L><G></G><N>bob</N><A>" + sid + "</A></L>"); }},
  };
  OPEN_CONVERSATION("bob");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redraw);
    w.clickconversation("bob");
    const size_t before = w.fhistory.size();
    sendnow(c.redraw, {}, "bob");
    const std::string sid = log("sent").back()["sid"];
    c.run(sid);
    harvestsend();
    size_t shown = 0;
    for (const std::string& record : w.fhistory) {
      std::string id;
      Window1Store::ExtractXMLBlock(record, "ID", 1, id);
      if (id == sid) ++shown;
    }
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(w.fhistory.size(), before + 1);
  }
}

}  // namespace
