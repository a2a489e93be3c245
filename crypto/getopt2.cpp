/*
 * Reads command line options one letter per call, keeping its place in two global variables: the
 * current word and the offset in it. A word without a leading dash is handed over through argument
 * with -1, which also marks the end of the words. Call getopt2_reset before scanning another
 * argument list.
 */
#include "getopt2.h"

#include <cstdio>
#include <cstring>

int getopt2_optind = 1;
int getopt2_offset = 0;

void getopt2_reset() {
  getopt2_optind = 1;
  getopt2_offset = 0;
}

namespace {

int Refuse(char* const* argv, char letter) {
  std::fprintf(stderr, "\n%s: illegal option -- %c", argv[0] != nullptr ? argv[0] : "", letter);
  return '?';
}

void NextWord() {
  ++getopt2_optind;
  getopt2_offset = 0;
}

}  // namespace

int getopt2(int argc, char* const* argv, const char* optstring, const char** argument) {
  const char* unused = nullptr;
  if (argument == nullptr) argument = &unused;
  *argument = nullptr;
  if (argv == nullptr || getopt2_optind < 1 || getopt2_optind >= argc) return -1;

  const char* word = argv[getopt2_optind];
  if (word == nullptr) {
    NextWord();
    return -1;
  }
  if (word[0] != '-') {
    *argument = word;
    NextWord();
    return -1;
  }

  const size_t length = std::strlen(word);
  size_t offset = getopt2_offset < 0 ? 0 : static_cast<size_t>(getopt2_offset);
  char letter = '\0';
  if (offset < length) {
    // A dash is skipped together with the letter after it: "-ab" gives 'a' and leaves offset 2,
    // where the next call finds 'b'. A lone "-" has no letter and returns 0.
    if (word[offset] == '-') {
      letter = offset + 1 < length ? word[offset + 1] : '\0';
      offset += 2;
    } else {
      letter = word[offset];
      offset += 1;
    }
  }
  getopt2_offset = static_cast<int>(offset);
  if (letter == '\0') {
    NextWord();
    return 0;
  }

  const char* found = optstring != nullptr ? std::strchr(optstring, letter) : nullptr;
  if (found == nullptr) return Refuse(argv, letter);

  if (found[1] == ':') {
    const char* value = nullptr;
    // The value is the rest of the word, as in "-ofile", or else the whole next word.
    if (offset < length) {
      value = word + offset;
    } else {
      ++getopt2_optind;
      if (getopt2_optind >= argc || argv[getopt2_optind] == nullptr) return Refuse(argv, letter);
      value = argv[getopt2_optind];
    }
    *argument = value;
    if (value[0] != '-') {
      NextWord();
      return static_cast<signed char>(letter);
    }
    return Refuse(argv, letter);
  }

  if (offset >= length) NextWord();
  return static_cast<signed char>(letter);
}
