// The AES text form "<IV>32 hex digits</IV><AE>Base64</AE>" (AES-256-CBC,
// zero padding of 1 to 16 bytes) and the entry points that make and open it.
#pragma once

#include <cstddef>
#include <string_view>

#include "TolSecure.h"

// Text mode. mode 0 encrypts text, 1 decrypts an AES text form, any other
// value does nothing (0, empty result). The password is at least 64 hex
// digits, of which the first 64 make the key. result must hold
// Tol2AesResultSize(text, mode) bytes; it is set to the empty text on entry.
int Tol2Aes(const char* text, const char* password, int mode, char* result, int verbose);

// Bytes the result area of Tol2Aes needs for this text and mode (with the
// terminating zero byte); 0 for an absent text.
size_t Tol2AesResultSize(const char* text, int mode);

// File mode reads its input in pieces of this many bytes: decryption and
// re-encryption stream from the input file to the output file as encryption
// does, with work areas of bounded size whatever the file's size.
inline constexpr size_t kTol2AesFilePiece = size_t{128} << 10;

// File mode: the result of Tol2Aes on the input file's text (mode 2:
// decrypts, then encrypts again under newPassword) replaces the output file
// once complete. On any failure the output file is left as it was.
int Tol2AesFile(const char* inputFileName, const char* outputFileName, const char* password,
                const char* newPassword, int mode, int verbose);

// Tol2Aes on a text that need not be zero-terminated (it ends at its first
// zero byte); the result (without a zero byte) goes into *result.
int Tol2AesText(std::string_view text, const char* password, int mode, TolSecureChars* result,
                int verbose);
