/*
 * Tests the binary file Vesk.pref by saving it from one FakeWindow and loading it into another, or
 * by writing altered bytes and loading those. The file is a run of fields without names, so each
 * value is known only by its position and by the lengths before it. Loading goes from front to
 * back and stops at the first field that is cut or invalid: what was read stays and the rest keeps
 * its start value. Places of other identities come last, after a count, so damage there cannot
 * reach the main fields.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "FakeWindow.h"

namespace {

// Members stand in the order in which the file holds them after its leading value. The brace lists
// in the tests and the field numbers in the truncation test depend on that order.
struct PrefValues {
  int64_t lastreceived;
  std::string conversation;
  std::string identity;
  bool notif, rxsound, sendbip;
  int64_t lastack;
  int64_t lastsent;
};

// Some values live in the window and others in its fsemaphore, so hold covers the whole copy and
// they are set as one group.
void store(FakeWindow& w, const PrefValues& v) {
  semholder hold(w);
  w.fsemaphore->flastidreceivedok = v.lastreceived;
  w.flastconversationname = v.conversation;
  w.fsemaphore->ftolmail = v.identity;
  w.fprefnotif = v.notif;
  w.fprefrxsound = v.rxsound;
  w.fprefsendbip = v.sendbip;
  w.fsemaphore->flastackid = v.lastack;
  w.fsemaphore->flastidsentok = v.lastsent;
}

// The result is built before hold is destroyed, so the values read belong together.
PrefValues take(FakeWindow& w) {
  semholder hold(w);
  return {w.fsemaphore->flastidreceivedok, w.flastconversationname, w.fsemaphore->ftolmail,
          w.fprefnotif, w.fprefrxsound, w.fprefsendbip, w.fsemaphore->flastackid,
          w.fsemaphore->flastidsentok};
}

void expectsame(const PrefValues& a, const PrefValues& b) {
  EXPECT_EQ(a.lastreceived, b.lastreceived);
  EXPECT_EQ(a.conversation, b.conversation);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_EQ(a.notif, b.notif);
  EXPECT_EQ(a.rxsound, b.rxsound);
  EXPECT_EQ(a.sendbip, b.sendbip);
  EXPECT_EQ(a.lastack, b.lastack);
  EXPECT_EQ(a.lastsent, b.lastsent);
}

std::string readall(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeraw(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What a window holds before anything is loaded: -1 for the ids, empty texts, true for the three
// switches. Tests compare with it to show that a field was left alone.
const PrefValues kStart = {-1, "", "", true, true, true, -1, -1};

// b after it read a preference file holding bytes, in dir.
void readfrom(FakeWindow& b, const std::filesystem::path& dir, const std::string& bytes) {
  writeraw(dir / "Vesk.pref", bytes);
  b.fveskfolder = dir;
  b.LoadPreferences();
}

// The bytes of the preference file saved for v and the places of other identities, in dir.
std::string written(const std::filesystem::path& dir, const PrefValues& v,
                    const std::map<std::string, veskplace>& places = {}) {
  FakeWindow a;
  a.fveskfolder = dir;
  store(a, v);
  {
    semholder hold(a);
    // hold ends with this block, before SavePreferences is called on the same window.
    a.fsemaphore->fplaces = places;
  }
  a.SavePreferences();
  return readall(dir / "Vesk.pref");
}

TEST(Preferences, NoFileKeepsTheStartValues) {
  TempDir dir;
  FakeWindow w;
  w.fveskfolder = dir.path();
  w.LoadPreferences();
  expectsame(take(w), kStart);
}

class PrefRoundTrip : public ::testing::TestWithParam<PrefValues> {};

TEST_P(PrefRoundTrip, SaveThenLoadGivesTheSameValues) {
  TempDir dir;
  FakeWindow a;
  a.fveskfolder = dir.path();
  store(a, GetParam());
  a.SavePreferences();
  const std::string bytes = readall(dir.path() / "Vesk.pref");
  ASSERT_GE(bytes.size(), 8u);
  // Integers are stored with the high byte first, so the value 1 ends in the byte 01. The explicit
  // length keeps the zero bytes in the string.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\0\1", 8)) << "leading value 1";

  FakeWindow b;
  b.fveskfolder = dir.path();
  b.LoadPreferences();
  expectsame(take(b), GetParam());
}

// The numbers exceed 32 bits on purpose: 2^31+5, 2^40+1 and 2^32 would be damaged by a narrower
// field, and the two 64-bit extremes test the sign. The switches take different patterns, so
// swapped ones would show. The last literal of the garcia name is split because its a would be
// read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Values, PrefRoundTrip,
    ::testing::Values(PrefValues{-1, "", "", true, true, true, -1, -1},
                      PrefValues{(int64_t{1} << 31) + 5, "Dr H\xC3\xA9l\xC3\xA8ne M\xC3\xBCller", "jos\xC3\xA9.garc\xC3\xAD" "a",
                                 false, true, false, (int64_t{1} << 40) + 1, 4294967296},
                      PrefValues{INT64_MAX, std::string(100, 'c'), "id", true, false, true, INT64_MIN, 0},
                      PrefValues{0, "Groupe \"cardio\"; <B>", "x", false, false, false, 7, -1}));

TEST(Preferences, LeadingValueIsIgnored) {
  TempDir dir;
  FakeWindow a;
  a.fveskfolder = dir.path();
  const PrefValues v = {12, "conv", "me", false, true, false, 34, 56};
  store(a, v);
  a.SavePreferences();
  std::string bytes = readall(dir.path() / "Vesk.pref");
  // Another leading value of the same width must change nothing, as the fields after it are still
  // at the same places.
  bytes.replace(0, 8, std::string("\x7F\xFF\x00\x00\x00\x00\x00\x09", 8));
  writeraw(dir.path() / "Vesk.pref", bytes);
  FakeWindow b;
  b.fveskfolder = dir.path();
  b.LoadPreferences();
  expectsame(take(b), v);
}

// A file cut at any length gives the whole fields before the cut and leaves the others.
TEST(Preferences, TruncatedFileTakesOnlyWholeFields) {
  TempDir dir;
  const PrefValues v = {111, "conv\xC3\xA9", "ident", false, false, false, 222, 333};
  const std::string full = written(dir.path(), v);
  // Field ends: 8, 16, 16+4+5, +4+5, +1, +1, +1, +8, +8, and the count of other identities' places.
  // A file of an earlier version ends at 54: all of it is read.
  const size_t ends[] = {8, 16, 26, 35, 36, 37, 38, 46, 54, 62};
  ASSERT_EQ(full.size(), ends[9]);
  // The full length is left out, as the round trip covers it. Each pass uses a new window, so
  // values from a longer or shorter cut cannot remain.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    writeraw(dir.path() / "Vesk.pref", full.substr(0, cut));
    FakeWindow b;
    b.fveskfolder = dir.path();
    b.LoadPreferences();
    const PrefValues got = take(b);
    // cut is the number of bytes kept, so a field is whole once cut reaches its end. With cut = 30
    // the conversation (26) is taken, while the identity (35) keeps its start value.
    auto whole = [&](int field) { return cut >= ends[field]; };
    SCOPED_TRACE(cut);
    EXPECT_EQ(got.lastreceived, whole(1) ? v.lastreceived : kStart.lastreceived);
    EXPECT_EQ(got.conversation, whole(2) ? v.conversation : kStart.conversation);
    EXPECT_EQ(got.identity, whole(3) ? v.identity : kStart.identity);
    EXPECT_EQ(got.notif, whole(4) ? v.notif : kStart.notif);
    EXPECT_EQ(got.rxsound, whole(5) ? v.rxsound : kStart.rxsound);
    EXPECT_EQ(got.sendbip, whole(6) ? v.sendbip : kStart.sendbip);
    EXPECT_EQ(got.lastack, whole(7) ? v.lastack : kStart.lastack);
    EXPECT_EQ(got.lastsent, whole(8) ? v.lastsent : kStart.lastsent);
  }
}

// The places of other identities follow the fields every version reads: those stay as they were,
// for the current identity.
TEST(Preferences, OtherIdentitiesPlacesFollowTheFieldsOfEarlierVersions) {
  TempDir dir;
  const PrefValues v = {111, "conv", "ident", true, false, true, 222, 333};
  const std::string alone = written(dir.path(), v);
  const std::map<std::string, veskplace> places = {{"bob", {1001, 7, 1500}},
                                                    {"jos\xC3\xA9", {-1, -1, 42}}};
  const std::string both = written(dir.path(), v, places);
  // Only the first 54 bytes can be equal: the count right after them is 0 in one file and 2 in the
  // other.
  EXPECT_EQ(both.substr(0, 54), alone.substr(0, 54));

  FakeWindow b;
  b.fveskfolder = dir.path();
  b.LoadPreferences();
  expectsame(take(b), v);
  semholder hold(b);
  // Checked before the loop because operator[] below would insert a missing identity and so change
  // the size.
  ASSERT_EQ(b.fsemaphore->fplaces.size(), 2u);
  for (const auto& [identity, place] : places) {
    SCOPED_TRACE(identity);
    const veskplace& got = b.fsemaphore->fplaces[identity];
    EXPECT_EQ(got.lastreceived, place.lastreceived);
    EXPECT_EQ(got.lastack, place.lastack);
    EXPECT_EQ(got.lastsent, place.lastsent);
  }
}

TEST(Preferences, DamagedPlacesAreTakenWhileWhole) {
  TempDir dir;
  // The map writes bob before carol. A place is a 4-byte length, the name and three 8-byte ids: 31
  // bytes for bob, so carol starts at 93 and ends at 126.
  const std::string full = written(dir.path(), {111, "conv", "ident", true, true, true, 222, 333},
                                   {{"bob", {1, 2, 3}}, {"carol", {4, 5, 6}}});
  // The places: "bob" from 62 to 62+4+3+24, "carol" after it.
  struct Case {
    const char* label;
    std::string bytes;
    std::set<std::string> taken;
  };
  const std::string head = full.substr(0, 54);
  // A cut at 62+20 = 82 falls inside bob, and without the last byte only carol is lost. In the two
  // bad-count cases both places follow intact, yet nothing is taken, so the count is checked
  // before any place is read. The last case holds one whole place, skipped because its name,
  // ident, is the current identity.
  const Case cases[] = {
      {"whole", full, {"bob", "carol"}},
      {"second place cut", full.substr(0, full.size() - 1), {"bob"}},
      {"first place cut", full.substr(0, 62 + 20), {}},
      {"count above any workstation's", head + std::string("\x00\x00\x00\x00\x7F\x00\x00\x00", 8) + full.substr(62), {}},
      {"negative count", head + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + full.substr(62), {}},
      {"the current identity's own", head + std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8) + std::string("\x00\x00\x00\x05", 4) + "ident" +
                                         std::string(24, '\x01'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWindow b;
    readfrom(b, dir.path(), c.bytes);
    semholder hold(b);
    std::set<std::string> taken;
    for (const auto& entry : b.fsemaphore->fplaces) taken.insert(entry.first);
    EXPECT_EQ(taken, c.taken);
    // The current identity's fields stand whatever follows them.
    EXPECT_EQ(b.fsemaphore->flastidsentok, 333);
  }
}

TEST(Preferences, DamagedFieldsStopTheReading) {
  TempDir dir;
  // A valid start: leading value 1, then 5 as the last received id. The cases add their damage
  // after these 16 bytes.
  const std::string head = std::string("\0\0\0\0\0\0\0\1", 8) + std::string("\0\0\0\0\0\0\0\x05", 8);
  struct Case {
    const char* label;
    std::string bytes;
    bool lastreceivedtaken;
    bool conversationtaken;
  };
  // The first length announces far more bytes than the three present. The second, hex 1001, is
  // 4097, and all those bytes are there, so it is refused for its size and not for a short file.
  // In bad_boolean the texts a and b are whole and the switch after them is 7, neither 0 nor 1, so
  // both texts stay and the switch keeps its start value.
  const Case cases[] = {
      {"huge_text_length", head + std::string("\xFF\xFF\xFF\xF0", 4) + "abc", true, false},
      {"text_above_cap", head + std::string("\0\0\x10\x01", 4) + std::string(4097, 'a'), true, false},
      {"bad_boolean", head + std::string("\0\0\0\1a\0\0\0\1b\x07", 11) + std::string(16, '\0'), true, true},
      {"empty_file", "", false, false},
      {"random_bytes", std::string("\x01\x02\x03", 3), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWindow b;
    readfrom(b, dir.path(), c.bytes);
    const PrefValues got = take(b);
    EXPECT_EQ(got.lastreceived, c.lastreceivedtaken ? 5 : -1);
    EXPECT_EQ(got.conversation, c.conversationtaken ? "a" : "");
    EXPECT_TRUE(got.notif);
    EXPECT_EQ(got.lastsent, -1);
  }
}

TEST(Preferences, SaveReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  FakeWindow a;
  a.fveskfolder = dir.path();
  // The first save takes 355 bytes and the second 53, so the second must replace the longer file
  // whole. A single entry in the folder also shows that no helper file remains.
  store(a, {1, std::string(300, 'n'), "long", true, true, true, 2, 3});
  a.SavePreferences();
  store(a, {4, "b", "c", false, false, false, 5, 6});
  a.SavePreferences();
  int entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it)
    ++entries;
  EXPECT_EQ(entries, 1);
  FakeWindow b;
  b.fveskfolder = dir.path();
  b.LoadPreferences();
  expectsame(take(b), {4, "b", "c", false, false, false, 5, 6});
}

TEST(Preferences, NoDataFolderWritesNothing) {
  TempDir dir;
  FakeWindow a;
  a.fveskfolder = dir.path() / "absent";
  // Saving must neither create the missing folder nor fail in a way that stops the test, and
  // loading from it afterwards leaves the start values.
  a.SavePreferences();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
  a.LoadPreferences();
  expectsame(take(a), kStart);
}

}  // namespace
