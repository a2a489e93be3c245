// Conversion of a message's clear layer (a RED block tree) into an Internet
// e-mail text, and the text helpers it is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TypV2BlockCell;

// Room for a boundary and its zero byte (the longest any build makes).
inline constexpr size_t TOL_EML_BOUNDARY_AREA = 41;
// Room for an e-mail date and its zero byte.
inline constexpr size_t TOL_EML_DATE_AREA = 64;
// Longest routing value taken into a header line.
inline constexpr long TOL_EML_ROUTING_VALUE_MAX = 1023;
// Longest AT element of an attachment, and N element inside it.
inline constexpr long TOL_EML_ATTACHMENT_VALUE_MAX = 600;

// --- the conversion (its form differs per program) ---

// Builds the e-mail text of tree into a new text in *eml (free() it); takes
// over tree and deletes it whenever both arguments are given. A tree without
// a ROUT block gives 0 and no text.
int Tol2ConvertRedBlockToEml(TypV2BlockCell* tree, char** eml);

// Header lines from a routing XML into a new text in *headers (free() it);
// on failure *headers is none. Local parts that are not dot-atoms are quoted;
// no line passes 998 characters (a value that would make one counts as
// absent). -62 no XML, -60 no result place, -69 no M or no I element, -70 an
// I longer than 1023 characters or too long for its line.
int getHeaderMimeFromRoutXML(const char* routXml, char** headers);

// Appends the data of every TEXT block of the tree to text, sections after the
// first preceded by a separator line. Returns 0 (or -96).
int GetFlatTextFromRedBlock(TypV2BlockCell* block, std::string& text);

// Appends an attachment part to parts for every PJ block of the tree that holds
// data. -69 / -70 for an absent or too long AT or N element, -71 when Base64
// fails, -96 out of memory.
int GetMimePJFromRedBlock(TypV2BlockCell* block, std::string& parts, const char* boundary);

// Random upper-case boundary letters and a zero byte into boundary (which holds
// TOL_EML_BOUNDARY_AREA bytes); -62 when boundary is none.
int GetMimeSeparator(char* boundary);

// Number of letters GetMimeSeparator writes in this build.
size_t TolEmlBoundaryLength();

// --- text helpers (the same in every program) ---

// Overwrites the characters of s with zeros and empties it.
void TolEmlWipe(std::string& s);

// A malloc()ed zero-terminated copy of s (free() it); none when memory is short.
char* TolEmlNewText(const std::string& s);

// Quoted-printable encoding of length bytes into a new text in *out (free()
// it) of *outLength characters. -62 no input, -60 no output place, -96.
int tol2encodeQuotedPrintable(const char* in, uint64_t length, char** out, uint64_t* outLength);

// "=" and the two upper-case hex digits of the byte c, then a zero byte (4 bytes).
void tol2chartoquotedhex(int c, char* out);

// A routing date "YYYY-MM-DD hh:mm:ss" (optionally followed by " zone") into
// the e-mail date form without day name, "20 Jul 1969 20:17:40 +0200", in out
// (TOL_EML_DATE_AREA bytes). -62 no date, -60 no out, -115 a text that is not
// such a date.
int converttolvenarsqldatetoemldate(const char* sqlDate, char* out);

// Rewrites a comma-separated address list: addresses of the family's domains
// go to the mail gateway; spaces are dropped; results joined by ", ".
void convertaddressestomss(const char* list, std::string& out);

// Folds every line longer than 78 characters with CR LF put before blanks
// already in its value, so unfolding gives the text back; a line without
// such a blank stays whole.
void limite78(std::string& text);
// CR LF after every run of 78 characters without a line end.
void limite78simple(std::string& text);
// CR LF after every comma, then a space unless one already follows.
void limiteemails(std::string& text);
// Removes every CR and LF.
void enleverlf(std::string& text);
// Every LF becomes CR LF.
void convertlftocrlf(std::string& text);

// Removes CR, LF and every other control character (bytes below 32 and 127):
// what is left cannot end a header line.
void TolEmlHeaderClean(std::string& value);

// The bytes as one or more "=?utf-8?B?...?=" words, never splitting a UTF-8
// character, separated by CR LF and a space so that no line passes 76
// characters; firstLineUsed is what the line already holds before the first
// word, trailerLength what follows the last word on its line.
std::string TolEmlEncodedWords(const std::string& bytes, size_t firstLineUsed, size_t trailerLength);

// As TolEmlEncodedWords for a value that is already Base64: decoded and
// re-encoded; a value that is not valid Base64 keeps only its Base64-alphabet
// characters, split at four-character groups.
std::string TolEmlEncodedWordsFromBase64(const std::string& base64, size_t firstLineUsed,
                                         size_t trailerLength);

// A value as a MIME quoted string: control characters dropped, '"' and '\'
// escaped, between double quotation marks.
std::string TolEmlQuoted(const std::string& value);

// Base64 of the bytes in lines of 64 characters, each ended by lineEnd; -71
// when encoding fails.
int TolEmlBase64Lines(const unsigned char* data, size_t length, const char* lineEnd, std::string& out);
