// Flat entry points for the message envelope. Each makes its own factory and
// envelope (the base class) and releases them before it returns. Statuses
// are 0 or a negative library code.
#pragma once

#include <cstdint>

class TypV2BlockCell;

// Reads a message file (a flat AUTH block), tests it and prints
// "<ERRCODE>n</ERRCODE>", the routing XML in "<RESULT>" (status 0 and
// resultFlag set) and "<SIGNATUREBLANC>...</SIGNATUREBLANC>".
int64_t Tol2ExtractRoutageOnlyFromHTTPSBlock(const char* messageFile, const char* unused,
                                             const char* folder, int64_t resultFlag,
                                             int64_t verbose);

#if defined(TOL_VARIANT_AESPUB)
// Reads a flat DATA block from a file and only prints its routing XML.
int64_t Tol2ExtractRoutageOnlyFromGrisBlock(const char* grisFile, const char* unused,
                                            int64_t resultFlag, int64_t verbose);
#else
// Reads a flat DATA block from a file and prints its routing XML; routingOut
// (may be null) receives it on status 0 (released with free).
int64_t Tol2ExtractRoutageOnlyFromGrisBlock(const char* grisFile, const char* unused,
                                            char** routingOut, int64_t resultFlag,
                                            int64_t verbose);
#endif

// Deciphers the Vert layer of a flat DATA block read from a file; redOut
// receives the RED tree (the caller kills and deletes it).
int64_t Tol2DecrypterfileGris(const char* grisFile, const char* folder, const char* password,
                              TypV2BlockCell** redOut);

// Builds a message from a text file and attachment files into outputFile
// (written under a temporary name, then renamed). A text file that is named
// but cannot be read gives the reading's code.
int64_t Tol2Crypterfile(const char* textFile, const char* pjList, const char* user,
                        const char* sender, const char* password, const char* keyPassword,
                        const char* folder, const char* to, const char* cc, const char* bcc,
                        const char* replyTo, const char* subject, const char* date,
                        const char* readyDest, const char* outputFile, char* messageIdOut,
                        int64_t verbose);

// Builds a message from a text in memory; messageOut is released with free.
// The plain password becomes the key text through BuildHexPassword.
int64_t Tol2CrypterMem(const char* text, const char* pjList, const char* user,
                       const char* sender, const char* password, const char* keyPassword,
                       const char* folder, const char* to, const char* cc, const char* bcc,
                       const char* replyTo, const char* subject, const char* date,
                       unsigned char** messageOut, uint64_t* messageLengthOut,
                       char* messageIdOut, int64_t verbose);

// Deciphers the Vert layer of a flat DATA block in memory and hands back the
// RED tree as tagged text (released with free).
int64_t Tol2DecrypterGrisMem(const unsigned char* gris, uint64_t grisLength, const char* folder,
                             const char* password, char** xmlOut);
