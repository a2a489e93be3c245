// The search tick and the search field without the service: the debounce, the "vesk---" beep,
// the field's change handler and its clear button, the local matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeCore.h"

namespace {

// Drives the search through FakeCore with no connection set up, so the rows asserted here come
// from the conversations in memory. The fixture's helpers stand in for the window: one puts text
// in the field and calls its change handler, another advances the tick counter by hand, so no test
// waits on a clock. The handler stamps the change with the current counter, and viesearch compares
// later ticks with that stamp. Expected values are therefore relative to the counter at the moment
// of the change.
constexpr char kLocal[] = "      Conversations :";

class SearchTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setconversations({"Cardio", "Dermato", "Cardiologie Nord"});
    // Some ticks have passed since the window opened.
    ticks(5);
  }

  // Sets the array and its count together, because the scan goes by the count; a test may lower
  // the count afterwards.
  void setconversations(const std::vector<std::string>& names) {
    w.fconversations.clear();
    for (const std::string& name : names) w.fconversations.push_back({0, name});
    w.fnbconversations = static_cast<int64_t>(names.size());
  }

  // The user's typing: the field's text changes and the window raises the change event.
  void type(const std::string& text) {
    // The handler takes no argument, so the new text must be in the control before it is called.
    w.setcontroltext(VeskControl::searchfield, text);
    w.searchfield_TextChange();
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) w.viesearch();
  }

  // Column 1 holds the text of header rows too, so kLocal appears among the expected names.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& row : w.rows) out.push_back(row[1]);
    return out;
  }

  bool labelshown() { return w.control(VeskControl::searchinprogress).visible; }

  FakeCore w;
};

TEST_F(SearchTickTest, AChangeIsSearchedAtTheThirdTickAfterIt) {
  type("Card");
  const int64_t changed = w.fviesearchcount;
  EXPECT_EQ(w.flastsearchmodif, changed);
  ticks(2);
  EXPECT_TRUE(w.rows.empty());
  EXPECT_EQ(w.foldsearchfield, "");
  EXPECT_TRUE(labelshown());
  ticks(1);
  EXPECT_EQ(w.fviesearchcount, changed + 3);
  EXPECT_EQ(names(), (std::vector<std::string>{kLocal, "Cardio", "Cardiologie Nord"}));
  EXPECT_EQ(w.foldsearchfield, "Card");
  // The search moves the stamp to its own tick: a change at n leaves n + 3 here.
  EXPECT_EQ(w.flastsearchmodif, changed + 3);
  EXPECT_FALSE(labelshown());
  // Searched once: later ticks leave a list the user may have changed alone.
  w.rows.pop_back();
  ticks(10);
  EXPECT_EQ(names(), (std::vector<std::string>{kLocal, "Cardio"}));
}

TEST_F(SearchTickTest, EveryChangePushesTheSearchBack) {
  // With "C" typed at n, "Ca" comes at n + 2 and "Der" at n + 4, so nothing is due until n + 7.
  // Counting from the first change would have searched at n + 3.
  type("C");
  ticks(2);
  type("Ca");
  ticks(2);
  type("Der");
  ticks(2);
  EXPECT_TRUE(w.rows.empty());
  ticks(1);
  EXPECT_EQ(names(), (std::vector<std::string>{kLocal, "Dermato"}));
}

TEST_F(SearchTickTest, TypingThenUndoingWithin400msRunsNothing) {
  type("Card");
  ticks(3);
  ASSERT_EQ(names(), (std::vector<std::string>{kLocal, "Cardio", "Cardiologie Nord"}));
  // A search run now would list the new conversation.
  setconversations({"Cardio", "Cardiaque", "Cardiologie Nord"});
  type("Cardx");
  ticks(1);
  // The field again equals foldsearchfield before "Cardx" came due, so twenty more ticks find
  // nothing to search and "Cardiaque" stays out of the list.
  type("Card");
  ticks(20);
  EXPECT_EQ(names(), (std::vector<std::string>{kLocal, "Cardio", "Cardiologie Nord"}));
  EXPECT_EQ(w.foldsearchfield, "Card");
}

TEST_F(SearchTickTest, TheProgressLabelGoesWhenTheChangeNeedsNoSearch) {
  struct Case {
    const char* name;
    bool searchedfirst;               // "Card" searched before the typing
    std::vector<std::string> typing;  // each change, one tick apart
  };
  const std::vector<Case> cases = {
      {"back to the searched text", true, {"Cardx", "Card"}},
      {"a letter typed and removed before any search", false, {"x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core for each case keeps the last searched text, the rows and the redraw count from
    // carrying over.
    FakeCore fresh;
    // Hides the fixture's helper of the same name, which would type into w instead of fresh.
    const auto type = [&](const std::string& text) {
      fresh.setcontroltext(VeskControl::searchfield, text);
      fresh.searchfield_TextChange();
    };
    for (int i = 0; i < 5; ++i) fresh.viesearch();
    if (c.searchedfirst) {
      type("Card");
      for (int i = 0; i < 3; ++i) fresh.viesearch();
    }
    // This row matches no conversation, so a search that rebuilt the list would drop it.
    fresh.listaddrow();
    fresh.setlistcell(0, 1, "kept");
    for (size_t i = 0; i < c.typing.size(); ++i) {
      if (i > 0) fresh.viesearch();
      type(c.typing[i]);
    }
    EXPECT_TRUE(fresh.control(VeskControl::searchinprogress).visible);
    // Taken after the typing, which redraws the label too; the five ticks may then add only one
    // redraw, for hiding it.
    const int redraws = fresh.control(VeskControl::searchinprogress).redraws;
    for (int i = 0; i < 5; ++i) fresh.viesearch();
    EXPECT_FALSE(fresh.control(VeskControl::searchinprogress).visible);
    EXPECT_EQ(fresh.control(VeskControl::searchinprogress).redraws, redraws + 1);
    ASSERT_EQ(fresh.rows.size(), 1u);  // no search ran
    EXPECT_EQ(fresh.rows[0][1], "kept");
  }
}

TEST_F(SearchTickTest, AnEmptiedFieldIsAnsweredAtTheNextTick) {
  type("Card");
  ticks(3);
  ASSERT_EQ(w.foldsearchfield, "Card");
  ticks(4);
  type("");
  // An emptied field is stamped 0, not the current counter, so it does not wait three ticks as
  // typed text does.
  EXPECT_EQ(w.flastsearchmodif, 0);
  ticks(1);
  EXPECT_EQ(w.foldsearchfield, "");
  EXPECT_FALSE(labelshown());
}

TEST_F(SearchTickTest, AnEmptyFieldRunsNothingBeforeAFirstSearch) {
  w.listaddrow();
  w.setlistcell(0, 1, "Cardio");
  ticks(10);
  ASSERT_EQ(w.rows.size(), 1u);
  // The field and foldsearchfield are both empty from the start, so no tick touches the label.
  EXPECT_EQ(w.control(VeskControl::searchinprogress).redraws, 0);
}

TEST_F(SearchTickTest, TheMarkerBeepsOncePerUrl) {
  struct Step {
    std::string url;  // "" : no new URL before this tick
    int beeps;        // total after the tick
  };
  // The marker counts anywhere in the URL, but "vesk--x" has only two hyphens and leaves the total
  // at 2.
  const std::vector<Step> steps = {
      {"file:///tmp/page.html#vesk---1", 1}, {"", 1}, {"", 1},
      {"https://example.org/", 1},           {"", 1},
      {"vesk---", 2},                        {"", 2},
      {"file:///tmp/vesk--x", 2},
      {"file:///a/vesk---b", 3},
  };
  for (const Step& s : steps) {
    // An empty step leaves the field as the previous tick left it, which shows that a tick
    // consumes the URL and cannot beep for it again.
    if (!s.url.empty()) w.flasturldocumentbegin = s.url;
    w.viesearch();
    EXPECT_EQ(w.beeps, s.beeps) << s.url;
    EXPECT_EQ(w.flasturldocumentbegin, "");
  }
}

TEST_F(SearchTickTest, FieldChangeSetsTitleLabelStampAndClearButton) {
  type("Car");
  EXPECT_EQ(w.controltext(VeskControl::Labelconversationlisttitle), "Carnet d'adresse : ");
  EXPECT_TRUE(labelshown());
  EXPECT_EQ(w.control(VeskControl::searchinprogress).redraws, 1);
  EXPECT_EQ(w.flastsearchmodif, w.fviesearchcount);
  EXPECT_TRUE(w.control(VeskControl::BevelButton3).visible);

  ticks(7);
  type("");
  EXPECT_EQ(w.controltext(VeskControl::Labelconversationlisttitle), "Conversations :");
  EXPECT_EQ(w.flastsearchmodif, 0);
  EXPECT_FALSE(w.control(VeskControl::BevelButton3).visible);
}

TEST_F(SearchTickTest, ClearButtonEmptiesTheField) {
  type("Card");
  ticks(3);
  // The test does not call the change handler here, yet the title, stamp and button must end as
  // they do when the text is deleted by hand.
  w.BevelButton3_Action();
  EXPECT_EQ(w.controltext(VeskControl::searchfield), "");
  EXPECT_EQ(w.controltext(VeskControl::Labelconversationlisttitle), "Conversations :");
  EXPECT_FALSE(w.control(VeskControl::BevelButton3).visible);
  EXPECT_EQ(w.flastsearchmodif, 0);
  ticks(1);
  EXPECT_EQ(w.foldsearchfield, "");
}

TEST_F(SearchTickTest, LocalMatchesAreCaseSensitiveSubstringsInListOrder) {
  setconversations({"cardio", "Cardio", "Neuro", "  Cardio blanc", "Cardio"});
  // The fifth name, a second "Cardio", falls outside the count; scanning the whole array would
  // reach it.
  w.fnbconversations = 4;  // the count, not the array, bounds the scan
  w.fhistory = {"<ID>1</ID>"};
  // Called directly, so neither the field nor the tick delay plays a part.
  w.dosearch("Cardio");
  // A name beginning with blanks is a conversation like any other.
  EXPECT_EQ(names(), (std::vector<std::string>{kLocal, "Cardio", "  Cardio blanc"}));
  EXPECT_TRUE(w.fhistory.empty());
  for (const auto& row : w.rows) {
    EXPECT_EQ(row[0], "");
    EXPECT_EQ(row[2], "");
  }
  // Without a match even the header row is left out, and the rows of the previous search are gone.
  w.dosearch("zzz");
  EXPECT_TRUE(w.rows.empty());
  EXPECT_FALSE(labelshown());
}

}  // namespace
