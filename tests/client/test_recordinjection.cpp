// No value of a message block can carry a tag into a record or stand in for another element.
#include <algorithm>

#include "StoreFixture.h"

namespace {

const std::string kSealed = "<IV>00112233445566778899AABBCCDDEEFF</IV><AE>c2VhbGVk</AE>";
// The fake program can decipher this one too, so a record built from it would show the forged text
// plainly instead of the mark of a failed deciphering.
const std::string kForged = "<IV>FFEEDDCCBBAA99887766554433221100</IV><AE>Zm9yZ2Vk</AE>";

// Every value of a record, with the number of its tags.
struct Shape {
  size_t tags = 0;
  bool valuesclean = true;
};

Shape shapeof(const std::string& record) {
  Shape s;
  // Each element adds two, its opening and its closing tag.
  s.tags = static_cast<size_t>(std::count(record.begin(), record.end(), '<'));
  for (const char* tag : {"ID", "SR", "F", "G", "D", "DA", "AT"}) {
    std::string value;
    Window1Store::ExtractXMLBlock(record, tag, 1, value);
    if (value.find_first_of("<>") != std::string::npos) s.valuesclean = false;
  }
  return s;
}

// The header elements come first and the DA element last, so that a tag written into a header
// value stands before the real element.
std::string block(const std::string& field, const std::string& value) {
  const std::pair<std::string, std::string> headers[] = {
      {"MID", "12345"}, {"TX", "0"}, {"F", "user.a"}, {"D", "moi"}, {"G", "equipe"}, {"AT", "2026-12-14 09:05:59"}};
  std::string text;
  for (const auto& [tag, standard] : headers) {
    // A field that is no header, such as the empty one, changes nothing and gives the standard
    // block.
    text += "<" + tag + ">" + (tag == field ? value : standard) + "</" + tag + ">";
  }
  return text + "<DA>" + kSealed + "</DA>";
}

TEST_F(StoreTest, ReceivedHeaderValuesNeverStandInForOtherElements) {
  aes->answers[kSealed] = "<DA>Qm9uam91cg==</DA>";
  aes->answers[kForged] = "<DA>Zm9yZ2Vk</DA>";
  const std::string forgedda = "<DA>" + kForged + "</DA>";
  // Forged DA elements all stand ahead of the real one, and the same holds for the AT put in G and
  // the G put in F: a search of the raw block for the first G in the last case would find autre.
  const std::string cases[][2] = {
      {"D", "moi" + forgedda},
      {"G", "equipe" + forgedda},
      {"F", "user.a" + forgedda},
      {"AT", "2026" + forgedda},
      {"TX", "0" + forgedda},
      {"MID", "12345" + forgedda},
      {"G", "equipe<AT>1999-01-01 00:00:00</AT>"},
      {"F", "user.a<G>autre</G><MID>999</MID>"},
  };
  for (const auto& [field, value] : cases) {
    std::string id;
    const std::string record = w.savereceivedmessage(block(field, value), id);
    std::string text, at, group;
    Window1Store::ExtractXMLBlock(record, "DA", 1, text);
    Window1Store::ExtractXMLBlock(record, "AT", 1, at);
    Window1Store::ExtractXMLBlock(record, "G", 1, group);
    EXPECT_EQ(text, "Qm9uam91cg==") << field << ": " << value;
    if (field != "AT") {
      EXPECT_EQ(at, "2026-12-14 09:05:59") << field << ": " << value;
    }
    if (field != "G") {
      EXPECT_EQ(group, "equipe") << field << ": " << value;
    }
    const Shape shape = shapeof(record);
    // Seven elements, ID, SR, F, G, D, DA and AT, with two tags each.
    EXPECT_EQ(shape.tags, 14u) << record;
    EXPECT_TRUE(shape.valuesclean) << record;
  }
}

TEST_F(StoreTest, CleanedHeaderValuesAreStoredWithoutTags) {
  aes->answers[kSealed] = "<DA>Qm9uam91cg==</DA>";
  std::string id;
  // Cleaning drops the angle brackets and nothing else: the B element around 12 leaves B12/B,
  // slash included.
  const std::string record = w.savereceivedmessage(block("AT", "2026<B>12</B>"), id);
  EXPECT_EQ(record,
            "<ID>12345</ID><SR>0</SR><F>user.a</F><G>equipe</G><D>moi</D><DA>Qm9uam91cg==</DA>"
            "<AT>2026B12/B</AT>");
  EXPECT_EQ(id, "12345");
  EXPECT_EQ(readfile(conversations / "equipe" / "000012345.vesk"), record);
}

// A picture is the deciphered text's own PJ element, never one written inside its DA value.
TEST_F(StoreTest, PictureOnlyFromTheDecipheredTextsOwnLevel) {
  // Here the PJ is inside DA, so the record gets no PJ and the folder no picture file; below, the
  // same PJ stands after DA and is taken.
  aes->answers[kSealed] =
      "<DA>SGk=<PJ><T>PNG</T><F>eC5wbmc=</F><DB>AAEC</DB></PJ></DA>";
  std::string id;
  const std::string record = w.savereceivedmessage(block("", ""), id);
  EXPECT_EQ(record.find("<PJ>"), std::string::npos) << record;
  EXPECT_EQ(tree(conversations / "equipe"), std::set<std::string>{"000012345.vesk"});

  std::filesystem::remove_all(conversations / "equipe");  // not the message stored above
  aes->answers[kSealed] = "<DA>SGk=</DA><PJ><T>PNG</T><F>eC5wbmc=</F><DB>AAEC</DB></PJ>";
  const std::string withpicture = w.savereceivedmessage(block("", ""), id);
  EXPECT_NE(withpicture.find("<PJ><UF>000012345.PNG</UF>"), std::string::npos) << withpicture;
  // AAEC is the Base64 of the bytes 0, 1 and 2; the length is given because the string starts with
  // a null byte.
  EXPECT_EQ(readfile(conversations / "equipe" / "000012345.PNG"), std::string("\x00\x01\x02", 3));
}

TEST_F(StoreTest, SentRecordTakesNoTagFromTheServersReply) {
  const std::string message = "<SE>1</SE><M><DS><D>bob</D></DS><DA>U2FsdXQ=</DA></M>";
  // The first reply hides a DA in its date, the second an F in its id. ID comes before F in the
  // record, so a tag let through there would be found before the real sender.
  const std::string replies[] = {
      "<ERR>0</ERR><SID>12</SID><AT>2026<DA>Zm9yZ2Vk</DA></AT>",
      "<ERR>0</ERR><SID>12<F>mallory</F></SID><AT>2026-12-14 09:10:00</AT>",
  };
  for (const std::string& reply : replies) {
    const std::string record = w.savesentmessagetofile(reply, message, {});
    const Shape shape = shapeof(record);
    // A sent record has no G, which leaves six elements and twelve tags.
    EXPECT_EQ(shape.tags, 12u) << record;
    EXPECT_TRUE(shape.valuesclean) << record;
    std::string sender;
    Window1Store::ExtractXMLBlock(record, "F", 1, sender);
    EXPECT_EQ(sender, "moi");
  }
}

}  // namespace
