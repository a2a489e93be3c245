/*
 * Builds key files and master pads from a seed and returns their clear bytes, so that a test can
 * compare what a reader hands out with what was put in. A key file is made in a fixed order:
 * random clear pad, keys and IVs, then the header, then the check value over header and clear
 * table, and last the encryption of pages and table. The rest reads and writes whole files, picks
 * out header fields, and sets up temporary folders or a state in which file writes fail.
 */
#include "KeyFileMaker.h"

#include <mbedtls/aes.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <signal.h>
#include <sys/resource.h>
#include "TolMbedCompat.h"

namespace keyfile_test {

namespace {

std::vector<uint8_t> Unhex(const std::string& text)
{
    if (text.size() != 64) throw std::runtime_error("password must have 64 digits");
    std::vector<uint8_t> out(32);
    for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

void Fill(std::mt19937& gen, uint8_t* p, size_t n)
{
    // One generator call is spent per byte, so the order and lengths of the Fill calls decide
    // every byte that a seed yields.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(gen());
}

void CbcEncrypt(const std::vector<uint8_t>& key, const uint8_t* ivIn, uint8_t* data, size_t n)
{
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    unsigned char iv[16];
    // mbedTLS updates the IV as it chains blocks, so it gets a copy and the caller's table stays
    // intact. CBC takes whole 16-byte blocks; any other n ends in the exception.
    std::copy(ivIn, ivIn + 16, iv);
    if (mbedtls_aes_setkey_enc(&ctx, key.data(), 256) != 0
        || mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, n, iv, data, data) != 0) {
        mbedtls_aes_free(&ctx);
        throw std::runtime_error("AES failed");
    }
    mbedtls_aes_free(&ctx);
}

void ReverseInPlace(uint8_t* p, size_t n) { std::reverse(p, p + n); }

void PutHeaderCounters(uint8_t* h, uint64_t padLength, uint64_t keyAreaLength, uint64_t padOffset,
                       uint64_t keyOffset, uint64_t wrapCount, uint64_t useCount, uint64_t bytesUsed)
{
    PutBE64(h + kOffPadLength, padLength);
    PutBE64(h + kOffKeyAreaLength, keyAreaLength);
    PutBE64(h + kOffPadOffset, padOffset);
    PutBE64(h + kOffKeyOffset, keyOffset);
    PutBE64(h + kOffWrapCount, wrapCount);
    PutBE64(h + kOffUseCount, useCount);
    PutBE64(h + kOffBytesUsed, bytesUsed);
}

} // namespace

void PutBE64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

uint64_t GetBE64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

std::string TestPassword(uint32_t n)
{
    // The standard fixes the output of mt19937 for a given seed, so the same n gives the same
    // password in each run.
    std::mt19937 gen(n * 2654435761u + 17);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 64; ++i) out += digits[gen() % 16];
    return out;
}

uint64_t IVTableSize(uint64_t padLength, uint64_t keyAreaLength)
{
    // Each whole page needs a 16-byte IV; adding 4096 before rounding down gives at least one
    // table page. L=8192, P=4096: 3 pages, 48 + 4096 = 4144, rounded to 4096. 256 pages fill 4096
    // bytes exactly and still get 8192, which leaves room for the IV of a short last page that the
    // shift does not count.
    return ((((padLength + keyAreaLength) >> 12) << 4) + 4096) / 4096 * 4096;
}

MadeKeyFile BuildKeyFile(const KeyFileParams& params)
{
    const uint64_t L = params.padLength;
    const uint64_t P = params.keyAreaLength;
    // Whole pad pages and whole 32-byte keys; the key area's last page may be short.
    if (L % kPage != 0 || P % 32 != 0) throw std::runtime_error("maker takes whole pad pages and whole keys");
    const std::vector<uint8_t> key = Unhex(params.password);
    std::mt19937 gen(params.seed);

    MadeKeyFile made;
    made.ivTableSize = IVTableSize(L, P);
    const uint64_t T = made.ivTableSize;
    made.pad.resize(L);
    made.keys.resize(P);
    Fill(gen, made.pad.data(), L);
    Fill(gen, made.keys.data(), P);
    std::vector<uint8_t> ivs(T);
    Fill(gen, ivs.data(), T);

    made.bytes.assign(512 + T + L + P, 0);
    uint8_t* h = made.bytes.data();
    Fill(gen, h, 512); // reserved bytes hold arbitrary values
    // The counters go in after the random fill, which would overwrite them, and before the check
    // value, which covers the lengths at 88 and 96. Offsets and counts from 112 on lie outside it
    // and can change without a new check value.
    PutHeaderCounters(h, L, P, params.padOffset, params.keyOffset, params.wrapCount, params.useCount, params.bytesUsed);

    // Check value: SHA-1 of SHA-512 over the first 112 header bytes with the
    // integer fields in little-endian order, then up to 16384 table bytes.
    std::vector<uint8_t> checked(h, h + 112);
    if (!params.checkOverBigEndian) {
        for (size_t off : {0, 4, 8, 44}) ReverseInPlace(checked.data() + off, 4);
        for (size_t off : {88, 96, 104}) ReverseInPlace(checked.data() + off, 8);
    }
    // The table must still be clear here: the check value covers the IVs themselves, not their
    // enciphered form.
    checked.insert(checked.end(), ivs.begin(), ivs.begin() + std::min<uint64_t>(T, 16384));
    unsigned char digest512[64];
    TolSha512(checked.data(), checked.size(), digest512);
    TolSha1(digest512, sizeof digest512, h + kOffIVCheck);

    // Pages: pad then key area, page p under IV p of the clear table; a short
    // last page is enciphered as far as it goes and the file ends with it.
    uint8_t* pages = h + 512 + T;
    std::copy(made.pad.begin(), made.pad.end(), pages);
    std::copy(made.keys.begin(), made.keys.end(), pages + L);
    // With L=8192 and P=64 the loop runs for p = 0, 1, 2 and the last page has 64 bytes. P being a
    // multiple of 32 keeps such a rest in whole AES blocks.
    for (uint64_t p = 0; p * kPage < L + P; ++p) {
        CbcEncrypt(key, ivs.data() + 16 * p, pages + p * kPage, std::min<uint64_t>(kPage, L + P - p * kPage));
    }

    // The table itself: one stream under a zero IV.
    const uint8_t zero[16] = {};
    std::copy(ivs.begin(), ivs.end(), h + 512);
    CbcEncrypt(key, zero, h + 512, T);
    return made;
}

MadeKeyFile WriteKeyFile(const std::string& path, const KeyFileParams& params)
{
    MadeKeyFile made = BuildKeyFile(params);
    WriteFile(path, made.bytes);
    return made;
}

std::vector<uint8_t> WriteMasterPad(const std::string& path, const MasterParams& params)
{
    std::mt19937 gen(params.seed);
    std::vector<uint8_t> bytes(4608 + params.padLength);
    Fill(gen, bytes.data(), bytes.size());
    PutHeaderCounters(bytes.data(), params.padLength, 0, params.padOffset, 0, params.wrapCount, params.useCount,
                      params.bytesUsed);
    WriteFile(path, bytes);
    return std::vector<uint8_t>(bytes.begin() + 4608, bytes.end());
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

uint64_t HeaderField64(const std::vector<uint8_t>& file, size_t offset)
{
    if (file.size() < offset + 8) throw std::runtime_error("file too short");
    return GetBE64(file.data() + offset);
}

uint64_t HeaderField64(const std::string& path, size_t offset)
{
    return HeaderField64(ReadFile(path), offset);
}

std::string KeyYearCode(int year)
{
    const int since1900 = year - 1900;
    return std::to_string(since1900 + (since1900 < 90 ? 200 : 100));
}

NoFileWrites::NoFileWrites()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    saved_[0] = limit.rlim_cur;
    saved_[1] = limit.rlim_max;
    // Past the size limit the system sends SIGXFSZ, which by default ends the process; when it is
    // ignored, the write fails with an error instead. This has to be in place before the limit
    // drops to 0.
    savedHandler_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit falls; the hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

NoFileWrites::~NoFileWrites()
{
    struct rlimit limit {};
    limit.rlim_cur = static_cast<rlim_t>(saved_[0]);
    limit.rlim_max = static_cast<rlim_t>(saved_[1]);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, savedHandler_);
}

TempFolder::TempFolder()
{
    std::string templ = (std::filesystem::temp_directory_path() / "keyfile-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so templ then holds the real name.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace keyfile_test
