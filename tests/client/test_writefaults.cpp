// Write faults: a message that cannot be stored whole is not stored, raises no id, and is told
// in French, once, until writing works again; the names of the atomic writes' leftovers.
#include <gtest/gtest.h>

#include <cerrno>

#include "StoreFixture.h"

namespace {

const std::string kSealed = "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>c2VhbGVk</AE>";

std::string block(const std::string& mid) {
  return "<MID>" + mid + "</MID><F>user.a</F><D>moi</D><AT>2026-12-14 09:05:59</AT><DA>" + kSealed +
         "</DA><G></G><TX>0</TX>";
}

TEST(WriteFaults, FrenchWordsForEachCause) {
  const struct {
    int errnum;
    const char* words;
  } cases[] = {
      {ENOSPC, "Disque plein"},
      {EDQUOT, "Quota d\xC3\xA9pass\xC3\xA9"},
      {EROFS, "Disque en lecture seule"},
      {EIO, "Erreur d'entr\xC3\xA9" "e-sortie du disque"},
      {EACCES, "\xC3\x89" "criture refus\xC3\xA9" "e"},
      {ENOENT, "Dossier disparu"},
      {EMFILE, "\xC3\x89" "criture impossible"},
  };
  for (const auto& c : cases) EXPECT_EQ(Window1Store::writefaultwords(c.errnum), c.words) << c.errnum;
}

TEST_F(StoreTest, AFaultIsToldWithItsFolderUntilAWriteThereWorks) {
  EXPECT_EQ(w.writefaulttext(), "");
  w.notewrite(Window1Store::VeskWhere::data, conversations / "bob", ENOSPC);
  EXPECT_EQ(w.writefaulttext(), "Disque plein : dossier des messages " + (conversations / "bob").string());
  // The runtime folder's fault waits behind the data folder's.
  w.notewrite(Window1Store::VeskWhere::runtime, root.path() / "tmp", EROFS);
  EXPECT_EQ(w.writefaulttext().find("Disque plein"), 0u);
  w.notewrite(Window1Store::VeskWhere::data, conversations / "bob", 0);
  EXPECT_EQ(w.writefaulttext(), "Disque en lecture seule : dossier de travail " + (root.path() / "tmp").string());
  w.notewrite(Window1Store::VeskWhere::runtime, {}, 0);
  EXPECT_EQ(w.writefaulttext(), "");
}

// A message whose id is no id can never be stored: given back with no id, it holds nothing back.
TEST_F(StoreTest, AMessageWhoseIdIsNoIdIsPassedOver) {
  aes->answers[kSealed] = "<DA>U2FsdXQ=</DA>";
  std::string id = "stale";
  EXPECT_NE(w.savereceivedmessage(block("../1"), id), "");
  EXPECT_EQ(id, "");
  EXPECT_EQ(w.writefaulttext(), "");
}

// The sent record and its picture are on the disk before the last sent id rises; one that cannot
// be written raises nothing.
TEST_F(StoreTest, TheLastSentIdNamesOnlyARecordOnTheDisk) {
  const std::string reply = "<ERR>0</ERR><SID>2001</SID><AT>2026-12-14 10:00:00</AT>";
  const std::string sent = "<SE>0</SE><M><DS><D>bob</D></DS><DA>U2FsdXQ=</DA></M>";
  writefile(conversations / "bob", "");
  bool stored = true;
  w.savesentmessagetofile(reply, sent, std::nullopt, stored);
  EXPECT_FALSE(stored);
  EXPECT_EQ(lastsent(), -1);
  std::filesystem::remove(conversations / "bob");
  w.savesentmessagetofile(reply, sent, std::nullopt, stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(lastsent(), 2001);
  EXPECT_TRUE(std::filesystem::is_regular_file(conversations / "bob" / "000002001.vesk"));
}

TEST(WriteFaults, LeftoverNamesOfTheAtomicWrites) {
  for (const char* name : {".vesktmp-Ab12Cd", ".vesktmp-zzzzzz", ".vesktmp-0123456789ab"}) {
    EXPECT_TRUE(VeskIsReplacementLeftoverName(name)) << name;
  }
  for (const char* name : {".vesktmp-", ".vesktmp-Ab12C", ".vesktmp-Ab12Cd7", ".vesktmp-0123456789AB",
                           ".vesktmp-Ab-2Cd", "vesktmp-Ab12Cd", "000001001.vesk", ".vesktmp-0123456789abc"}) {
    EXPECT_FALSE(VeskIsReplacementLeftoverName(name)) << name;
  }
}

}  // namespace
