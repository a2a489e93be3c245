// The conversation list under the mouse and the keyboard, and the menu item that follows its
// selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QTableWidget>

#include "UiTestSupport.h"
#include "VeskWindows.h"

namespace {

// Records the conversations opened.
class ListWindow : public TestWindow {
 public:
  std::vector<std::string> opened;
  // Replaces the real opening: the name is recorded, duplicates and order kept, and
  // flastconversationname follows as if the conversation were open.
  void clickconversation(const std::string& name) override {
    opened.push_back(name);
    flastconversationname = name;
  }
  QTableWidget* list() { return find<QTableWidget>("listconversations"); }
  // A header row of search results, two conversations, then one whose name begins with a blank
  // and one that bears the header's text.
  void fill() {
    // The rows come out as 0 for the header, then 1 to 4 for the names; rows 0 and 4 share their
    // text and differ only in how they were added.
    addlistheader("      Contacts :");
    const char* names[] = {"Dr Martin", "Dr Roux", " drblanc", "      Contacts :"};
    for (const char* name : names) {
      listaddrow();
      setlistcell(listrowcount() - 1, 1, name);
      setlistcell(listrowcount() - 1, 2, "X");
    }
  }
  void click(int row, int column) {
    QTableWidget* l = list();
    // The click goes to the viewport because visualRect gives viewport coordinates and the cells
    // take their mouse events there.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualRect(l->model()->index(row, column)).center());
  }
  QAction* deleteitem() { return dynamic_cast<MainMenuBar*>(menuBar())->item("clearselectedconv"); }
};

TEST(List, AClickOpensTheRowOnceAndAHeaderNothing) {
  ListWindow w;
  w.fill();
  w.click(1, 1);
  EXPECT_EQ(w.opened, std::vector<std::string>{"Dr Martin"});
  EXPECT_TRUE(w.listrowselected(1));

  // A second click on the row already selected must add no second entry.
  w.click(1, 1);
  EXPECT_EQ(w.opened, std::vector<std::string>{"Dr Martin"});

  w.click(0, 1);
  w.click(0, 2);
  EXPECT_EQ(w.opened, std::vector<std::string>{"Dr Martin"});
  EXPECT_TRUE(w.listrowselected(0));

  // The cell clicked holds "X", yet the name opened is the one in column 1 of that row.
  w.click(2, 2);
  EXPECT_EQ(w.opened, (std::vector<std::string>{"Dr Martin", "Dr Roux"}));

  // The leading blank of " drblanc" must survive, and row 4 must open although it reads like the
  // header.
  w.click(3, 1);
  w.click(4, 1);
  EXPECT_EQ(w.opened, (std::vector<std::string>{"Dr Martin", "Dr Roux", " drblanc", "      Contacts :"}));
  EXPECT_TRUE(w.listrowselected(4));
}

TEST(List, TheKeyboardOpensTheRowItSelects) {
  ListWindow w;
  w.fill();
  w.click(1, 1);
  w.list()->setFocus();
  QTest::keyClick(w.list(), Qt::Key_Down);
  EXPECT_TRUE(w.listrowselected(2));
  EXPECT_EQ(w.opened, (std::vector<std::string>{"Dr Martin", "Dr Roux"}));
  // From row 2, the first Up reopens Dr Martin on row 1 and the second reaches the header, which
  // adds nothing: three entries in all.
  QTest::keyClick(w.list(), Qt::Key_Up);
  QTest::keyClick(w.list(), Qt::Key_Up);
  EXPECT_TRUE(w.listrowselected(0));
  EXPECT_EQ(w.opened, (std::vector<std::string>{"Dr Martin", "Dr Roux", "Dr Martin"}));
}

TEST(List, WhatTheCoreSelectsIsNotReportedAsTheUsersChange) {
  ListWindow w;
  w.fill();
  w.listselectrow(2);
  EXPECT_TRUE(w.listrowselected(2));
  EXPECT_FALSE(w.listrowselected(1));
  // A row of -1 clears the selection.
  w.listselectrow(-1);
  EXPECT_FALSE(w.listrowselected(2));
  w.emptylist();
  EXPECT_EQ(w.listrowcount(), 0);
  EXPECT_TRUE(w.opened.empty());
}

TEST(List, DeleteItemIsEnabledWhileAConversationRowIsSelected) {
  ListWindow w;
  QAction* item = w.deleteitem();
  ASSERT_NE(item, nullptr);
  w.fill();
  EXPECT_FALSE(item->isEnabled());
  w.click(1, 1);
  EXPECT_TRUE(item->isEnabled());
  // The header row is selected but is no conversation.
  w.click(0, 1);
  EXPECT_TRUE(w.listrowselected(0));
  EXPECT_FALSE(item->isEnabled());
  w.click(3, 1);
  EXPECT_TRUE(item->isEnabled());
  w.emptylist();
  EXPECT_FALSE(item->isEnabled());
  w.fill();
  // A selection made by the program must enable the item too, even though it is not reported as an
  // opening.
  w.listselectrow(4);
  EXPECT_TRUE(item->isEnabled());
}

}  // namespace
