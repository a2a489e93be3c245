/*
 * Compares the generated history page with expected HTML, byte for byte in most tests.
 * displayhistoryfrommem wraps the fhistory records between a fixed head and tail and hands the
 * page to the window, where FakeWindow exposes it as html, htmlbase and htmlloads;
 * convertlignetohtml turns one record into one bubble. Message text, sender, time and picture name
 * come from outside and must pass through encodeToHTML, while a picture is shown only if its file
 * name and the open conversation both pass the checks.
 */
#include "StoreFixture.h"

namespace {

const std::string kHead =
    "<html><head></head><script>function autoScrolling() {window.scrollTo(0,document.body.scrollHeight)};  "
    "</script> <body onload=\"autoScrolling()\">";
const std::string kTail = "</body></html>";
const std::string kCentreNote =
    ") <font size=-1 color=#444444>Glissez-d&eacute;posez l'image sur le bureau ou dans un dossier pour la "
    "sauvegarder localement</font>";

// Expected left-hand bubble. Its arguments go in unchanged, so callers must pass text that is
// already encoded.
std::string received(const std::string& sender, const std::string& body, const std::string& time) {
  return "<p align=left><table width='80%' bgcolor=#DDDDFF><TR><td align=left><font size=-1 color=888888>" +
         sender + "<BR></font>" + body + "</TD><TD valign=bottom align=right><BR><font color=#888888 size=-1>" +
         time + "</font></TD></TR></TABLE></P>";
}

// Expected right-hand bubble. Delivery changes two things together: the background turns from red
// to green, and a U+221A sign with a space precedes the body. The two spaces before the body are
// there in both states.
std::string own(bool delivered, const std::string& body, const std::string& time) {
  return std::string("<p align=right><table width='80%' bgcolor=") + (delivered ? "#CCFFCC" : "#FFCCCC") +
         "><TR><td align=left>" + (delivered ? "\xE2\x88\x9A " : "") + "  " + body +
         "</TD></TR><TR><TD align=right><font color=#888888 size=-1>" + time + "</font></TD></TR></TABLE></P>";
}

// Expected picture markup, placed before the message text inside a bubble. An empty centre stands
// for a picture without a name, which also loses the hint about dragging it.
std::string imageblock(const std::string& url, const std::string& centre) {
  return "<table><TR><TD align=center><BR><IMG style='max-height:300px;max-width:400px;height:auto;width:auto;' "
         "src='" +
         url + "'><BR><center>" + centre + "</center></TD></TR></TABLE><BR>";
}

TEST_F(StoreTest, EmptyHistoryPage) {
  // Guards the expected constant itself: 19 characters for the html and head tags, 93 for the
  // script with its spacing, 31 for the body tag, 143 in total.
  EXPECT_EQ(kHead.size(), 19u + 93u + 31u);
  w.displayhistoryfrommem();
  EXPECT_EQ(w.html, kHead + kTail);
  EXPECT_EQ(w.htmlloads, 1);
}

TEST_F(StoreTest, PageHoldsOneBubblePerRecordInOrder) {
  // One record of each look: received today, sent on an earlier date and not delivered, sent today
  // and delivered. The date is dropped from the time text only for the two of today.
  w.fhistory = {
      "<ID>1</ID><SR>0</SR><F>user.a</F><G></G><D>moi</D><DA>w4dhIHZhID8=</DA><AT>2026-12-14 09:05:59</AT>",
      "<ID>2</ID><SR>1</SR><F>moi</F><D>user.a</D><DA>U2FsdXQ=</DA><AT>2019-03-04 14:07:33</AT>",
      "<AC><A>3</A><AN>1</AN></AC><ID>3</ID><SR>1</SR><F>moi</F><D>user.a</D><DA>U2FsdXQ=</DA>"
      "<AT>2026-12-14 14:07:33</AT>",
  };
  w.displayhistoryfrommem();
  EXPECT_EQ(w.html, kHead + received("user.a", "&#199;a va &#63;", "09h05") +
                        own(false, "Salut", "2019-03-04 14h07") + own(true, "Salut", "14h07") + kTail);
}

TEST_F(StoreTest, BubbleSideByKind) {
  struct Case {
    const char* record;
    bool left;
  } cases[] = {
      {"<SR>0</SR>", true},  {"<SR>1</SR>", false}, {"<SR>2</SR>", false},
      {"<DA>eA==</DA>", false}, {"<SR> 0</SR>", false}, {"", false},
  };
  // Only an SR of exactly 0 goes to the left. A missing element, another number or a 0 with a
  // space before it all go to the right.
  for (const auto& c : cases) {
    const std::string html = w.convertlignetohtml(c.record);
    EXPECT_EQ(html.rfind("<p align=left>", 0) == 0, c.left) << c.record;
    EXPECT_EQ(html.rfind("<p align=right>", 0) == 0, !c.left) << c.record;
  }
  // The time is a bare h because the letter is put between two slices of the AT text, and both are
  // empty here.
  EXPECT_EQ(w.convertlignetohtml(""), own(false, "", "h"));
  // An empty A element is no delivery.
  EXPECT_EQ(w.convertlignetohtml("<A></A><SR>1</SR>"), own(false, "", "h"));
}

TEST_F(StoreTest, MessageTexts) {
  struct Case {
    std::string da, shown;
  } cases[] = {
      {"U2FsdXQ=", "Salut"},
      {"w4dhIHZhID8=", "&#199;a va &#63;"},
      {"<b>gras</b>", "&#60;b&#62;gras&#60;/b&#62;"},
      {"##Message ind\xC3\xA9" "cryptable !##", "##Message ind&#233;cryptable !##"},
      {"not base64!", "not base64!"},
      {"YQpi", "a&#10;b"},
      {"/w==", "&#65533;"},
      {"PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", "&#60;script&#62;alert(1)&#60;/script&#62;"},
      {"", ""},
  };
  // DA is shown decoded when it is valid base64 and as it stands otherwise, which is how the plain
  // notice about an undecipherable message gets through. Encoding comes after decoding, so markup
  // hidden in base64 is shown as text too. A decoded byte that is not UTF-8, as in the /w== case,
  // becomes the replacement character 65533.
  for (const auto& c : cases) {
    EXPECT_EQ(w.convertlignetohtml("<SR>1</SR><DA>" + c.da + "</DA>"), own(false, c.shown, "h")) << c.da;
  }
  EXPECT_EQ(w.convertlignetohtml("<SR>1</SR>"), own(false, "", "h"));
}

TEST_F(StoreTest, OutsideTextsAreEncoded) {
  // The b tag pushes the time three places to the right. The first 13 characters are then the tag
  // and the date, one character is skipped, and the next two are 14, hence the odd h14. Cutting
  // must come before encoding, or the longer references would shift the positions again.
  const std::string html = w.convertlignetohtml(
      "<SR>0</SR><F><script>alert('x')</script></F><DA>eA==</DA><AT><b>2019-03-04 14:07:33</AT>");
  EXPECT_EQ(html, received("&#60;script&#62;alert('x')&#60;/script&#62;", "x", "&#60;b&#62;2019-03-04h14"));
}

TEST_F(StoreTest, TimeTexts) {
  // Today is 2026-12-14.
  struct Case {
    std::string at, shown;
  } cases[] = {
      {"2026-12-14 09:05:59", "09h05"},
      {"2026-12-14 14:07:33", "14h07"},
      {"2019-03-04 14:07:33", "2019-03-04 14h07"},
      {"2026-12-13 23:59:59", "2026-12-13 23h59"},
      {"2026-12-15 09:05:59", "2026-12-15 09h05"},
      {"", "h"},
      {"2019", "2019h"},
      {"2019-03-04 1", "2019-03-04 1h"},
      {"2026-12-14", "26-12"},
      {"2026-12-14 9", "-12-1"},
      {"2019-03-0\xC3\xA9 14:07:33", "2019-03-0&#233; 14h07"},
      {"\xFF", "&#65533;h"},
  };
  // Another day's text is its first 13 characters, an h, then characters 14 and 15 counted from 0.
  // Today's text agrees with taking the last 8 characters, keeping 5 of them and turning the colon
  // into h: 09:05:59 gives 09h05, the bare date gives 26-12, and the date followed by 9 gives
  // -12-1. Positions count characters and not bytes, as the accented date shows.
  for (const auto& c : cases) {
    EXPECT_EQ(w.convertlignetohtml("<SR>1</SR><AT>" + c.at + "</AT>"), own(false, "", c.shown)) << c.at;
  }
}

TEST(EncodeToHTML, Table) {
  const std::string plain =
      ".!$#@+-/\\|~';:[]{}=_()*`\" 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 62 letters and digits plus 26 signs, the space included. These pass unchanged; other
  // characters become decimal references.
  EXPECT_EQ(plain.size(), 88u);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xC3\x87" "a va ?", "&#199;a va &#63;"},
      {"Bonjour 2026 abc", "Bonjour 2026 abc"},
      {"", ""},
      {plain, plain},
      {"%&,<>?^", "&#37;&#38;&#44;&#60;&#62;&#63;&#94;"},
      {"a\tb\r\nc", "a&#9;b&#13;&#10;c"},
      {"\xE2\x82\xAC", "&#8364;"},
      {"\xF0\x9F\x98\x80", "&#128512;"},
      {std::string("a\0b", 3), "a&#0;b"},
      {"\xFF\xC3", "&#65533;&#65533;"},
      {"\xC0\xAF", "&#65533;&#65533;"},
      {"\xED\xA0\x80", "&#65533;&#65533;&#65533;"},
      {"&#60;", "&#38;#60;"},
  };
  // Encoding is not idempotent: the ampersand of an existing reference is encoded again, so a text
  // must go through exactly once. In the malformed inputs here each bad byte gives its own 65533,
  // three for the encoded surrogate ED A0 80. The zero byte needs the explicit length 3, since a
  // plain literal would end at it.
  for (const auto& c : cases) EXPECT_EQ(Window1Store::encodeToHTML(c.in), c.out) << c.in;
}

// A conversation whose name holds a space and a quote, with one picture in it. The quote would
// close the src attribute, so it has to appear as %27 in the address.
class HistoryPicture : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    folder = conversations / "a b'c";
    std::filesystem::create_directories(folder);
    writefile(folder / "000000005.PNG", "png");
    w.flastconversationname = "a b'c";
  }
  std::string url() const { return "file://" + conversations.string() + "/a%20b%27c/000000005.PNG"; }
  std::filesystem::path folder;
};

TEST_F(HistoryPicture, ShownWithItsNameWhenTheFileIsThere) {
  ASSERT_TRUE(conversations.is_absolute());
  // Two F elements occur: the outer one is the sender, the one inside PJ is the picture's name in
  // base64. Mixing them up would show the wrong sender.
  const std::string record =
      "<ID>5</ID><SR>0</SR><F>bob</F><DA>eA==</DA><PJ><UF>000000005.PNG</UF><F>eC5wbmc=</F><T>PNG</T></PJ>";
  EXPECT_EQ(w.convertlignetohtml(record), received("bob", imageblock(url(), "(x.png" + kCentreNote) + "x", "h"));
}

TEST_F(HistoryPicture, Cases) {
  // The files for the refused names really exist, in the other folder, with the quote, as a record
  // and with the short number. Those cases thus test the name rule and not mere absence.
  std::filesystem::create_directories(conversations / "other");
  writefile(conversations / "other" / "000000006.PNG", "png");
  writefile(folder / "000000005.PNG' onerror='x", "png");
  writefile(folder / "000000007.vesk", "<ID>7</ID>");
  writefile(folder / "5.PNG", "png");
  struct Case {
    const char* what;
    std::string pj, image;
  } cases[] = {
      {"no picture name", "<PJ><UF>000000005.PNG</UF><T>PNG</T></PJ>", "<IMG"},
      {"picture name as text", "<PJ><UF>000000005.PNG</UF><F>PGltZz4=</F></PJ>", "(&#60;img&#62;)"},
      {"file absent", "<PJ><UF>000000009.PNG</UF><F>eC5wbmc=</F></PJ>", ""},
      {"no file name", "<PJ><UF></UF><F>eC5wbmc=</F></PJ>", ""},
      {"another folder", "<PJ><UF>../other/000000006.PNG</UF></PJ>", ""},
      {"quote in the name", "<PJ><UF>000000005.PNG' onerror='x</UF></PJ>", ""},
      {"a record file", "<PJ><UF>000000007.vesk</UF></PJ>", ""},
      {"short number", "<PJ><UF>5.PNG</UF></PJ>", ""},
  };
  for (const auto& c : cases) {
    const std::string html = w.convertlignetohtml("<SR>1</SR>" + c.pj);
    // An empty image means that the bubble must equal one without any picture, not only lack the
    // file name.
    if (c.image.empty()) {
      EXPECT_EQ(html, own(false, "", "h")) << c.what;
    } else {
      EXPECT_NE(html.find(c.image), std::string::npos) << c.what << ": " << html;
    }
  }
  EXPECT_EQ(w.convertlignetohtml("<SR>1</SR><PJ><UF>000000005.PNG</UF></PJ>"),
            own(false, imageblock(url(), ""), "h"));
}

TEST_F(HistoryPicture, NoPictureWithoutAnOpenConversation) {
  const std::string record = "<SR>1</SR><PJ><UF>000000005.PNG</UF><F>eC5wbmc=</F></PJ>";
  w.flastconversationname = "";
  EXPECT_EQ(w.convertlignetohtml(record), own(false, "", "h"));
  // This path leads back to the same folder and its existing picture, yet the name is refused
  // because it is not a single folder name.
  w.flastconversationname = "../Conversations/a b'c";
  EXPECT_EQ(w.convertlignetohtml(record), own(false, "", "h"));
}

TEST_F(StoreTest, PageBaseIsTheOpenConversationFolderElseAPrivateFolder) {
  w.flastconversationname = "bob";
  w.displayhistoryfrommem();
  EXPECT_EQ(w.htmlbase, conversations / "bob");
  w.flastconversationname = "";
  w.displayhistoryfrommem();
  EXPECT_EQ(w.htmlbase, root.path() / "tmp");
  // A name that is no folder name: its own folder, inside the conversations folder.
  w.flastconversationname = "../..";
  // The slash is written as %2F and the name gets a prefix, so the result is one folder name and
  // cannot climb out of conversations.
  w.displayhistoryfrommem();
  EXPECT_EQ(w.htmlbase, conversations / ".~..%2F..");
  EXPECT_EQ(w.htmlloads, 3);
}

}  // namespace
