// Test-only maker of key files and master pads with known pad bytes and keys.
// Writes the layouts byte by byte (big-endian header fields, enciphered pages,
// IV table and its check value) without going through the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keyfile_test {

inline constexpr uint64_t kPage = 4096;

// Header field offsets of the 512-byte key header.
inline constexpr size_t kOffPadLength = 88;
inline constexpr size_t kOffKeyAreaLength = 96;
inline constexpr size_t kOffPadOffset = 112;
inline constexpr size_t kOffKeyOffset = 120;
inline constexpr size_t kOffWrapCount = 128;
inline constexpr size_t kOffUseCount = 144;
inline constexpr size_t kOffBytesUsed = 152;
inline constexpr size_t kOffIVCheck = 180;

struct KeyFileParams {
    uint64_t padLength = 2 * kPage;      // L
    uint64_t keyAreaLength = kPage;      // P
    uint64_t padOffset = 0;
    uint64_t keyOffset = 0;
    uint64_t wrapCount = 0;
    uint64_t useCount = 0;
    uint64_t bytesUsed = 0;
    std::string password;                // 64 hexadecimal digits
    uint32_t seed = 1;                   // pad, keys and IVs come from it
    bool checkOverBigEndian = false;     // computes the check value the wrong way
};

struct MadeKeyFile {
    std::vector<uint8_t> pad;   // L clear pad bytes
    std::vector<uint8_t> keys;  // P clear key-area bytes
    std::vector<uint8_t> bytes; // the whole file
    uint64_t ivTableSize = 0;
};

// A 64-digit password text derived from a number.
std::string TestPassword(uint32_t n);

// Size of the IV table for a pad and key area.
uint64_t IVTableSize(uint64_t padLength, uint64_t keyAreaLength);

MadeKeyFile BuildKeyFile(const KeyFileParams& params);
MadeKeyFile WriteKeyFile(const std::string& path, const KeyFileParams& params);

struct MasterParams {
    uint64_t padLength = 2 * kPage;
    uint64_t padOffset = 0;
    uint64_t wrapCount = 0;
    uint64_t useCount = 0;
    uint64_t bytesUsed = 0;
    uint32_t seed = 7;
};

// Returns the clear pad bytes.
std::vector<uint8_t> WriteMasterPad(const std::string& path, const MasterParams& params);

// Whole file access and big-endian header fields.
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
uint64_t HeaderField64(const std::vector<uint8_t>& file, size_t offset);
uint64_t HeaderField64(const std::string& path, size_t offset);
void PutBE64(uint8_t* p, uint64_t v);
uint64_t GetBE64(const uint8_t* p);

// Key year code of the pinned clock year: years since 1900 plus 100, or 200 below 1990.
std::string KeyYearCode(int year);

// A fresh private folder for one test, ending in "/"; removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

} // namespace keyfile_test
