// Flat message structure of the family's first version: up to 100 texts and
// up to 100 typed, named attachments, each an owned copy. Its layout differs
// in tolvenaraescryptpub (no types), so it is built once per program.
#pragma once

#include <cstddef>
#include <cstdint>

// Attachment type codes: four characters, the first in the high byte.
inline constexpr int64_t kTolV1TypeXML = 0x584D4C53;  // 'XMLS'
inline constexpr int64_t kTolV1TypePJ = 0x504A2020;   // 'PJ  '
inline constexpr size_t kTolV1MaxItems = 100;

class TypV1SimpleStruc {
 public:
  TypV1SimpleStruc() = default;
  virtual ~TypV1SimpleStruc() = default;
  TypV1SimpleStruc(const TypV1SimpleStruc&) = delete;
  TypV1SimpleStruc& operator=(const TypV1SimpleStruc&) = delete;

  virtual int initCreate();
  // Wipes and frees every text, attachment and name.
  virtual int kill();
  // Copies an attachment; an absent name becomes "NONAME<n>.xml", an empty
  // one "NONAME<n>.dat". The 101st is dropped without error.
#if defined(TOL_VARIANT_AESPUB)
  // tolvenaraescryptpub keeps no attachment types.
  virtual int addpj(const unsigned char* data, const char* name, uint64_t length);
#else
  virtual int addpj(const unsigned char* data, const char* name, uint64_t length, int64_t type);
#endif
  // Copies length bytes and a NUL. The 101st is dropped without error.
  virtual int addtexte(const unsigned char* text, uint64_t length);
  virtual uint64_t GetTotalDataSize();
#if !defined(TOL_VARIANT_AESPUB)
  // Type of attachment index, 0 past the last.
  virtual int64_t GetTypePJ(uint64_t index);
#endif

  char* ftextes[kTolV1MaxItems] = {};
  uint64_t ftexteslen[kTolV1MaxItems] = {};
  uint64_t fnbtextes = 0;
#if !defined(TOL_VARIANT_AESPUB)
  int64_t fpjtypes[kTolV1MaxItems] = {};
#endif
  unsigned char* fpjdata[kTolV1MaxItems] = {};
  uint64_t fpjlen[kTolV1MaxItems] = {};
  char* fpjnames[kTolV1MaxItems] = {};
  uint64_t fnbpj = 0;
  uint64_t fnextname = 0;

 private:
  // Stores a copy of the attachment and its name (addpj without the type).
  int storepj(const unsigned char* data, const char* name, uint64_t length);
};

// Adds an attachment; the type is kept only where the structure has types.
inline int TolV1AddPJ(TypV1SimpleStruc* structure, const unsigned char* data, const char* name,
                      uint64_t length, int64_t type) {
#if defined(TOL_VARIANT_AESPUB)
  (void)type;
  return structure->addpj(data, name, length);
#else
  return structure->addpj(data, name, length, type);
#endif
}
