// The attachment of the next message, its label and its size limit; the notification.
#include "SendSupport.h"

using sendtest::writefile;

namespace {

// Checks how the picture for the next message is chosen, labelled and limited in size. addfiletopj
// applies the limit and reports a refusal in a message box, while setcurrentpj sets or drops the
// picture directly. Both leave their result in fcurrentpjtosend and in the label control, which
// can differ: dropping the picture keeps the old label text.
const std::string kLimitMessage = "La taille des pi\xC3\xA8" "ces jointes est limit\xC3\xA9" "e \xC3\xA0 5 Mo";

TEST(AttachmentLabel, SizesInKilobytesBelowOneMegabyteThenInTenths) {
  struct Case {
    uint64_t size;
    const char* label;
  };
  // Values are rounded to the nearest step with halves going up: 1536 bytes are 1.5 ko and show 2,
  // 1310720 are 1.25 Mo and show 1.3. The unit depends on the size before rounding, hence 1024 ko
  // for 1048575. A zero decimal is dropped, as in 2 Mo.
  const Case cases[] = {
      {0, "(0 ko) p.jpg"},         {511, "(0 ko) p.jpg"},      {512, "(1 ko) p.jpg"},
      {1535, "(1 ko) p.jpg"},      {1536, "(2 ko) p.jpg"},     {1048575, "(1024 ko) p.jpg"},
      {1048576, "(1 Mo) p.jpg"},   {1101004, "(1 Mo) p.jpg"},  {1101005, "(1.1 Mo) p.jpg"},
      {1572864, "(1.5 Mo) p.jpg"}, {2097152, "(2 Mo) p.jpg"},  {5000000, "(4.8 Mo) p.jpg"},
      {1310720, "(1.3 Mo) p.jpg"}, {10433331, "(9.9 Mo) p.jpg"}, {10433332, "(10 Mo) p.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(Window1Core::attachmentlabel(c.size, "p.jpg"), c.label) << c.size;
}

class Attachment : public CoreTest {
 protected:
  std::filesystem::path file(const std::string& name, uint64_t size) {
    const auto path = root.path() / name;
    writefile(path, "");
    // Resizing gives the file its length without writing millions of bytes; only the size matters
    // here.
    std::filesystem::resize_file(path, size);
    return path;
  }
  std::string label() { return w.controltext(VeskControl::labelpjname); }
};

TEST_F(Attachment, TheLimitIsFiveMillionBytes) {
  const auto exact = file("exact.jpg", 5000000);
  w.addfiletopj(exact);
  EXPECT_EQ(w.fcurrentpjtosend, exact);
  // The limit is decimal but the label divides by 1048576, so 5000000 bytes show as 4.8 Mo.
  EXPECT_EQ(label(), "(4.8 Mo) exact.jpg");
  EXPECT_TRUE(w.messageboxes.empty());

  // One byte more is refused and takes the picture set before with it.
  w.addfiletopj(file("trop.jpg", 5000001));
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
  EXPECT_EQ(w.messageboxes, std::vector<std::string>{kLimitMessage});
}

TEST_F(Attachment, ASecondPictureReplacesTheFirstAndNoFileKeepsIt) {
  const auto first = file("premiere.png", 2048);
  const auto second = file("seconde.jpg", 1048576);
  w.addfiletopj(first);
  EXPECT_EQ(label(), "(2 ko) premiere.png");
  w.addfiletopj(second);
  EXPECT_EQ(w.fcurrentpjtosend, second);
  EXPECT_EQ(label(), "(1 Mo) seconde.jpg");
  // A cancelled chooser.
  w.addfiletopj({});
  EXPECT_EQ(w.fcurrentpjtosend, second);
  EXPECT_EQ(label(), "(1 Mo) seconde.jpg");
}

TEST_F(Attachment, DroppingThePictureLeavesTheLabelText) {
  w.setcurrentpj(file("vide.jpg", 0));
  EXPECT_EQ(label(), "(0 ko) vide.jpg");
  w.setcurrentpj({});
  EXPECT_TRUE(w.fcurrentpjtosend.empty());
  EXPECT_EQ(label(), "(0 ko) vide.jpg");
  // A file that does not exist becomes the picture without a label.
  w.setcurrentpj(root.path() / "absent.jpg");
  EXPECT_EQ(w.fcurrentpjtosend, root.path() / "absent.jpg");
  EXPECT_EQ(label(), "(0 ko) vide.jpg");
}

TEST_F(Attachment, TheNotificationTextReachesTheWindow) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // "ception" is one.
  w.notification("R\xC3\xA9" "ception de 3 messages");
  EXPECT_EQ(w.notifications, std::vector<std::string>{"R\xC3\xA9" "ception de 3 messages"});
}

}  // namespace
