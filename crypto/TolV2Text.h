// Small text helpers used across the library in place of the standard ones.
#pragma once

#include <cstddef>

// Lower-cases text in place, stopping at its zero byte or after maxLength bytes.
void lowercasecharstring(char* text, long maxLength);
// first = text before the first ","; second = text between the first and the second ",".
void splitvirgule(const char* text, char* first, char* second);
// local = text before the first "@"; domain = text after it, up to a second "@".
void splitat(const char* address, char* local, char* domain);
// Copies source with its zero byte; a text longer than size - 1 is cut to fit.
char* TolV2Mystrcpy(char* destination, const char* source, size_t size);
char* TolV2Myoldstrcpy(char* destination, const char* source);
// Appends source; what would pass size - 1 characters in all is cut.
char* TolV2Mystrcat(char* destination, const char* source, size_t size);
char* TolV2Myoldstrcat(char* destination, const char* source);
// Stores a new zero-filled copy of source (length + 1 bytes) in *place and
// returns that size; 0 when an argument is absent or memory cannot be had.
// Release it with TolV2MyFreeClear.
size_t TolV2InitCcharstringWithConst(char** place, const char* source);
// Overwrites length bytes with zeros and frees the area (malloc family).
void TolV2MyFreeClear(void* area, size_t length);
// Appends count bytes and a zero byte when length + count + 1 < size; else nothing.
void TolV2Mystrpush(char* buffer, long size, long* lengthPlace, const char* data, long count);
