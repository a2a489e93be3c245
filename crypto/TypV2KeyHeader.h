// The 512-byte header of key files and master pads.
// Stored big-endian in the file; held in the machine's order in memory
// (TypV2Utils::SwapHeader converts between the two).
#pragma once

#include <cstddef>
#include <cstdint>

struct TypV2KeyHeader {
    int32_t Reserved0;
    int32_t Reserved4;
    int32_t Reserved8;
    uint8_t Reserved12[32];
    int32_t Reserved44;
    uint8_t Reserved48[40];
    uint64_t OTPLength;            // L, pad length in bytes
    uint64_t OTPasswordLength;     // P, key-area length in bytes
    uint64_t Reserved104;
    uint64_t OffsetOTPChiffrement; // next pad byte, from the start of the pad
    uint64_t OffsetOTPassword;     // next one-time key, from the start of the key area
    uint64_t OTPWrapCount;         // times a pad read reached the end of the pad
    uint64_t Reserved136;
    uint64_t OTPUseCount;          // number of pad draws
    uint64_t OTPBytesUsed;         // total pad bytes drawn
    uint8_t Reserved160[20];
    uint8_t IVCheck[20];           // check value of password, header and IV table
    uint8_t Reserved200[312];
};

static_assert(sizeof(TypV2KeyHeader) == 512);
static_assert(offsetof(TypV2KeyHeader, Reserved44) == 44);
static_assert(offsetof(TypV2KeyHeader, OTPLength) == 88);
static_assert(offsetof(TypV2KeyHeader, OffsetOTPChiffrement) == 112);
static_assert(offsetof(TypV2KeyHeader, OTPBytesUsed) == 152);
static_assert(offsetof(TypV2KeyHeader, IVCheck) == 180);
static_assert(offsetof(TypV2KeyHeader, Reserved200) == 200);

class TypKeyUtils;
class TypV2FileRef;
class TypV2InstanceCreator;
class TypV2Utils;

// Makes and sets up the key utilities and the utilities that key files and
// master pads use; each object is handed out as soon as it is made, so that
// the caller's Kill releases it whatever the result.
int TypV2MakeKeyHelpers(TypV2InstanceCreator* creator, TypKeyUtils** keyUtils, TypV2Utils** utils);

// Reads the header at the start of file into *header (machine order); *header
// is left as it was on failure; TOL_ERR_NOT_OPEN without file or utils.
int TypV2ReadKeyHeader(TypV2FileRef* file, TypV2Utils* utils, TypV2KeyHeader* header);

// Writes header (stored big-endian) at the start of file and hands it to the
// system at once: a write that fails shows here, not when the file is closed.
// TOL_ERR_NOT_OPEN without file or utils.
int TypV2WriteKeyHeader(TypV2FileRef* file, TypV2Utils* utils, const TypV2KeyHeader& header);
