/*
 * Keeps texts and named attachments in fixed parallel arrays, where a counter gives both the
 * number of items held and the next free slot. The add methods copy what they are given and raise
 * the counter only once the copies exist, so a failure leaves no half-filled slot. initCreate must
 * run before the first add, since it sets the number used for made-up names, and kill releases the
 * copies.
 */
#include "TypV1SimpleStruc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TolStatus.h"
#include "TolV2Text.h"
#include "TypV2InstanceCreator.h"

// Resets the counters without freeing anything, so a structure that already holds items needs kill
// first.
int TypV1SimpleStruc::initCreate() {
  fnbtextes = 0;
  fnbpj = 0;
  fnextname = 555555;
  return TOL_OK;
}

int TypV1SimpleStruc::kill() {
  for (uint64_t i = 0; i < fnbtextes && i < kTolV1MaxItems; ++i) {
    // The stored length leaves out the NUL that addtexte adds, hence the + 1.
    TolV2MyFreeClear(ftextes[i], ftexteslen[i] + 1);
    ftextes[i] = nullptr;
  }
  for (uint64_t i = 0; i < fnbpj && i < kTolV1MaxItems; ++i) {
    TolV2MyFreeClear(fpjdata[i], fpjlen[i]);
    fpjdata[i] = nullptr;
    if (fpjnames[i] != nullptr) TolV2MyFreeClear(fpjnames[i], std::strlen(fpjnames[i]) + 1);
    fpjnames[i] = nullptr;
  }
  fnbtextes = 0;
  fnbpj = 0;
  return TOL_OK;
}

#if defined(TOL_VARIANT_AESPUB)
int TypV1SimpleStruc::addpj(const unsigned char* data, const char* name, uint64_t length) {
  return storepj(data, name, length);
}
#else
int TypV1SimpleStruc::addpj(const unsigned char* data, const char* name, uint64_t length,
                            int64_t type) {
  const uint64_t slot = fnbpj;
  const int rc = storepj(data, name, length);
  // storepj also returns TOL_OK when it drops an item; only a counter that moved shows that the
  // slot was filled. Without this test the 101st attachment would write fpjtypes[100], past the
  // end.
  if (rc == TOL_OK && fnbpj > slot) fpjtypes[slot] = type;
  return rc;
}
#endif

int TypV1SimpleStruc::storepj(const unsigned char* data, const char* name, uint64_t length) {
  if (data == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (fnbpj >= kTolV1MaxItems) return TOL_OK;
  // malloc(0) may return null, which would look like a lack of memory, so empty data still gets
  // one byte.
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(length != 0 ? length : 1));
  if (copy == nullptr) return TOL_ERR_NO_MEMORY;
  if (length != 0) std::memcpy(copy, data, length);

  char generated[64];
  const char* useName = name;
  if (name == nullptr || name[0] == '\0') {
    // After initCreate a null name gives NONAME555555.xml; an empty name coming next gives
    // NONAME555556.dat.
    std::snprintf(generated, sizeof generated, name == nullptr ? "NONAME%llu.xml" : "NONAME%llu.dat",
                  static_cast<unsigned long long>(fnextname));
    ++fnextname;
    useName = generated;
  }
  const size_t nameLength = std::strlen(useName);
  char* nameCopy = static_cast<char*>(std::malloc(nameLength + 1));
  if (nameCopy == nullptr) {
    TolV2MyFreeClear(copy, length);
    return TOL_ERR_NO_MEMORY;
  }
  std::memcpy(nameCopy, useName, nameLength + 1);

  fpjdata[fnbpj] = copy;
  fpjlen[fnbpj] = length;
  fpjnames[fnbpj] = nameCopy;
  ++fnbpj;
  return TOL_OK;
}

int TypV1SimpleStruc::addtexte(const unsigned char* text, uint64_t length) {
  if (text == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (fnbtextes >= kTolV1MaxItems) return TOL_OK;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return TOL_ERR_NO_MEMORY;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  ftextes[fnbtextes] = copy;
  ftexteslen[fnbtextes] = length;
  ++fnbtextes;
  return TOL_OK;
}

uint64_t TypV1SimpleStruc::GetTotalDataSize() {
  uint64_t total = 0;
  for (uint64_t i = 0; i < fnbtextes && i < kTolV1MaxItems; ++i) total += ftexteslen[i];
  for (uint64_t i = 0; i < fnbpj && i < kTolV1MaxItems; ++i) total += fpjlen[i];
  return total;
}

#if !defined(TOL_VARIANT_AESPUB)
int64_t TypV1SimpleStruc::GetTypePJ(uint64_t index) {
  if (index >= fnbpj) return 0;
  return fpjtypes[index];
}
#endif

// Made here, with this program's layout of the structure.
TypV1SimpleStruc* TypV2InstanceCreator::newTypV1SimpleStruc() {
  return new (std::nothrow) TypV1SimpleStruc();
}
