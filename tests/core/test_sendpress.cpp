// The send button (or Return): what is handed over to the send worker, and when it beeps.
#include "SendSupport.h"

using sendtest::writefile;

namespace {

// Presses the button on the real window logic and judges it by the worker's stage, the sequence
// counter and the beeps.
class SendPress : public SendTest {
 protected:
  // Preparing a message takes a number, so an unchanged counter proves that a press handed nothing
  // over.
  int64_t sequence() {
    semholder hold(w);
    return w.fsemaphore->fsequencenum;
  }
  // Waits for the reply but does not harvest it, so tests can look at the state in between. It
  // returns void because the ASSERT macros need that.
  void waitreply() {
    ASSERT_TRUE(eventually([&] { return w.fthreadsend->fsendetape.load() == 10; }));
  }
};

TEST_F(SendPress, AnEmptyComposerDoesNothingSilently) {
  // A conversation is open, so the empty text alone explains why nothing happens.
  openconversation("bob");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 0);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  EXPECT_EQ(sequence(), 0);
}

TEST_F(SendPress, APressHandsTheWholeComposerToTheOpenConversation) {
  OPEN_CONVERSATION("bob");
  // The blanks around the letter show that the text is not trimmed on its way.
  w.setcontroltext(VeskControl::messagetosend, " x ");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 0);
  waitreply();
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], " x ");
  EXPECT_EQ(sent[0]["dest"], "bob");
  // The composer stays until the harvest.
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), " x ");
}

TEST_F(SendPress, NoOpenConversationBeepsAndHandsNothingOver) {
  w.setcontroltext(VeskControl::messagetosend, "pour personne");
  // Makes sure that the missing conversation is what causes the beep.
  ASSERT_EQ(w.getcurrentconversation(), "");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  EXPECT_EQ(sequence(), 0);
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "pour personne");
}

TEST_F(SendPress, NotConnectedBeepsAndHandsNothingOver) {
  OPEN_CONVERSATION("bob");
  {
    semholder hold(w);
    // The conversation is already open, so the cleared flag is the one obstacle left for the
    // press.
    w.fsemaphore->fconnected = false;
  }
  w.setcontroltext(VeskControl::messagetosend, "hors ligne");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  EXPECT_EQ(sequence(), 0);
}

TEST_F(SendPress, APressWhileBusyBeepsAndTheMessageGoesOnce) {
  OPEN_CONVERSATION("bob");
  w.setcontroltext(VeskControl::messagetosend, "une fois");
  // Prepared but not yet run: the worker is busy.
  ASSERT_TRUE(w.fthreadsend->sendmessage("une fois", {}, "bob"));
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 1);
  // The counter stands at 1 from the direct call alone; the press took no number.
  EXPECT_EQ(sequence(), 1);
  w.fthreadsend->Run();
  waitreply();
  EXPECT_EQ(log("sent").size(), 1u);
}

// A reply not yet harvested also counts as busy. A second send at this point would overwrite the
// result, and with it the id needed to store the first message.
TEST_F(SendPress, APressWhileAReplyWaitsBeepsAndKeepsTheReply) {
  OPEN_CONVERSATION("bob");
  w.setcontroltext(VeskControl::messagetosend, "premier");
  w.clicksendmessage();
  waitreply();
  const std::string reply = w.fthreadsend->fsendresult;
  w.setcontroltext(VeskControl::messagetosend, "second");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 10);
  EXPECT_EQ(w.fthreadsend->fsendresult, reply);
  EXPECT_EQ(log("sent").size(), 1u);
  // Once harvested, the next press goes.
  harvestsend();
  // "second" is still in the composer, because the harvest clears it only when it holds the text
  // that was sent.
  w.clicksendmessage();
  waitreply();
  EXPECT_EQ(log("sent").size(), 2u);
  EXPECT_EQ(w.beeps, 1);
}

TEST_F(SendPress, AnUnreadablePictureBeepsAndLeavesComposerAndPicture) {
  OPEN_CONVERSATION("bob");
  const auto picture = root.path() / "illisible.jpg";
  std::filesystem::create_directory(picture);
  // The path is set directly, past addfiletopj, so that the press itself is what meets the
  // unreadable picture.
  w.fcurrentpjtosend = picture;
  w.setcontroltext(VeskControl::messagetosend, "avec photo");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 1);
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  // Text and picture both stay, so the user can press again once the cause is gone.
  EXPECT_EQ(w.fcurrentpjtosend, picture);
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "avec photo");
  EXPECT_EQ(sequence(), 0);
}

TEST_F(SendPress, APictureThatGrewPastTheLimitIsRefusedWithTheMessage) {
  OPEN_CONVERSATION("bob");
  const auto picture = root.path() / "grandit.jpg";
  writefile(picture, "petit");
  w.addfiletopj(picture);
  ASSERT_EQ(w.fcurrentpjtosend, picture);
  // The file was small enough when it was chosen, so only a size check made at the press can catch
  // this.
  std::filesystem::resize_file(picture, Window1Core::kAttachmentLimit + 1);
  w.setcontroltext(VeskControl::messagetosend, "trop grand");
  w.clicksendmessage();
  // The literal is split because a hex escape takes in every hex digit that follows: the "c" of
  // "ces" would otherwise become part of "\xA8".
  EXPECT_EQ(w.messageboxes, std::vector<std::string>{"La taille des pi\xC3\xA8" "ces jointes est limit\xC3\xA9"
                                                     "e \xC3\xA0 5 Mo"});
  EXPECT_EQ(w.fthreadsend->fsendetape.load(), 0);
  // Unlike an unreadable picture, one that is too large is taken off, while the text stays.
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
  EXPECT_EQ(w.controltext(VeskControl::messagetosend), "trop grand");
  EXPECT_EQ(sequence(), 0);
}

TEST_F(SendPress, AVanishedPictureLetsTheMessageGoWithoutIt) {
  OPEN_CONVERSATION("bob");
  const auto picture = root.path() / "efface.jpg";
  writefile(picture, "jpeg");
  w.addfiletopj(picture);
  // Removed after it was chosen, so the press finds a path without a file; this is no refusal and
  // gives no beep.
  std::filesystem::remove(picture);
  w.setcontroltext(VeskControl::messagetosend, "sans la photo");
  w.clicksendmessage();
  EXPECT_EQ(w.beeps, 0);
  waitreply();
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["picture"].is_null());
}

}  // namespace

namespace {

TEST_F(SendPress, APhotoChosenInOneConversationNeverGoesOutInAnother) {
  const auto photo = root.path() / "photo.jpg";
  writefile(photo, std::string("\xFF\xD8\xFF", 3) + "jpeg");
  // Opened by a click, as the list does it: the row selected, then the conversation opened.
  auto click = [&](const std::string& name) {
    // If openconversation reports false, the row is selected by name and must exist. The change
    // handler runs in both cases, as it would after a click.
    if (!openconversation(name)) {
      ASSERT_TRUE(w.selectname(name));
    }
    w.listconversations_Change();
  };
  click("bob");
  w.addfiletopj(photo);
  ASSERT_EQ(w.fcurrentpjtosend, photo);
  // The same conversation opened again keeps it.
  click("bob");
  // The handler ran again but the name did not change: a different conversation drops the picture,
  // not the event itself.
  EXPECT_EQ(w.fcurrentpjtosend, photo);
  click("carol");
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
  // The label with the picture's name must go too, or the user would believe it is still attached.
  EXPECT_FALSE(w.control(VeskControl::labelpjname).visible);
  w.setcontroltext(VeskControl::messagetosend, "sans photo");
  w.clicksendmessage();
  waitreply();
  const auto sent = log("sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["dest"], "carol");
  // The service's view settles it: carol gets the text without bob's photo.
  EXPECT_TRUE(sent[0]["picture"].is_null());
}

}  // namespace
