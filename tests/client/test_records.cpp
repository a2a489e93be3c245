#include <regex>

#include "StoreFixture.h"
#include "StoreText.h"

namespace {

const std::string kSealed = "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>c2VhbGVk</AE>";
const std::string kUndecryptable = "##Message ind\xC3\xA9" "cryptable !##";

struct Block {
  std::string mid = "12345", tx = "0", group = "", sender = "user.a", destination = "moi";
  std::string at = "2026-12-14 09:05:59", data = kSealed;
  std::string text() const {
    return "<MID>" + mid + "</MID><F>" + sender + "</F><D>" + destination + "</D><AT>" + at + "</AT><DA>" +
           data + "</DA><G>" + group + "</G><TX>" + tx + "</TX>";
  }
};

TEST(RecordNames, StrnDigits) {
  struct Case {
    int64_t number, width;
    const char* expected;
  } cases[] = {
      {12345, 8, "000012345"},   {0, 8, "000000000"},  {1234567890, 8, "1234567890"},
      {123456789, 8, "123456789"}, {12345678, 8, "012345678"}, {-5, 8, "0000000-5"},
      {7, 0, "7"},               {7, 1, "07"},         {INT64_MAX, 8, "9223372036854775807"},
      {3, -4, "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Window1Store::strndigits(c.number, c.width), c.expected) << c.number << " " << c.width;
  }
}

TEST(RecordNames, VeskFileName) {
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"12345", "000012345.vesk"},
      {"", "000000000.vesk"},
      {"abc", "000000000.vesk"},
      {"12abc", "000000012.vesk"},
      {"12.9", "000000012.vesk"},
      {"1e5", "000000001.vesk"},
      {"1234567890", "1234567890.vesk"},
      // Beyond double precision: every digit counts.
      {"9007199254740993", "9007199254740993.vesk"},
      {"9223372036854775807", "9223372036854775807.vesk"},
      {"99999999999999999999999", "9223372036854775807.vesk"},
  };
  for (const auto& c : cases) EXPECT_EQ(Window1Store::getveskfilename(c.id), c.expected) << c.id;
}

TEST_F(StoreTest, ReceivedRecordBytesAndFile) {
  aes->answers[kSealed] = "<DA>Qm9uam91cg==</DA>";
  Block b;
  std::string id = "stale";
  const std::string record = w.savereceivedmessage(b.text(), id);
  const std::string expected =
      "<ID>12345</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>Qm9uam91cg==</DA>"
      "<AT>2026-12-14 09:05:59</AT>";
  EXPECT_EQ(record, expected);
  EXPECT_EQ(id, "12345");
  EXPECT_EQ(readfile(conversations / "user.a" / "000012345.vesk"), expected);
  EXPECT_EQ(aes->lastpassword, std::string(64, 'A'));
}

TEST_F(StoreTest, ReceivedRecordWithPicture) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>JPEG</T><F>cGhvdG8uanBn</F><DB>AAEC/w==</DB></PJ>";
  Block b;
  std::string id;
  const std::string record = w.savereceivedmessage(b.text(), id);
  const std::string expected =
      "<ID>12345</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:05:59</AT>"
      "<PJ><UF>000012345.JPEG</UF><F>cGhvdG8uanBn</F><T>JPEG</T></PJ>";
  EXPECT_EQ(record, expected);
  EXPECT_EQ(readfile(conversations / "user.a" / "000012345.vesk"), expected);
  EXPECT_EQ(readfile(conversations / "user.a" / "000012345.JPEG"), std::string("\x00\x01\x02\xFF", 4));
}

TEST_F(StoreTest, ReceivedPictureWithoutBytesHasNoFile) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>PNG</T><F>cGhvdG8ucG5n</F><DB></DB></PJ>";
  std::string id;
  const std::string record = w.savereceivedmessage(Block{}.text(), id);
  EXPECT_NE(record.find("<PJ><UF>000012345.PNG</UF><F>cGhvdG8ucG5n</F><T>PNG</T></PJ>"), std::string::npos);
  EXPECT_EQ(tree(conversations / "user.a"), std::set<std::string>{"000012345.vesk"});
}

TEST_F(StoreTest, ReceivedTextForms) {
  struct Case {
    const char* what;
    std::string data;     // the block's DA
    std::string answer;   // what the program gives ("" = it refuses)
    std::string storedda; // the record's DA
  } cases[] = {
      {"undecryptable", kSealed, "", kUndecryptable},
      {"empty DA", "", "", ""},
      {"no DA inside", kSealed, "<X>1</X>", ""},
      // A peer cannot put tags into a record through its text.
      {"not Base64", kSealed, "<DA>hi</DA><A>1</A></DA>", "aGk="},
      {"tags as text", kSealed, "<DA></DA><A>1</A></DA>", ""},
      {"marker sent by a peer", kSealed, "<DA>" + kUndecryptable + "</DA>", "IyNNZXNzYWdlIGluZMOpY3J5cHRhYmxlICEjIw=="},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(conversations / "user.a");  // each case a message of its own
    aes->answers.clear();
    if (!c.answer.empty()) aes->answers[c.data] = c.answer;
    Block b;
    b.data = c.data;
    std::string id;
    const std::string record = w.savereceivedmessage(b.text(), id);
    EXPECT_EQ(record, "<ID>12345</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>" + c.storedda +
                          "</DA><AT>2026-12-14 09:05:59</AT>")
        << c.what;
    EXPECT_EQ(id, "12345") << c.what;
    EXPECT_EQ(readfile(conversations / "user.a" / "000012345.vesk"), record) << c.what;
  }
}

TEST_F(StoreTest, UndecryptableMessageKeepsNoPicture) {
  Block b;  // the program refuses the text
  std::string id;
  const std::string record = w.savereceivedmessage(b.text(), id);
  EXPECT_EQ(record.find("<PJ>"), std::string::npos);
  EXPECT_NE(record.find("<DA>" + kUndecryptable + "</DA>"), std::string::npos);
  EXPECT_EQ(id, "12345");
  EXPECT_EQ(lastreceived(), 12345);
}

TEST_F(StoreTest, ProgramThatCannotRunStoresNothing) {
  aes->answers[kSealed] = "<DA>Qm9uam91cg==</DA>";
  aes->cannotstart = true;
  std::string id = "stale";
  EXPECT_EQ(w.savereceivedmessage(Block{}.text(), id), "");
  EXPECT_EQ(id, "");
  EXPECT_EQ(lastreceived(), -1);
  EXPECT_TRUE(tree(conversations).empty());
  EXPECT_FALSE(std::filesystem::exists(vesk / "Vesk.pref"));

  // The next poll brings it again and it is stored.
  aes->cannotstart = false;
  EXPECT_NE(w.savereceivedmessage(Block{}.text(), id), "");
  EXPECT_EQ(id, "12345");
  EXPECT_EQ(lastreceived(), 12345);
}

// A message whose record or picture could not be written is a local fault: nothing is given
// back, it is not acknowledged and raises no id, so that the next poll brings it again; the fault
// is told until the files can be written, and then the message is stored whole.
TEST_F(StoreTest, LocalWriteFailuresLeaveTheMessageUnacknowledged) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>PNG</T><F>eC5wbmc=</F><DB>AAEC</DB></PJ>";
  for (const std::string blocked : {"000012345.vesk", "000012345.PNG"}) {
    std::filesystem::remove_all(conversations / "user.a");
    // A folder in the way makes the write fail.
    std::filesystem::create_directories(conversations / "user.a" / blocked / "x");
    std::string id = "stale";
    EXPECT_EQ(w.savereceivedmessage(Block{}.text(), id), "") << blocked;
    EXPECT_EQ(w.writefaulttext().find("\xC3\x89" "criture impossible : dossier des messages "), 0u) << blocked;
    EXPECT_EQ(id, "") << blocked;
    EXPECT_EQ(lastreceived(), -1) << blocked;
    EXPECT_FALSE(std::filesystem::exists(vesk / "Vesk.pref")) << blocked;
    // No record without its picture: the message is taken in whole when it comes again.
    if (blocked != "000012345.vesk") {
      EXPECT_FALSE(std::filesystem::exists(conversations / "user.a" / "000012345.vesk"));
    }

    std::filesystem::remove_all(conversations / "user.a" / blocked);
    w.savereceivedmessage(Block{}.text(), id);
    EXPECT_EQ(id, "12345") << blocked;
    EXPECT_EQ(w.writefaulttext(), "") << blocked;
    EXPECT_EQ(readfile(conversations / "user.a" / "000012345.PNG"), std::string("\x00\x01\x02", 3)) << blocked;
    EXPECT_EQ(lastreceived(), 12345) << blocked;
    semholder hold(w);
    w.fsemaphore->flastidreceivedok = -1;
    std::filesystem::remove(vesk / "Vesk.pref");
  }
}

// A message whose record is on the disk already (the service sends it again until it has the
// acknowledgement) is not stored again: the record, delivery mark included, stays as it is.
TEST_F(StoreTest, AMessageStoredAlreadyIsLeftAsItIs) {
  const std::string whole =
      "<ID>12345</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:05:59</AT>";
  const std::string own =
      "<ID>12345</ID><SR>1</SR><F>moi</F><D>user.a</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:05:59</AT>";
  struct Case {
    std::string what;
    std::string tx;
    std::string stored;  // the file there before
    bool kept;
  } cases[] = {
      {"whole record", "0", whole, true},
      {"with a delivery mark", "0", "<AC><A>12345</A><AN>user.a</AN></AC>" + whole, true},
      {"one of the user's own, sent from here", "1", "<AC><A>12345</A><AN>user.a</AN></AC>" + own, true},
      {"one of the user's own, from another device", "2", own, true},
      {"empty file", "0", "", false},
      {"cut short", "0", whole.substr(0, whole.find("<AT>")), false},
      {"not a record", "0", "garbage", false},
      {"another id", "0", "<ID>12346</ID><SR>0</SR><AT></AT>", false},
      {"a message of the user's own under that id", "0", own, false},
      {"a message from another user under that id", "1", whole, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(conversations);
    std::filesystem::create_directories(conversations / "user.a");
    ASSERT_EQ(Window1Store::writeFileContent(conversations / "user.a", "000012345.vesk", c.stored, false), 0);
    aes->answers[kSealed] = "<DA>Qm9uam91cg==</DA>";
    const int runs = aes->runs;
    Block b;
    b.tx = c.tx;
    if (c.tx != "0") b.destination = "user.a";
    std::string id;
    bool already = !c.kept;
    const std::string record = w.savereceivedmessage(b.text(), id, already);
    EXPECT_EQ(already, c.kept);
    EXPECT_EQ(id, "12345");
    const std::string now = readfile(conversations / "user.a" / "000012345.vesk");
    if (c.kept) {
      EXPECT_EQ(now, c.stored);
      EXPECT_EQ(record, c.stored);
      EXPECT_EQ(aes->runs, runs);  // nothing deciphered
    } else {
      EXPECT_EQ(now, record);
      EXPECT_NE(record.find("<DA>Qm9uam91cg==</DA>"), std::string::npos) << record;
    }
  }
}

TEST_F(StoreTest, ConversationFolderByKindOfMessage) {
  struct Case {
    const char *tx, *group, *sender, *destination, *folder, *storedsender, *storeddestination;
  } cases[] = {
      {"0", "team1", "user.a", "moi", "team1", "user.a", "moi"},
      {"0", "", "user.a", "moi", "user.a", "user.a", "moi"},
      {"0", "", "", "moi", "Inconnu", "Inconnu", "moi"},
      {"1", "team1", "user.a", "dest.b", "dest.b", "user.a", "dest.b"},
      {"1", "", "", "dest.b", "dest.b", "Inconnu", "dest.b"},
      {"7", "team1", "moi", "", "Inconnu", "moi", "Inconnu"},
  };
  int n = 100;
  for (const auto& c : cases) {
    aes->answers[kSealed] = "<DA>U2FsdXQ=</DA>";
    Block b;
    b.mid = std::to_string(++n);
    b.tx = c.tx, b.group = c.group, b.sender = c.sender, b.destination = c.destination;
    std::string id;
    const std::string record = w.savereceivedmessage(b.text(), id);
    EXPECT_EQ(id, b.mid);
    const auto file = conversations / c.folder / Window1Store::getveskfilename(b.mid);
    EXPECT_EQ(readfile(file), record) << c.folder;
    std::string value;
    EXPECT_TRUE(Window1Store::ExtractXMLBlock(record, "F", 1, value));
    EXPECT_EQ(value, c.storedsender);
    EXPECT_TRUE(Window1Store::ExtractXMLBlock(record, "D", 1, value));
    EXPECT_EQ(value, c.storeddestination);
    EXPECT_TRUE(Window1Store::ExtractXMLBlock(record, "G", 1, value)) << "a received record always has G";
    EXPECT_EQ(value, c.group);
    EXPECT_TRUE(Window1Store::ExtractXMLBlock(record, "SR", 1, value));
    EXPECT_EQ(value, c.tx);
  }
}

TEST_F(StoreTest, LastIdsOnlyRiseAndThePreferenceFileIsWrittenOnRise) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA>";
  Block b;
  b.mid = "10";
  std::string id;
  w.savereceivedmessage(b.text(), id);
  EXPECT_EQ(lastreceived(), 10);
  ASSERT_TRUE(std::filesystem::exists(vesk / "Vesk.pref"));
  std::filesystem::remove(vesk / "Vesk.pref");
  b.mid = "5";
  w.savereceivedmessage(b.text(), id);
  EXPECT_EQ(id, "5");
  EXPECT_EQ(lastreceived(), 10);
  EXPECT_FALSE(std::filesystem::exists(vesk / "Vesk.pref")) << "no second write";
  EXPECT_EQ(lastsent(), -1);

  // One of the user's own messages sent from elsewhere raises the sent id only; ids beyond
  // double precision compare exactly.
  b.tx = "1";
  b.mid = "9007199254740993";
  w.savereceivedmessage(b.text(), id);
  EXPECT_EQ(lastsent(), 9007199254740993LL);
  EXPECT_EQ(lastreceived(), 10);
  FakeWindow reader;
  reader.fveskfolder = vesk;
  reader.LoadPreferences();
  semholder hold(reader);
  EXPECT_EQ(reader.fsemaphore->flastidsentok, 9007199254740993LL);
  EXPECT_EQ(reader.fsemaphore->flastidreceivedok, 10);
}

TEST_F(StoreTest, SentRecordBytesAndPictureCopy) {
  const std::string picture("\xFF\xD8\xFF\x00jpeg", 8);
  const std::string reply = "<ERR>0</ERR><SID>777</SID><AT>2026-12-14 09:10:00</AT>";
  const std::string block =
      "<SE>4</SE><M><DS><D>cardiologie</D></DS><DA>U2FsdXQ=</DA><PJ><T>JPEG</T><F>dmFjYW5jZXMuanBn</F>"
      "<DB>/9j/AGpwZWc=</DB></PJ></M>";
  const std::string record = w.savesentmessagetofile(reply, block, picture);
  const std::string expected =
      "<ID>777</ID><SR>1</SR><F>moi</F><D>cardiologie</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:10:00</AT>"
      "<PJ><UF>000000777.JPEG</UF><F>dmFjYW5jZXMuanBn</F><T>JPEG</T></PJ>";
  EXPECT_EQ(record, expected);
  EXPECT_EQ(readfile(conversations / "cardiologie" / "000000777.vesk"), expected);
  EXPECT_EQ(readfile(conversations / "cardiologie" / "000000777.JPEG"), picture);
  EXPECT_EQ(lastsent(), 777);
  EXPECT_EQ(lastreceived(), -1);
  EXPECT_EQ(record.find("<G>"), std::string::npos);
}

TEST_F(StoreTest, SentRecordWithoutPictureAndWithNoPictureBytes) {
  const std::string reply = "<ERR>0</ERR><SID>12</SID><AT>2026-12-14 09:10:00</AT>";
  EXPECT_EQ(w.savesentmessagetofile(reply, "<SE>1</SE><M><DS><D>bob</D></DS><DA>U2FsdXQ=</DA></M>", {}),
            "<ID>12</ID><SR>1</SR><F>moi</F><D>bob</D><DA>U2FsdXQ=</DA><AT>2026-12-14 09:10:00</AT>");
  const std::string withpicture =
      "<SE>2</SE><M><DS><D>bob</D></DS><DA>U2FsdXQ=</DA><PJ><T>PNG</T><F>eC5wbmc=</F><DB>AA==</DB></PJ></M>";
  const std::string reply2 = "<ERR>0</ERR><SID>13</SID><AT>2026-12-14 09:11:00</AT>";
  const std::string record = w.savesentmessagetofile(reply2, withpicture, std::nullopt);
  EXPECT_NE(record.find("<PJ><UF>000000013.PNG</UF><F>eC5wbmc=</F><T>PNG</T></PJ>"), std::string::npos);
  EXPECT_EQ(tree(conversations / "bob"), (std::set<std::string>{"000000012.vesk", "000000013.vesk"}));
  EXPECT_EQ(lastsent(), 13);
}

// A send the service accepted without an id is kept aside, whole, never under a made-up name;
// another such send is kept beside it.
TEST_F(StoreTest, SentWithoutIdIsKeptAsideWithItsPicture) {
  const std::string picture("\xFF\xD8\x00\xFF\xD9", 5);
  bool stored = false;
  const std::string record = w.savesentmessagetofile(
      "<ERR>0</ERR><AT>2026-12-14 10:00:00</AT>",
      "<M><DS><D>bob</D></DS><DA>U2FsdXQ=</DA><PJ><T>JPEG</T><F>eC5qcGc=</F></PJ></M>", picture, stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(record, "<ID></ID><SR>1</SR><F>moi</F><D>bob</D><DA>U2FsdXQ=</DA><AT>2026-12-14 10:00:00</AT>"
                    "<PJ><UF>000000000.JPEG</UF><F>eC5qcGc=</F><T>JPEG</T></PJ>");
  EXPECT_TRUE(tree(conversations).empty());
  EXPECT_EQ(lastsent(), -1);
  const auto aside = tree(w.asidefolder());
  ASSERT_EQ(aside.size(), 1u);
  const std::string name = *aside.begin();
  EXPECT_TRUE(std::regex_match(name, std::regex("sansid-[0-9a-f]{16}\\.xml"))) << name;
  EXPECT_EQ(readfile(w.asidefolder() / name), "<REC>" + record + "</REC><DB>" + vesktext::base64encode(picture) + "</DB>");
  EXPECT_EQ(std::filesystem::status(w.asidefolder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(w.asidefolder() / name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  w.savesentmessagetofile("<ERR>0</ERR><SID></SID><AT>2026-12-14 10:00:05</AT>",
                          "<M><DS><D>bob</D></DS><DA>QXV0cmU=</DA></M>", std::nullopt, stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(tree(w.asidefolder()).size(), 2u);
  EXPECT_TRUE(tree(conversations).empty());
}

TEST_F(StoreTest, NoLastSentMessageFromTheWindowStoresNothingUseful) {
  // Window1 hands over its send worker's results; the store alone has none.
  EXPECT_EQ(w.savesentmessagetofile(), "<ID></ID><SR>1</SR><F>moi</F><D></D><DA></DA><AT></AT>");
  EXPECT_TRUE(tree(conversations).empty());
}

TEST_F(StoreTest, RecordRewriteReplacesTheWholeFile) {
  aes->answers[kSealed] = "<DA>" + std::string(400, 'Q') + "</DA>";
  std::string id;
  w.savereceivedmessage(Block{}.text(), id);
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA>";
  const std::string record = w.savereceivedmessage(Block{}.text(), id);
  EXPECT_EQ(readfile(conversations / "user.a" / "000012345.vesk"), record);
  EXPECT_EQ(tree(conversations / "user.a"), std::set<std::string>{"000012345.vesk"}) << "no temporary left";
}

// Names, ids and types from outside never place anything outside the conversations folder,
// nor a hidden or oddly named entry inside it.
TEST_F(StoreTest, NamesThatAreNoFolderNamesAreStoredInTheirOwnFolder) {
  std::filesystem::create_directories(root.path() / "outside");
  const std::string nul("a\0b", 3);
  struct Case {
    std::string field, value;
  } cases[] = {
      {"G", "../outside"}, {"G", ".."}, {"G", "."},       {"G", ".hidden"}, {"G", "a/b"},
      {"G", "a\\b"},       {"G", nul},  {"G", "/tmp"},    {"F", "../../x"}, {"F", ".."},
      {"D", "../outside"}, {"D", "..\\x"}, {"G", std::string(300, 'g')},
  };
  int64_t mid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value.substr(0, 20));
    aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>JPEG</T><F>eA==</F><DB>AA==</DB></PJ>";
    Block b;
    b.mid = std::to_string(++mid);
    if (c.field == "G") b.group = c.value;
    if (c.field == "F") b.sender = c.value;
    if (c.field == "D") {
      b.destination = c.value;
      b.tx = "1";
    }
    std::string id;
    const std::string record = w.savereceivedmessage(b.text(), id);
    EXPECT_EQ(id, b.mid);
    // The record and its picture, in the one folder that keeps the name.
    const std::filesystem::path folder = w.conversationpath(c.value);
    ASSERT_EQ(folder.parent_path(), conversations);
    EXPECT_EQ(w.conversationnameoffolder(folder), c.value);
    EXPECT_EQ(readfile(folder / Window1Store::getveskfilename(b.mid)), record);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / (Window1Store::strndigits(mid, 8) + ".JPEG")));
    EXPECT_TRUE(tree(root.path() / "outside").empty());
  }
  // The same for a sent message's destination.
  for (const std::string d : {"../outside", "..", ".x", "a/b"}) {
    SCOPED_TRACE(d);
    w.savesentmessagetofile("<SID>" + std::to_string(++mid) + "</SID>", "<M><DS><D>" + d + "</D></DS><DA></DA></M>", {});
    EXPECT_TRUE(std::filesystem::is_regular_file(w.conversationpath(d) / Window1Store::getveskfilename(std::to_string(mid))));
  }
  EXPECT_TRUE(tree(root.path() / "outside").empty());
  EXPECT_EQ(lastsent(), mid);
}

// A message whose id is no id is stored in no conversation and raises nothing: it is kept aside
// at once, with its picture, once however often it comes.
TEST_F(StoreTest, IdsThatAreNoIdsAreKeptAsideOnce) {
  size_t kept = 0;
  for (const char* mid : {"", "12/../../x", "-5", "1e5", "<A>1</A>", "99999999999999999999", " 12", "../../../pwn"}) {
    SCOPED_TRACE(mid);
    aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>JPEG</T><F>eA==</F><DB>AA==</DB></PJ>";
    Block b;
    b.mid = mid;
    for (int again = 0; again < 2; ++again) {
      std::string id = "stale";
      bool already = false;
      const std::string record = w.savereceivedmessage(b.text(), id, already);
      EXPECT_NE(record, "");
      EXPECT_EQ(id, "");
      EXPECT_EQ(already, again == 1);
      EXPECT_TRUE(tree(conversations).empty());
      EXPECT_EQ(lastreceived(), -1);
      EXPECT_EQ(lastsent(), -1);
      EXPECT_EQ(tree(w.asidefolder()).size(), kept + 1);
    }
    ++kept;
  }
  const std::string one = readfile(w.asidefolder() / *tree(w.asidefolder()).begin());
  EXPECT_EQ(one.rfind("<REC><ID>", 0), 0u) << one;
  EXPECT_NE(one.find("</REC><DB>AA==</DB>"), std::string::npos) << one;
  w.savesentmessagetofile("<SID>../5</SID>", "<M><DS><D>bob</D></DS><DA></DA></M>", {});
  EXPECT_TRUE(tree(conversations).empty());
  EXPECT_EQ(tree(w.asidefolder()).size(), kept + 1);
  EXPECT_EQ(lastsent(), -1);
}

TEST_F(StoreTest, AttachmentTypesOtherThanPicturesGiveNoFile) {
  struct Case {
    std::string type, storedtype, file;
  } cases[] = {
      {"JPEG", "JPEG", "000012345.JPEG"},
      {"png", "png", "000012345.png"},
      {"Jpeg", "Jpeg", "000012345.Jpeg"},
      {"", "", ""},
      {"GIF", "", ""},
      {"JPG", "", ""},
      {"../../../outside/x", "", ""},
      {"JPEG/../../x", "", ""},
      {"</T><A>1</A>", "", ""},
      {"vesk", "", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(conversations / "user.a");
    aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>" + c.type + "</T><F>eA==</F><DB>AAEC</DB></PJ>";
    std::string id;
    const std::string record = w.savereceivedmessage(Block{}.text(), id);
    EXPECT_NE(record.find("<PJ><UF>000012345." + c.storedtype + "</UF><F>eA==</F><T>" + c.storedtype + "</T></PJ>"),
              std::string::npos)
        << c.type << " -> " << record;
    std::set<std::string> expected = {"000012345.vesk"};
    if (!c.file.empty()) expected.insert(c.file);
    EXPECT_EQ(tree(conversations / "user.a"), expected) << c.type;
    EXPECT_EQ(tree(conversations).size(), expected.size() + 1) << c.type;
  }
  // A sent picture of another kind is not copied either.
  w.savesentmessagetofile("<SID>8</SID>",
                          "<M><DS><D>bob</D></DS><DA></DA><PJ><T></T><F>ZG9jLmdpZg==</F></PJ></M>",
                          std::string("GIF89a"));
  EXPECT_EQ(tree(conversations / "bob"), std::set<std::string>{"000000008.vesk"});
}

TEST_F(StoreTest, PictureNameThatIsNotBase64IsStoredEncoded) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA><PJ><T>PNG</T><F>a.png</F><DB>AA==</DB></PJ>";
  std::string id;
  const std::string record = w.savereceivedmessage(Block{}.text(), id);
  EXPECT_NE(record.find("<F>YS5wbmc=</F>"), std::string::npos) << record;
}

// A conversations folder that vanished is a local fault as well.
TEST_F(StoreTest, NoConversationsFolderStoresNothing) {
  std::filesystem::remove_all(conversations);
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA>";
  std::string id = "x";
  EXPECT_EQ(w.savereceivedmessage(Block{}.text(), id), "");
  EXPECT_NE(w.writefaulttext(), "");
  EXPECT_EQ(id, "");
  EXPECT_FALSE(std::filesystem::exists(conversations));
  EXPECT_EQ(lastreceived(), -1);
}

#ifdef VESK_TOLVENARAES
TEST_F(StoreTest, ReceivedThroughTheRealAesProgram) {
  const auto tools = root.path() / "VeskComposants";
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file(VESK_TOLVENARAES, tools / "tolvenaraes");
  std::filesystem::permissions(tools / "tolvenaraes", std::filesystem::perms::owner_all);
  w.ftolvenarexefilepath = tools.string() + "/";
  w.frunner = std::make_unique<VeskPosixProcessRunner>();
  const std::string password = Window1Store::generateaespass();
  {
    semholder hold(w);
    w.fsemaphore->fpassword = password;
  }
  const std::string sealed =
      w.aesutil("<DA>w4dhIHZhID8=</DA><PJ><T>PNG</T><F>eC5wbmc=</F><DB>iVBORw==</DB></PJ>", password, 0);
  ASSERT_FALSE(sealed.empty());
  Block b;
  b.data = sealed;
  std::string id;
  const std::string record = w.savereceivedmessage(b.text(), id);
  EXPECT_EQ(record,
            "<ID>12345</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>w4dhIHZhID8=</DA>"
            "<AT>2026-12-14 09:05:59</AT><PJ><UF>000012345.PNG</UF><F>eC5wbmc=</F><T>PNG</T></PJ>");
  EXPECT_EQ(readfile(conversations / "user.a" / "000012345.PNG"), "\x89PNG");

  // A text the program refuses to decipher keeps the marker.
  b.mid = "12346";
  b.data = "<IV>00</IV><AE>%%%</AE>";
  EXPECT_NE(w.savereceivedmessage(b.text(), id).find("<DA>" + kUndecryptable + "</DA>"), std::string::npos);
  EXPECT_EQ(id, "12346");
}
#endif

}  // namespace
