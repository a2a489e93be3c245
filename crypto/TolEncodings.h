// Text-encoding conversions between Mac OS Roman, Windows-1252 and UTF-8, with
// arrays of Unicode code points ("long strings", ended by an entry 0) as pivot.
// The caller provides every output area; nothing here allocates.
#pragma once

#include <cstdint>

// Unicode code point of each Mac OS Roman byte from 0x80 to 0xFF.
extern const int64_t MacRomanToUnicode[128];

// Mac OS Roman -> UTF-8. out needs 3 * length + 1 bytes. Returns the output
// length (without the zero byte), also stored in *outLength when present.
int64_t convertirmacromantoutf8(const unsigned char* text, int64_t length, unsigned char* out,
                                int64_t* outLength);

// Windows-1252 -> Mac OS Roman, in place over the first length bytes; line
// feeds become carriage returns. Returns the number of bytes processed.
int64_t convertisolatinversmacroman(unsigned char* text, int64_t length);

// A value from 128 to 255 becomes the code point of that Mac OS Roman byte.
void convertMacCharToUnicode(int64_t* value);

// Mac OS Roman text (up to its zero byte or maximum bytes) -> long string.
// out needs maximum + 1 entries. Returns out.
int64_t* convertMacStrToUnicodeLongStr(int64_t* out, const unsigned char* text, int64_t maximum);

// UTF-8 text -> long string of at most maximum code points; an invalid text
// gives the empty long string. out needs maximum + 1 entries.
void copyTextUtf8ToLongStr(int64_t* out, const char* text, int64_t maximum);

// Rewrites a long string, in its own memory, as zero-terminated UTF-8.
char* convertLongStrToUtf8(int64_t* array);

// Copies at most maximum entries, then an entry 0. out needs maximum + 1 entries.
void copyTextLong(int64_t* out, const int64_t* input, int64_t maximum);

// 1 when both long strings hold the same code points (or both are absent).
int longStrEqual(const int64_t* a, const int64_t* b);
