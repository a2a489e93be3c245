// Byte order, lists, addresses, dates, year codes and passwords.
#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "TolClock.h"
#include "TolDomains.h"
#include "TolMbedCompat.h"
#include "TolMbedErrors.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypV2Utils.h"

namespace {

// Works on a byte copy, so any integer width can be reversed without shifts: 0x01020304 becomes
// 0x04030201.
template <class T>
void ReverseBytes(T* value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(value, bytes, sizeof(T));
}

// Reverses one field inside a larger structure; base + offset needs no alignment because only
// bytes are touched.
void ReverseAt(unsigned char* base, size_t offset, size_t width) {
  std::reverse(base + offset, base + offset + width);
}

// Integer fields of the 512-byte key header: signed 32-bit and unsigned 64-bit.
constexpr size_t kHeader32Offsets[] = {0, 4, 8, 44};
// Byte offsets into TypV2KeyHeader, which must follow its layout. SwapHeader leaves bytes outside
// these two tables as they are, so a new integer field needs an entry here to be converted.
constexpr size_t kHeader64Offsets[] = {88, 96, 104, 112, 120, 128, 136, 144, 152};

// Lengths leave out the zero byte, so an area of 256 bytes holds either half of any accepted
// address.
constexpr size_t kMaxAddressLength = 255;
constexpr size_t kMaxDomainLength = 255;
constexpr size_t kMinKeyNameLength = 4;
constexpr size_t kMaxKeyNameLength = 44;
constexpr size_t kHashedPasswordBytes = 32;

// Characters a password may not carry into its key text.
bool IsReplacedInPassword(char c) {
  return c == '#' || c == '$' || c == '&' || c == '*' || c == '-' || c == '=' || c == '@';
}

// Writes text into an area of the documented size, never past it.
void CopyBounded(std::string_view text, char* out, size_t area) {
  // The area counts the zero byte and must be at least 1, or area - 1 would wrap around. An area
  // of 4 keeps at most three characters.
  if (out == nullptr) return;
  const size_t n = std::min(text.size(), area - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Both sizes include the zero byte: three digits for a year code, nineteen characters for
// "YYYY-MM-DD HH:MM:SS".
constexpr size_t kYearCodeArea = 4;
constexpr size_t kDateArea = 20;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Checks an address and its out area (emptied) for the two address halves:
// its length and its first "@" (none when absent).
int SplitAddress(const char* address, char* out, size_t* length, const char** at) {
  if (address == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  // Emptied before the length test, so an address that is too long still leaves a valid empty
  // text.
  out[0] = '\0';
  *length = strnlen(address, kMaxAddressLength + 1);
  if (*length > kMaxAddressLength) return TOL_ERR_ADDRESS_TOO_LONG;
  *at = static_cast<const char*>(std::memchr(address, '@', *length));
  return TOL_OK;
}

}  // namespace

// --- byte order ---

int TypV2Utils::ShouldSwapBytes() { return std::endian::native == std::endian::little ? 1 : 0; }

// Converts between machine order and big-endian order. On a big-endian machine it does nothing;
// elsewhere the same call serves both directions, since reversing twice restores the value.
void TypV2Utils::swaptollong(int32_t* value) {
  if (value != nullptr && ShouldSwapBytes() == 1) ReverseBytes(value);
}

void TypV2Utils::swapshort(int16_t* value) {
  if (value != nullptr && ShouldSwapBytes() == 1) ReverseBytes(value);
}

void TypV2Utils::swapUnsignedtollong(uint32_t* value) {
  if (value != nullptr && ShouldSwapBytes() == 1) ReverseBytes(value);
}

void TypV2Utils::swapUnsignedtollong64(uint64_t* value) {
  if (value != nullptr && ShouldSwapBytes() == 1) ReverseBytes(value);
}

void TypV2Utils::swaptollong64(int64_t* value) {
  if (value != nullptr && ShouldSwapBytes() == 1) ReverseBytes(value);
}

// Copies the value in machine order, without a swap: on a little-endian machine 1 gives 01
// followed by seven zero bytes.
void TypV2Utils::tolulong64tochars(uint64_t value, unsigned char* bytesOut) {
  if (bytesOut != nullptr) std::memcpy(bytesOut, &value, sizeof value);
}

// Its own inverse: one call takes the header from machine order to big-endian order and the next
// takes it back. Code that reads the integer fields between the two calls sees swapped values on a
// little-endian machine.
void TypV2Utils::SwapHeader(TypV2KeyHeader* header) {
  if (header == nullptr || ShouldSwapBytes() != 1) return;
  auto* bytes = reinterpret_cast<unsigned char*>(header);
  for (size_t offset : kHeader32Offsets) ReverseAt(bytes, offset, 4);
  for (size_t offset : kHeader64Offsets) ReverseAt(bytes, offset, 8);
}

// --- key names ---

int TypV2Utils::ExtractFileSuffix(const char* name, char* suffixOut) {
  if (name == nullptr) return TOL_ERR_NAME;
  const size_t length = strnlen(name, kMaxKeyNameLength + 1);
  if (length < kMinKeyNameLength || length > kMaxKeyNameLength) return TOL_ERR_NAME;
  if (suffixOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  // The suffix is copied before it is checked, so suffixOut, at least 4 bytes, is filled even when
  // TOL_ERR_BAD_KEY_SUFFIX is returned.
  std::memcpy(suffixOut, name + length - 3, 3);
  suffixOut[3] = '\0';
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(suffixOut[i]))) return TOL_ERR_BAD_KEY_SUFFIX;
  }
  // Codes from GetKeyFilenameExtensionV2 begin with 2 for the years 2000 to 2099, so a name ending
  // in "225" passes. One ending in "125", the V1 code for the same year, is refused.
  return suffixOut[0] == '2' ? TOL_OK : TOL_ERR_BAD_KEY_SUFFIX;
}

// --- lists ---

int TypV2Utils::GetElementsFromList(const char* text, char separator, char** listOut, long* countPlace) {
  // countPlace works both ways: on entry it holds the room in listOut, on return the number of
  // elements stored. An empty text stores none and returns TOL_OK.
  if (listOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  if (countPlace == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  if (text == nullptr) return TOL_ERR_INPUT_ABSENT;
  const long capacity = *countPlace;
  *countPlace = 0;
  // A list with no room cannot take even one element.
  if (capacity < 1) return TOL_ERR_TOO_MANY_ELEMENTS;

  const size_t length = std::strlen(text);
  long stored = 0;
  size_t begin = 0;
  for (size_t i = 0; i < length; ++i) {
    // The last character always closes an element, as no separator need follow it. "a;;b" gives
    // "a", "" and "b", while "a;" gives the single element "a;".
    const bool last = (i + 1 == length);
    if (!last && text[i] != separator) continue;
    // At a separator the element stops before it; at the last character it
    // runs through it, even when that character is a separator.
    const size_t end = last ? i + 1 : i;
    const size_t size = end - begin;
    char* copy = static_cast<char*>(std::malloc(size + 1));
    // Elements stored so far stay in listOut and are counted, so the caller can release them with
    // FreeElementsListContent.
    if (copy == nullptr) {
      *countPlace = stored;
      return TOL_ERR_NO_MEMORY;
    }
    std::memcpy(copy, text + begin, size);
    copy[size] = '\0';
    listOut[stored++] = copy;
    begin = i + 1;
    // Tested after each store, so filling the last place returns the error even if the text ends
    // there. To get TOL_OK, the room must exceed the number of elements by one; the stored
    // elements belong to the caller in both cases.
    if (stored >= capacity) {
      *countPlace = stored;
      return TOL_ERR_TOO_MANY_ELEMENTS;
    }
  }
  *countPlace = stored;
  return TOL_OK;
}

// Wipes each text up to its zero byte before freeing it, and skips null entries. The array itself
// stays with the caller and its pointers aren't reset, so the same contents must not be released
// twice.
int TypV2Utils::FreeElementsListContent(char** list, long count) {
  if (list == nullptr) return TOL_ERR_INPUT_ABSENT;
  for (long i = 0; i < count; ++i) {
    if (list[i] != nullptr) {
      mbedtls_platform_zeroize(list[i], std::strlen(list[i]));
      std::free(list[i]);
    }
  }
  return TOL_OK;
}

// --- addresses and texts ---

int TypV2Utils::extractprefixemail(const char* address, char* out) {
  size_t length = 0;
  const char* at = nullptr;
  const int rc = SplitAddress(address, out, &length, &at);
  if (rc != TOL_OK) return rc;
  const size_t size = at == nullptr ? length : static_cast<size_t>(at - address);
  std::memcpy(out, address, size);
  out[size] = '\0';
  return TOL_OK;
}

int TypV2Utils::extractdomainemail(const char* address, char* out) {
  size_t length = 0;
  const char* at = nullptr;
  const int rc = SplitAddress(address, out, &length, &at);
  if (rc != TOL_OK) return rc;
  // Without an "@" there is no domain: out stays empty, as SplitAddress left it, and the call
  // succeeds.
  if (at == nullptr) return TOL_OK;
  // Everything after the first "@" belongs to the domain: for "a@b@c" the size is 5 - 2 = 3,
  // giving "b@c".
  const size_t size = length - static_cast<size_t>(at + 1 - address);
  std::memcpy(out, at + 1, size);
  out[size] = '\0';
  return TOL_OK;
}

int TypV2Utils::endwith(const char* text, const char* ending) {
  if (text == nullptr || ending == nullptr) return 0;
  const std::string_view t(text);
  const std::string_view e(ending);
  // The size test comes first because t.size() - e.size() would wrap for a longer ending. An empty
  // ending matches every text.
  return e.size() <= t.size() && t.substr(t.size() - e.size()) == e ? 1 : 0;
}

int TypV2Utils::isnumericsstring(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return 1;
}

bool TypV2Utils::isTolvenarDomain(const char* domain) {
  // A null domain is accepted, whereas an empty one depends on the variant and one over 255
  // characters is refused.
  if (domain == nullptr) return true;
  const size_t length = strnlen(domain, kMaxDomainLength + 1);
  if (length > kMaxDomainLength) return false;
  if (length == 0) return kTolVariantTraits.fullDomainList;
  // Only the copy is put in lower case, so the constants compared below have to be in lower case
  // to match.
  std::string lower(domain, length);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view d(lower);
  const bool full = kTolVariantTraits.fullDomainList;
  // Three of these names may stand anywhere in the domain. The fourth must start it and counts
  // only when the variant has the full list.
  if (Contains(d, kTolMakerDomain) || Contains(d, kTolMedicalHost) ||
      (full && d.starts_with(kTolCryptoServerHost)) || Contains(d, kTolProxyHost)) {
    return true;
  }
  return d.starts_with(kTolMedicalPrefix) &&
         (d.ends_with(kTolServiceDomainSuffix) || (full && d.ends_with(kTolPartnerDomainSuffix)));
}

void TypV2Utils::Convert0Ato0D(char* text, long length) {
  if (text == nullptr) return;
  // Runs over length characters and doesn't stop at a zero byte. Each line feed is replaced on its
  // own, so a CR LF pair becomes two CRs.
  for (long i = 0; i < length; ++i) {
    if (text[i] == '\n') text[i] = '\r';
  }
}

int TypV2Utils::Concatenate(char* buffer, const char* data, long count, long* lengthPlace, long limit) {
  if (buffer == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  if (data == nullptr || lengthPlace == nullptr) return TOL_ERR_INPUT_ABSENT;
  const long length = *lengthPlace;
  if (length < 0 || count < 0) return TOL_ERR_DATA_ABSENT;
  // Adding nothing succeeds before the limit is looked at, even for a full buffer, and writes no
  // zero byte.
  if (count == 0) return TOL_OK;
  // length + count must stay below limit; written so that nothing overflows.
  if (length >= limit || count >= limit - length) return TOL_ERR_BUFFER_LIMIT;
  std::memcpy(buffer + length, data, static_cast<size_t>(count));
  buffer[length + count] = '\0';
  *lengthPlace = length + count;
  return TOL_OK;
}

int TypV2Utils::ExtractFirstPJFromMime(const char* data, long length, unsigned char** bufferOut,
                                       long* lengthOut) {
  if (bufferOut == nullptr || lengthOut == nullptr) return TOL_ERR_RESULT_ABSENT;
  // Each search starts from the place the one before it found, so a blank line ahead of the
  // attachment's header isn't taken for the start of its body. Failures before the decoding leave
  // both results untouched.
  const long header = possubstringsimplenocase(data, length, 0, "Content-Disposition: attachment");
  if (header < 0) return TOL_ERR_MIME_NO_ATTACHMENT;
  const long blank = possubstringsimplenocase(data, length, header, "\n\n");
  if (blank < 0) return TOL_ERR_MIME_NO_ATTACHMENT;
  const long bodyStart = blank + 2;
  const long bodyEnd = possubstringsimplenocase(data, length, bodyStart, " --");
  if (bodyEnd < 0) return TOL_ERR_MIME_NO_ATTACHMENT;
  const size_t bodyLength = static_cast<size_t>(bodyEnd - bodyStart);
  if (bodyLength == 0) return TOL_ERR_MIME_EMPTY_ATTACHMENT;

  // Base64 turns four characters into at most three bytes, so a buffer as long as the encoded text
  // holds the result. On success the caller owns it and releases it with free.
  auto* buffer = static_cast<unsigned char*>(std::calloc(bodyLength, 1));
  if (buffer == nullptr) return TOL_ERR_NO_MEMORY;
  size_t decoded = 0;
  const int rc = TolBase64DecodeAsMbed(buffer, bodyLength, &decoded,
                                       reinterpret_cast<const unsigned char*>(data + bodyStart), bodyLength);
  if (rc != 0) {
    // A failed decode may already have written part of the attachment, so the buffer is wiped
    // before it is freed.
    mbedtls_platform_zeroize(buffer, bodyLength);
    std::free(buffer);
    *bufferOut = nullptr;
    *lengthOut = 0;
    return TOL_ERR_BASE64;
  }
  *bufferOut = buffer;
  *lengthOut = static_cast<long>(decoded);
  return TOL_OK;
}

// --- dates and year codes ---

void TypV2Utils::GetSQLDateTime(char* out) {
  const std::tm t = TolLocalTime();
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The result is local time.
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  CopyBounded(text, out, kDateArea);
}

void TypV2Utils::GetKeyFilenameExtensionV2(char* out) {
  // For 2025, tm_year is 125 and the code "225"; the V1 code is "125".
  CopyBounded(std::to_string(TolLocalTime().tm_year + 100), out, kYearCodeArea);
}

void TypV2Utils::GetKeyFilenameExtensionV1(char* out) {
  CopyBounded(std::to_string(TolLocalTime().tm_year), out, kYearCodeArea);
}

int TypV2Utils::GetCurrentYear() { return TolLocalTime().tm_year + 1900; }

// --- passwords ---

int TypV2Utils::BuildHexPassword(const char* password, char* keyTextOut) {
  if (password == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (password[0] == '\0') return TOL_ERR_EMPTY_INPUT;
  if (keyTextOut == nullptr) return TOL_ERR_RESULT_ABSENT;
  // Emptied first, so a failed hash leaves an empty text and not an old key.
  keyTextOut[0] = '\0';

  // Only the part that is hashed is copied, so no password is too long.
  unsigned char work[kHashedPasswordBytes];
  const size_t used = strnlen(password, kHashedPasswordBytes);
  std::memcpy(work, password, used);
  // The replacement comes before the hash, so "a#b" is hashed as "a_b" where the variant asks for
  // it. Changing the set would change the key text of passwords that hold these characters.
  for (size_t i = 0; i < used; ++i) {
    if (kTolVariantTraits.hexPasswordReplacesCharacters && IsReplacedInPassword(static_cast<char>(work[i]))) {
      work[i] = '_';
    }
  }
  unsigned char digest[64];
  const int rc = TolSha512(work, used, digest);
  // Wiped before rc is looked at, so neither way out leaves the password copy on the stack.
  mbedtls_platform_zeroize(work, sizeof work);
  if (rc != 0) {
    mbedtls_platform_zeroize(digest, sizeof digest);
    return TolMapMbedError(rc);
  }
  // Half of the 64-byte digest is used: 32 bytes become 64 digits, so keyTextOut needs 65 bytes.
  Hexadecimalise(digest, 32, keyTextOut);
  mbedtls_platform_zeroize(digest, sizeof digest);
  return TOL_OK;
}
