// The main window as it is created: its controls, where they stand, how they follow a resize,
// and how the conversation list is painted.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "UiTestSupport.h"

namespace {

// Checks the main window against fixed numbers: a table of controls as created at 942 × 678, then
// their geometry after a resize, their palette and fonts, and pixels grabbed from the painted
// list. The table serves the first test alone. The others look controls up by name and hold their
// own figures, so moving a control means updating the resize figures as well as the table.
struct Expected {
  const char* name;
  const char* kind;
  QRect frame;
  const char* text;
  const char* tip;
  bool visible;
};

// Frames are x, y, width and height within the central widget. A null text skips the text check,
// whereas an empty one is compared.
const Expected kControls[] = {
    {"listconversations", "QTableWidget", {7, 112, 255, 495}, nullptr, "", true},
    {"HTMLViewer1", "QWebEngineView", {274, 121, 658, 419}, nullptr, "", true},
    {"messagetosend", "QPlainTextEdit", {274, 576, 563, 72}, "", "", true},
    {"PushButtonSend", "QPushButton", {849, 628, 83, 20}, "Envoyer", "Envoyer le message !", true},
    {"Rectangle1", "QWidget", {0, 0, 942, 26}, nullptr, "", true},
    {"status", "QLabel", {20, 3, 902, 20}, "Initialisation\u2026", "", true},
    {"Labelconversationlisttitle", "QLabel", {7, 89, 185, 20}, "Conversations :", "", true},
    {"destlabel", "QLabel", {413, 89, 347, 28}, "", "", true},
    {"versionlabel", "QLabel", {7, 650, 255, 20}, "", "", true},
    {"delconversationbutton", "QPushButton", {7, 612, 60, 22}, "-",
     "Supprimer une conversation et les message associ\u00e9s\u2026 Ce bouton n'est pas accessible si une recherche "
     "de contact est en cours dans le carnet d'adresses\u2026",
     false},
    {"searchfield", "QLineEdit", {7, 37, 255, 22}, "", "", true},
    {"BevelButton3", "QPushButton", {260, 36, 26, 22}, "X", "Vider le champ de recherche", false},
    {"searchinprogress", "QLabel", {33, 58, 177, 19}, "Recherche en cours...", "", true},
    {"BevelButton4", "QPushButton", {296, 38, 159, 22}, "G\u00e9rer mes contacts\u2026", "", true},
    {"errorfield", "QLabel", {274, 649, 563, 20}, "", "", true},
    {"Label2", "QLabel", {274, 94, 127, 20}, "Conversations avec :", "", true},
    {"pjbutton", "QPushButton", {274, 549, 139, 22}, "Ajouter une photo\u2026", "", true},
    {"Labelpj", "QLabel", {445, 549, 84, 20}, "Photo jointe : ", "", true},
    {"labelpjname", "QLabel", {534, 549, 398, 20}, "", "", true},
    {"delpjbutton", "QPushButton", {419, 548, 26, 22}, "X", "supprimer une pi\u00e8ce jointe", true},
    {"Canvas1", "QLabel", {884, 35, 48, 48}, nullptr, "", true},
};

// Tries each kind of control that has a text. For the others, such as the table or the web view,
// it returns an empty string, so their entries carry a null text.
QString textof(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText();
  return {};
}

TEST(Layout, TwentyOneControlsWithTheirNamesKindsPlacesTextsAndTags) {
  TestWindow w;
  EXPECT_EQ(w.windowTitle(), "Vesk");
  EXPECT_EQ(w.centralWidget()->size(), QSize(942, 678));
  for (const Expected& e : kControls) {
    SCOPED_TRACE(e.name);
    QWidget* c = w.find(e.name);
    ASSERT_NE(c, nullptr);
    // inherits also accepts subclasses, which matters because the composer is a Composer standing
    // where the table says QPlainTextEdit.
    EXPECT_TRUE(c->inherits(e.kind)) << c->metaObject()->className();
    // geometry() is relative to the parent, so the frames are comparable only if every control
    // sits directly in the central widget.
    EXPECT_EQ(c->parentWidget(), w.centralWidget());
    EXPECT_EQ(c->geometry(), e.frame);
    if (e.text) {
      EXPECT_EQ(textof(c), QString::fromUtf8(e.text));
    }
    EXPECT_EQ(c->toolTip(), QString::fromUtf8(e.tip));
    EXPECT_EQ(c->isVisible(), e.visible);
  }
  EXPECT_EQ(w.find<QLineEdit>("searchfield")->placeholderText(), "Rechercher ou cr\u00e9er une conversation");
}

TEST(Layout, ControlsFollowTheWindowEdgesDownToTheMinimumSize) {
  TestWindow w;
  w.resizecontent(500, 300);  // below the minimum: held at 700 × 400
  // Pending events are handled first so that the geometry read below is that of the new size.
  QApplication::processEvents();
  ASSERT_EQ(w.centralWidget()->size(), QSize(700, 400));

  // The content is 278 lower and 242 narrower than at creation. The list is tied to top and
  // bottom, so 495 - 278 = 217, and its width stays.
  EXPECT_EQ(w.find("listconversations")->geometry(), QRect(7, 112, 255, 217));
  EXPECT_EQ(w.find("HTMLViewer1")->geometry(), QRect(274, 121, 416, 141));
  // Tied to the bottom and to both sides: y is 576 - 278 = 298, the width 563 - 242 = 321, and the
  // height does not change.
  EXPECT_EQ(w.find("messagetosend")->geometry(), QRect(274, 298, 321, 72));
  EXPECT_EQ(w.find("searchfield")->geometry(), QRect(7, 37, 255, 22));
  EXPECT_EQ(w.find("Label2")->geometry(), QRect(274, 94, 127, 20));
  // This label keeps its frame even though it ends at 760, beyond the 700 of the content.
  EXPECT_EQ(w.find("destlabel")->geometry(), QRect(413, 89, 347, 28));
  const QRect logo = w.find("Canvas1")->geometry();
  // The logo keeps its distance to the right edge: 942 - (884 + 48) = 10 at creation, and the same
  // here.
  EXPECT_EQ(700 - (logo.x() + logo.width()), 10);
  EXPECT_EQ(logo.y(), 35);
  const QRect send = w.find("PushButtonSend")->geometry();
  EXPECT_EQ(700 - (send.x() + send.width()), 10);
  EXPECT_EQ(400 - (send.y() + send.height()), 30);
  EXPECT_EQ(send.size(), QSize(83, 20));
  EXPECT_EQ(w.find("Rectangle1")->geometry(), QRect(0, 0, 700, 26));
  EXPECT_EQ(w.find("errorfield")->geometry(), QRect(274, 371, 321, 20));

  w.resizecontent(1200, 900);
  QApplication::processEvents();
  // Growing straight from the minimum must give the offsets of the creation size with no drift:
  // 222 higher makes 495 + 222 = 717, and 258 wider makes the history 658 + 258 = 916.
  EXPECT_EQ(w.find("listconversations")->geometry(), QRect(7, 112, 255, 717));
  EXPECT_EQ(w.find("HTMLViewer1")->geometry(), QRect(274, 121, 916, 641));
  EXPECT_EQ(w.find("labelpjname")->geometry(), QRect(534, 771, 656, 20));
}

TEST(Layout, ColoursAndFonts) {
  TestWindow w;
  // The bar is checked by a painted pixel, while the labels below are checked by their palette
  // entry, which does not depend on where their letters fall.
  EXPECT_EQ(pixelof(w.find("Rectangle1"), {400, 12}), QColor(0xFF, 0x7F, 0x00));
  EXPECT_EQ(w.find("errorfield")->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
  EXPECT_EQ(w.find("versionlabel")->palette().color(QPalette::WindowText), QColor(0x34, 0x34, 0x34));
  EXPECT_EQ(w.find("versionlabel")->font().pointSize(), 9);
  EXPECT_EQ(w.find("searchinprogress")->palette().color(QPalette::WindowText), QColor(0x42, 0x42, 0x42));
  EXPECT_TRUE(w.find("destlabel")->font().bold());
  EXPECT_EQ(w.find("destlabel")->font().pointSize(), 18);
  EXPECT_EQ(w.find("messagetosend")->palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(w.find("messagetosend")->palette().color(QPalette::Text), QColor(0x00, 0x00, 0x00));
  // The logo is drawn.
  EXPECT_NE(pixelof(w.find("Canvas1"), {24, 6}).alpha(), 0);
}

TEST(Layout, ListHasThreeFixedColumnsAndRowsOfThirty) {
  TestWindow w;
  auto* list = w.find<QTableWidget>("listconversations");
  EXPECT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->columnWidth(0), 22);
  EXPECT_EQ(list->columnWidth(1), 210);
  // The third column takes what the viewport has left after the first two, 22 + 210 = 232, so no
  // horizontal gap or overflow remains.
  EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2), list->viewport()->width());
  EXPECT_FALSE(list->horizontalHeader()->isVisible());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  // A row has to exist before its height can be read.
  w.listaddrow();
  EXPECT_EQ(list->rowHeight(0), 30);
}

TEST(Layout, HeaderRowsArePaintedPaleGreenAndTheDeleteMarkRed) {
  TestWindow w;
  auto* list = w.find<QTableWidget>("listconversations");
  // Row 0 a header; rows 3 and 4 conversations whose names begin with a blank, the last one
  // bearing the header's text.
  w.addlistheader("      Contacts :");
  // These become list rows 1 to 4, after the header. The last has the header's exact text, so
  // painting that recognised headers by their text or leading blanks would fail below.
  const char* rows[][3] = {{"\u2022", "Dr Martin", "X"}, {"", "Dr Roux", "X"}, {"", " drblanc", "X"},
                           {"", "      Contacts :", "X"}};
  for (const auto& row : rows) {
    w.listaddrow();
    for (int c = 0; c < 3; ++c) w.setlistcell(w.listrowcount() - 1, c, row[c]);
  }
  w.listselectrow(2);
  QApplication::processEvents();
  // The viewport is grabbed without the frame, so row n starts at y = 30n and x = 0 is the left of
  // the first column.
  const QImage image = list->viewport()->grab().toImage();
  // The name column spans x from 22 to 231, so 222 is ten pixels before its end.
  const int namex = 22 + 200;  // right end of the name column, clear of the text
  const QColor green(0xF0, 0xFF, 0xF0), white(0xFF, 0xFF, 0xFF);
  EXPECT_EQ(image.pixelColor(namex, 10), green);
  EXPECT_EQ(image.pixelColor(namex, 30 + 10), white);
  // The selected row is highlighted, not painted white.
  EXPECT_NE(image.pixelColor(namex, 60 + 10), white);
  EXPECT_EQ(image.pixelColor(namex, 90 + 10), white);
  EXPECT_EQ(image.pixelColor(namex, 120 + 10), white);

  // Searches a row's 30 lines from x = 232, where the third column starts. One pixel is enough,
  // and the loose thresholds allow for the blended edges of a drawn letter.
  auto hasred = [&](int top) {
    for (int x = 232; x < image.width(); ++x) {
      for (int y = top; y < top + 30; ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(hasred(30));
  // The mark stays red on the selected row too, over the highlight, while the header row has none.
  EXPECT_TRUE(hasred(60));
  EXPECT_FALSE(hasred(0));
}

}  // namespace
