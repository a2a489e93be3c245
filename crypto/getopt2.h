// Option parser of the three command-line programs. Its position lives in two
// process-wide integers: the word being read (starts at 1) and the character
// within it (starts at 0). A program parses its command line once.
#pragma once

extern int getopt2_optind;
extern int getopt2_offset;

// Returns an option letter, '?' for a refused option (after a complaint on
// standard error), 0 at the end of a word that held no further letter, or -1.
// *argument receives the option's argument, a word that does not begin with
// "-" (returned with -1), or null. Never reads past the words or a word's end;
// an option needing an argument that stands last is refused.
int getopt2(int argc, char* const* argv, const char* optstring, const char** argument);

// Back to the first word (for a second parse, e.g. in tests).
void getopt2_reset();
