// The send worker against the stand-in service: the block, the picture, the encodings, failover.
#include "SendSupport.h"
#include "VeskRequest.h"
#include "threadveskconnexion.h"

using sendtest::b64;
using sendtest::writefile;

namespace {

// The block is built by hand here, so a change in tag order or encoding shows up. The same string
// is checked twice: as the worker prepared it and as the service read it. The accents and the euro
// sign take two and three bytes in UTF-8, which proves that the text travels as bytes.
TEST_F(SendTest, TheSendBlockReachesTheServiceExactly) {
  const std::string text = "Bonjour Dr. M\xC3\xBCller, \xC3\xA0 demain \xE2\x82\xAC";
  sendnow(text, {}, "bob");
  const std::string block = "<SE>0</SE><M><DS><D>bob</D></DS><DA>" + b64(text) + "</DA></M>";
  EXPECT_EQ(w.fthreadsend->fmessagetsend, block);
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["clear"], block);
  EXPECT_EQ(sent[0]["se"], "0");
  EXPECT_EQ(sent[0]["dest"], "bob");
  EXPECT_EQ(sent[0]["text"], text);
  EXPECT_TRUE(sent[0]["picture"].is_null());
  EXPECT_TRUE(sent[0]["accepted"].get<bool>());
  EXPECT_TRUE(veskrequest::accepted(w.fthreadsend->fsendresult));
  // The service chooses the message id, so the expected value comes from its log and is looked for
  // in the reply.
  EXPECT_NE(w.fthreadsend->fsendresult.find("<SID>" + sent[0]["sid"].get<std::string>() + "</SID>"),
            std::string::npos);
  // Stage 10 means that a reply waits for the harvest. The stage was 1 once the message was
  // prepared and becomes 100 after the harvest.
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 10);
}

// The number is taken when a message is prepared, not when it is accepted. "un" takes 0, the
// refused "deux" uses up 1, "trois" goes as 2 and the counter stands at 3.
TEST_F(SendTest, SequenceNumbersStartAtZeroAndRiseAlsoWhenEveryServerRefuses) {
  sendnow("un", {}, "bob");
  for (const char* server : {"m1", "m2", "m3"}) {
    // With a count of 1 each server refuses a single request, so "deux" fails everywhere and
    // "trois" gets through again.
    service.command({{"cmd", "behave"}, {"server", server}, {"mode", "refuse"}, {"count", 1}});
  }
  sendnow("deux", {}, "bob");
  EXPECT_FALSE(veskrequest::accepted(w.fthreadsend->fsendresult));
  sendnow("trois", {}, "bob");
  const auto sent = log("sent");
  // Three sends give two entries, because a refused request leaves none in this log.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["se"], "0");
  EXPECT_EQ(sent[1]["se"], "2");
  EXPECT_EQ(sent[1]["text"], "trois");
  semholder hold(w);
  EXPECT_EQ(w.fsemaphore->fsequencenum, 3);
}

TEST_F(SendTest, EveryLoginStartsTheSequenceAgainAtZero) {
  const std::string identity = "dr.envoi", keypassword = "Cle2030";
  ASSERT_TRUE(makeuser(identity, keypassword).value("ok", false));
  {
    // The inner scope ends the hold on the shared data before the connection thread is started.
    semholder hold(w);
    typconnexionsdata& r = *w.fsemaphore;
    r.ftolmail = identity;
    r.fcertpassword = keypassword;
    r.fuid = "02:00:00:00:00:02";
    r.fcomputername = "poste-envoi";
  }
  threadveskconnexion& connexion = *w.fthreadveskconnexion;
  // One full login on the same worker object: reset it, set the start stage 1, run, and wait for
  // the thread to end. The returned stage is 100 when the login succeeded.
  auto login = [&] {
    connexion.initcreate();
    connexion.finitetape = 1;
    connexion.Run();
    connexion.join();
    return connexion.finitetape.load();
  };
  ASSERT_EQ(login(), 100);
  sendnow("un", {}, "bob");
  sendnow("deux", {}, "bob");
  ASSERT_EQ(login(), 100);
  sendnow("trois", {}, "bob");
  const auto logins = log("logins");
  ASSERT_EQ(logins.size(), 2u);
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 3u);
  // The counter reaches 2 under the first login, and the second login puts it back, so "trois"
  // goes out as 0 again.
  const std::vector<std::pair<std::string, std::string>> expected = {{"0", "un"}, {"1", "deux"}, {"0", "trois"}};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["se"], expected[i].first) << i;
    EXPECT_EQ(sent[i]["text"], expected[i].second) << i;
    EXPECT_EQ(sent[i]["identity"], identity) << i;
    EXPECT_TRUE(sent[i]["accepted"].get<bool>()) << i;
  }
  // Each message went under the connection open when it was prepared.
  EXPECT_EQ(sent[0]["id"], logins[0]["id"]);
  // The third message must carry the second login's id; an id kept from the first login would fail
  // here.
  EXPECT_EQ(sent[2]["id"], logins[1]["id"]);
}

// The lengths sit on both sides of the usual line breaks: 57 bytes give 76 Base64 characters and
// 58 give 80. Base64 that is cut into lines would put a CR LF into the longer ones.
TEST_F(SendTest, TextGoesAsBase64OfItsUtf8BytesOnOneLineAtAnyLength) {
  for (size_t length : {1u, 2u, 3u, 57u, 58u, 76u, 77u, 1000u, 60000u}) {
    // A two-byte character is added at multiples of three and an "a" otherwise, so no character is
    // cut. The text may end one byte over the length: 58 gives 59 bytes, because the last step
    // adds two to 57.
    std::string text;
    while (text.size() < length) text += (text.size() % 3 == 0) ? "\xC3\xA9" : "a";
    sendnow(text, {}, "bob");
    const std::string block = w.fthreadsend->fmessagetsend;
    EXPECT_EQ(block.find_first_of("\r\n"), std::string::npos) << length;
    const auto sent = log("sent");
    ASSERT_FALSE(sent.empty());
    // The log grows with each length, so the newest entry is the one to compare.
    EXPECT_EQ(sent.back()["da"], b64(text)) << length;
    EXPECT_EQ(sent.back()["text"], text) << length;
  }
}

TEST_F(SendTest, APictureGoesWithItsTypeNameAndBytes) {
  // A PNG signature followed by binary data. As 7 and 256 share no factor, i * 7 cut to one byte
  // runs through all 256 values, zero included, so a step that stops at a zero byte would be
  // noticed.
  std::string bytes = "\x89PNG\r\n\x1A\n";
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
  const auto file = root.path() / "radio thorax.Png";
  writefile(file, bytes);
  sendnow("cliché", file, "bob");
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  const auto& picture = sent[0]["picture"];
  ASSERT_TRUE(picture.is_object());
  EXPECT_EQ(picture["type"], "PNG");
  EXPECT_EQ(picture["name"], "radio thorax.Png");
  EXPECT_EQ(picture["data"], b64(bytes));
  EXPECT_EQ(picture["size"], bytes.size());
  // Inside the picture element the type is plain text, while the name and the bytes are Base64.
  // The type is normalised from ".Png" to "PNG", but the name keeps its own spelling.
  EXPECT_EQ(sent[0]["clear"], "<SE>0</SE><M><DS><D>bob</D></DS><DA>" + b64("cliché") + "</DA><PJ><T>PNG</T><F>" +
                                  b64("radio thorax.Png") + "</F><DB>" + b64(bytes) + "</DB></PJ></M>");
  // The raw bytes stay with the worker after the send, because the harvest stores its copy from
  // them even if the file has changed since.
  ASSERT_TRUE(w.fthreadsend->fpjbytes.has_value());
  EXPECT_EQ(*w.fthreadsend->fpjbytes, bytes);
}

// An unknown ending is no reason to refuse: the picture goes with an empty type and its name
// intact.
TEST_F(SendTest, APictureOfAnotherKindGoesWithAnEmptyType) {
  const auto file = root.path() / "anim.gif";
  writefile(file, "GIF89a");
  sendnow("gif", file, "bob");
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0]["picture"].is_object());
  EXPECT_EQ(sent[0]["picture"]["type"], "");
  EXPECT_EQ(sent[0]["picture"]["name"], "anim.gif");
}

TEST_F(SendTest, AVanishedPictureLeavesTheMessageWithoutOne) {
  // The file is never created. A missing picture is dropped and the text still goes, unlike one
  // that exists but cannot be read.
  const auto file = root.path() / "parti.jpg";
  sendnow("sans photo", file, "bob");
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["picture"].is_null());
  EXPECT_EQ(w.fthreadsend->fmessagetsend.find("<PJ>"), std::string::npos);
  // The path is kept although nothing was read, so the empty fpjbytes, not fpj, tells that no
  // picture went.
  EXPECT_EQ(w.fthreadsend->fpj, file);
  EXPECT_FALSE(w.fthreadsend->fpjbytes.has_value());
}

TEST_F(SendTest, PicturesThatCannotBeSentHandNothingOver) {
  // A folder with a picture's name exists but has no bytes to read, which separates "unreadable"
  // from "vanished".
  const auto folder = root.path() / "dossier.jpg";
  std::filesystem::create_directory(folder);
  const auto big = root.path() / "grand.jpg";
  writefile(big, "x");
  // Resizing gives the file its size without writing megabytes; one byte over the limit is enough
  // for a refusal.
  std::filesystem::resize_file(big, Window1Core::kAttachmentLimit + 1);
  struct Case {
    std::filesystem::path file;
    threadsend::Refusal refusal;
  };
  for (const Case& c : {Case{folder, threadsend::Refusal::unreadable}, Case{big, threadsend::Refusal::toolarge}}) {
    // The refusal comes before anything is changed: the stage stays 0 and no block is left, so the
    // same worker can take the next case at once.
    EXPECT_FALSE(w.fthreadsend->sendmessage("texte", c.file, "bob")) << c.file;
    EXPECT_EQ(w.fthreadsend->frefusal, c.refusal) << c.file;
    EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0) << c.file;
    EXPECT_TRUE(w.fthreadsend->fmessagetsend.empty()) << c.file;
  }
  semholder hold(w);
  EXPECT_EQ(w.fsemaphore->fsequencenum, 0);
}

// The limit itself is allowed. The message is prepared but not run, so the stage stays 1 and the
// block can be examined without a post.
TEST_F(SendTest, APictureOfExactlyTheLimitIsHandedOverWhole) {
  const auto file = root.path() / "limite.jpg";
  writefile(file, "x");
  std::filesystem::resize_file(file, Window1Core::kAttachmentLimit);
  ASSERT_TRUE(w.fthreadsend->sendmessage("limite", file, "bob"));
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 1);
  ASSERT_TRUE(w.fthreadsend->fpjbytes.has_value());
  EXPECT_EQ(w.fthreadsend->fpjbytes->size(), Window1Core::kAttachmentLimit);
  std::string db;
  ASSERT_TRUE(Window1Store::ExtractXMLBlock(w.fthreadsend->fmessagetsend, "DB", 1, db));
  EXPECT_EQ(db, b64(*w.fthreadsend->fpjbytes));
}

TEST_F(SendTest, EveryPlusOfThePayloadReachesTheServiceAsAnEscapedBlank) {
  // The component encoder leaves no "+"; put back the ones it escaped, as an encoder that keeps
  // "+" would leave them, and the worker must turn each into "%20" before the post.
  const std::string text(3000, 'z');
  ASSERT_TRUE(w.fthreadsend->sendmessage(text, {}, "bob"));
  // The payload is edited through a reference between sendmessage and Run, while no thread is
  // working on it.
  std::string& payload = w.fthreadsend->fpayload;
  size_t pluses = 0;
  // Each search starts at the front again and still ends, because every replacement removes one
  // "%2B".
  for (size_t p; (p = payload.find("%2B")) != std::string::npos; ++pluses) payload.replace(p, 3, "+");
  // Without a single "+" the rest of the test would prove nothing, so it stops here.
  ASSERT_GT(pluses, 0u);
  w.fthreadsend->Run();
  ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  EXPECT_TRUE(veskrequest::accepted(w.fthreadsend->fsendresult)) << w.fthreadsend->fsendresult;
  EXPECT_EQ(w.fthreadsend->fpayload.find('+'), std::string::npos);
  const auto requests = service.requests("m1");
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = VeskTestService::body(requests[0]);
  size_t escaped = 0;
  // The post escapes the payload once more, and the "%" of "%20" becomes "%25", which gives
  // "%2520". Their number must equal the pluses put back above.
  for (size_t p = 0; (p = body.find("%2520", p)) != std::string::npos; p += 5) ++escaped;
  EXPECT_EQ(escaped, pluses);
  // A "+" escaped by either encoding would show as one of these.
  EXPECT_EQ(body.find("%2B"), std::string::npos);
  EXPECT_EQ(body.find("%252B"), std::string::npos);
  EXPECT_EQ(log("sent")[0]["text"], text);
}

TEST_F(SendTest, FailoverTakesTheFirstAcceptingServer) {
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "refuse"}, {"errh", "occup\xC3\xA9"}});
  sendnow("bascule", {}, "bob");
  EXPECT_TRUE(veskrequest::accepted(w.fthreadsend->fsendresult));
  EXPECT_EQ(service.requests("m1").size(), 1u);
  EXPECT_EQ(service.requests("m2").size(), 1u);
  // The worker stops at the first acceptance; asking m3 as well could deliver the message twice.
  EXPECT_EQ(service.requests("m3").size(), 0u);
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["server"], "m2");
}

TEST_F(SendTest, EveryServerRefusingLeavesTheLastReply) {
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "refuse"}, {"errh", "un"}});
  service.command({{"cmd", "behave"}, {"server", "m2"}, {"mode", "refuse"}, {"errh", "deux"}});
  service.command({{"cmd", "behave"}, {"server", "m3"}, {"mode", "refuse"}, {"errh", "trois"}});
  sendnow("refus", {}, "bob");
  // Each reply replaces the one before, so the harvest shows the text of the last server asked.
  EXPECT_EQ(w.fthreadsend->fsendresult, "<ERR>1</ERR><ERRH>trois</ERRH>");
}

TEST_F(SendTest, NoServerSendsNothingAndReachesStageTen) {
  {
    semholder hold(w);
    // With no server to try, the worker must still reach stage 10 with an empty result; otherwise
    // the harvest could not finish the send and the next press would find it busy.
    w.fsemaphore->fnbser = 0;
  }
  sendnow("personne", {}, "bob");
  EXPECT_EQ(w.fthreadsend->fsendresult, "");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SendTest, ARunAtAnyStageButOneDoesNothing) {
  // Only stage 1 starts work. Idle, reply waiting and harvested must all survive a stray Run
  // unchanged.
  for (int64_t stage : {0, 10, 100}) {
    w.fthreadsend->fsendetape = stage;
    w.fthreadsend->Run();
    w.fthreadsend->join();
    EXPECT_EQ(w.fthreadsend->fsendetape.load(), stage);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST(SendExtensions, TypeFromTheNameEnding) {
  struct Case {
    const char* name;
    const char* extension;
    const char* type;
  };
  // The ending is what follows the last dot, in its own case; the type ignores case but needs the
  // whole ending, so "pngx" has none. A name that is only ".jpg" counts as an ending here, unlike
  // in std::filesystem.
  const Case cases[] = {
      {"photo.jpg", "jpg", "JPEG"},      {"photo.JPEG", "JPEG", "JPEG"}, {"scan.Png", "Png", "PNG"},
      {"anim.gif", "gif", ""},           {"sansextension", "", ""},      {"point.", "", ""},
      {"archive.tar.png", "png", "PNG"}, {"a.jpg.gif", "gif", ""},       {".jpg", "jpg", "JPEG"},
      {"photo.jPeG", "jPeG", "JPEG"},    {"photo.pngx", "pngx", ""},     {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadsend::getfileextension(c.name), c.extension) << c.name;
    EXPECT_EQ(threadsend::getextensiontype(threadsend::getfileextension(c.name)), c.type) << c.name;
  }
}

}  // namespace
