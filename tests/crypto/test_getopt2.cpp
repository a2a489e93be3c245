/*
 * Runs getopt2 over short word lists and compares the full sequence of results and the exact error
 * output with a table. ParseWords builds an argument vector, resets the parser, and calls it until
 * it reports the end, turning each result into a short string. The parser keeps its position
 * between calls, so each parse has to begin with getopt2_reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "getopt2.h"

namespace {

// One parse of a word list: every result as "letter[=argument]", "?"
// (refused, with the argument if one was taken), "0", "-1=word".
struct Parse {
  std::vector<std::string> results;
  std::string errors;
};

Parse ParseWords(std::vector<std::string> words, const char* options = "i:p:q:f:o:vdrx") {
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so the program name is inserted first and the
  // list must not change from here on.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  getopt2_reset();
  Parse p;
  testing::internal::CaptureStderr();
  // The limit of 100 calls keeps a parser that never reports its end from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    const char* arg = nullptr;
    int c = getopt2(static_cast<int>(words.size()), argv.data(), options, &arg);
    // A -1 with an argument is a plain word and parsing goes on; a -1 without one is the end.
    if (c == -1 && arg == nullptr) break;
    std::string r = c == -1 ? "-1" : c == 0 ? "0" : std::string(1, static_cast<char>(c));
    if (arg != nullptr) r += "=" + std::string(arg);
    p.results.push_back(r);
  }
  p.errors = testing::internal::GetCapturedStderr();
  return p;
}

struct Case {
  std::vector<std::string> words;
  std::vector<std::string> results;
  std::string errors;
};

class Getopt2Table : public testing::TestWithParam<Case> {};

TEST_P(Getopt2Table, Parses) {
  const Case& c = GetParam();
  Parse p = ParseWords(c.words);
  EXPECT_EQ(p.results, c.results);
  EXPECT_EQ(p.errors, c.errors);
}

// The text has no closing line end, so several refusals simply join up, as in the row with p, b
// and c.
const std::string kIllegal = "\nprog: illegal option -- ";

// A value starting with a dash is refused but still reported, and its letters are then parsed:
// "-p", "-dx" gives "?=-dx" and then "x".
INSTANTIATE_TEST_SUITE_P(
    Words, Getopt2Table,
    testing::Values(
        Case{{}, {}, ""},
        Case{{"stray"}, {"-1=stray"}, ""},
        Case{{""}, {"-1="}, ""},
        Case{{"-vd"}, {"v", "d"}, ""},
        Case{{"-v", "-d"}, {"v", "d"}, ""},
        Case{{"-pABC"}, {"p=ABC"}, ""},
        Case{{"-p", "ABC"}, {"p=ABC"}, ""},
        Case{{"-vpABC", "-x"}, {"v", "p=ABC", "x"}, ""},
        Case{{"-z", "-v"}, {"?", "0", "v"}, kIllegal + "z"},
        Case{{"--", "-v"}, {"?", "0", "v"}, kIllegal + "-"},
        Case{{"-", "-v"}, {"0", "v"}, ""},
        Case{{"-p", "-abc"}, {"?=-abc", "?", "?", "0"}, kIllegal + "p" + kIllegal + "b" + kIllegal + "c"},
        Case{{"-p", "-dx"}, {"?=-dx", "x"}, kIllegal + "p"},
        Case{{"-p-x"}, {"?=-x", "x"}, kIllegal + "p"},
        Case{{"-p"}, {"?"}, kIllegal + "p"},
        Case{{"-v", "-i"}, {"v", "?"}, kIllegal + "i"},
        Case{{"-x-v"}, {"x", "v"}, ""},
        Case{{"-v-"}, {"v", "0"}, ""},
        Case{{"-:"}, {":"}, ""},
        Case{{"-i", ""}, {"i="}, ""},
        Case{{"-d", "-r", "-d"}, {"d", "r", "d"}, ""},
        Case{{std::string("-") + static_cast<char>(0xE9)}, {"?", "0"}, kIllegal + static_cast<char>(0xE9)}));

TEST(Getopt2, EndIsStable) {
  std::string prog = "prog";
  char* argv[] = {prog.data(), nullptr};
  getopt2_reset();
  // Starts non-null, so the null found afterwards must have been written by getopt2.
  const char* arg = "x";
  EXPECT_EQ(getopt2(1, argv, "v", &arg), -1);
  EXPECT_EQ(arg, nullptr);
  EXPECT_EQ(getopt2(1, argv, "v", &arg), -1);
}

}  // namespace
