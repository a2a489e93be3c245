// The status line and the enable rules on the real window.
#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "UiTestSupport.h"

namespace {

QColor bandcolour(TestWindow& w) { return pixelof(w.find("Rectangle1"), {600, 13}); }

TEST(Status, TextIdentityAndBandColourFollowTheLevel) {
  TestWindow w;
  auto* status = w.find<QLabel>("status");

  w.fsemaphore->ftolmail = "";
  w.setstatus("Connexion en cours...", 0);
  EXPECT_EQ(status->text(), "Connexion en cours...    ");
  EXPECT_EQ(bandcolour(w), QColor(0xFF, 0x88, 0x88));

  w.fsemaphore->ftolmail = "dr.roux";
  const struct {
    const char* text;
    int level;
    QColor colour;
  } cases[] = {
      {"Hors connexion !", 1, QColor(0xFF, 0x00, 0x00)},
      {"Connexion OK", 2, QColor(0x00, 0xEE, 0x00)},
      {"D\u00e9connect\u00e9", 1, QColor(0xFF, 0x00, 0x00)},
      {"Connexion site de test OK", 2, QColor(0x00, 0xEE, 0x00)},
      {"Autre", 3, QColor(0x00, 0xEE, 0x00)},  // colour kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    w.setstatus(c.text, c.level);
    EXPECT_EQ(status->text(), QString::fromUtf8(c.text) + "    dr.roux");
    EXPECT_EQ(bandcolour(w), c.colour);
  }
  // The text stands on the band.
  EXPECT_EQ(pixelof(&w, w.find("Rectangle1")->mapTo(&w, QPoint(900, 2))), QColor(0x00, 0xEE, 0x00));
}

struct Shown {
  bool addressbook, send, delconv, pj, delpj, labelpj, pjname;
  QString dest;
};

Shown shown(TestWindow& w) {
  auto en = [&](const char* n) { return w.find(n)->isEnabled(); };
  auto vis = [&](const char* n) { return w.find(n)->isVisible(); };
  return {en("BevelButton4"), en("PushButtonSend"), en("delconversationbutton"), vis("pjbutton"), vis("delpjbutton"),
          vis("Labelpj"),     vis("labelpjname"),   w.find<QLabel>("destlabel")->text()};
}

QString pageshown(TestWindow& w) { return QString::fromUtf8(w.historyview()->pagehtml()); }

TEST(Status, EnableRulesFollowConnectionConversationSendAttachmentAndComposer) {
  TempDir dir;
  { std::ofstream(dir.path() / "photo.jpg") << "jpeg"; }
  TestWindow w;
  w.addlistheader("      Contacts :");
  w.listaddrow();
  w.setlistcell(1, 1, "Dr Roux");
  auto* composer = w.find<QPlainTextEdit>("messagetosend");

  // No conversation open.
  w.enabledisable();
  Shown s = shown(w);
  EXPECT_FALSE(s.addressbook);
  EXPECT_FALSE(s.send);
  EXPECT_FALSE(s.delconv);
  EXPECT_FALSE(s.pj || s.delpj || s.labelpj || s.pjname);
  EXPECT_EQ(s.dest, "");
  EXPECT_EQ(pageshown(w),
            "<html><body><BR><BR><BR><center><I>(Aucune conversation n'est s&eacute;lectionn&eacute;e)</I></center>"
            "</body></html>");

  // A header row counts as none; connected only enables the address book.
  w.setconnected(true);
  w.fcurrentpjtosend = dir.path() / "photo.jpg";
  w.listselectrow(0);
  w.enabledisable();
  s = shown(w);
  EXPECT_TRUE(s.addressbook);
  EXPECT_FALSE(s.send);
  EXPECT_FALSE(s.pj || s.delpj || s.labelpj || s.pjname);

  // A conversation open, connected, an attachment set, the composer empty, then a blank.
  w.listselectrow(1);
  w.enabledisable();
  s = shown(w);
  EXPECT_EQ(s.dest, "Dr Roux");
  EXPECT_TRUE(s.delconv);
  EXPECT_TRUE(s.pj && s.delpj && s.labelpj && s.pjname);
  EXPECT_FALSE(s.send);
  composer->setPlainText(" ");  // the text change applies the rules
  EXPECT_TRUE(shown(w).send);

  // Busy sending, or offline: Send disabled.
  w.fthreadsend->fsendetape = 1;
  w.enabledisable();
  EXPECT_FALSE(shown(w).send);
  w.fthreadsend->fsendetape = 0;
  w.setconnected(false);
  w.enabledisable();
  s = shown(w);
  EXPECT_FALSE(s.send);
  EXPECT_FALSE(s.addressbook);

  // No attachment: its controls go, the photo button stays.
  w.fcurrentpjtosend.clear();
  w.enabledisable();
  s = shown(w);
  EXPECT_TRUE(s.pj);
  EXPECT_FALSE(s.delpj || s.labelpj || s.pjname);
}

}  // namespace
