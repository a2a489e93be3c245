/*
 * Holds a tree of named blocks and turns it into one flat byte form and back. A block owns its
 * children through fsub and the siblings after it through fnext, and carries either a data fork or
 * children, plus an optional XML fork. Writing goes from GetFlatData through PushDataInPtr to
 * pushOne, which calls itself for children; reading goes from LoadFlatData, which checks the
 * SHA-512 digest, through loadChain and loadRecord, which go one level deeper for each superblock.
 * A block needs InitCreate with a factory before it can make or load other blocks.
 */
#include "TypV2BlockCell.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolStatus.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

void wipeFree(void* area, uint64_t length) {
  if (area == nullptr) return;
  mbedtls_platform_zeroize(area, static_cast<size_t>(length));
  std::free(area);
}

// Fills from the last byte backwards, so 0x0102 becomes six zero bytes, then 01 and 02, whatever
// the machine's byte order.
void putBE64(unsigned char* out, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

// New block made and set up through the factory; null when none can be had.
TypV2BlockCell* newBlock(TypV2InstanceCreator* creator) {
  if (creator == nullptr) return nullptr;
  TypV2BlockCell* block = creator->newTypV2BlockCell();
  if (block != nullptr) block->InitCreate(creator);
  return block;
}

void dropBlock(TypV2BlockCell* block) {
  if (block == nullptr) return;
  block->Kill();
  delete block;
}

}  // namespace

// Overwrites the pointers without freeing what they held, so it is for a new block or one after
// Kill.
int TypV2BlockCell::InitCreate(TypV2InstanceCreator* creator) {
  fcreator = creator;
  fnext = nullptr;
  fsub = nullptr;
  fversion = 2;
  fsuperblock = 0;
  fnamelen = 0;
  std::memset(fname, 0, sizeof fname);
  fxmllen = 0;
  fdatalen = 0;
  fdata = nullptr;
  fxml = nullptr;
  return TOL_OK;
}

int TypV2BlockCell::Kill() {
  wipeFree(fdata, fdatalen);
  fdata = nullptr;
  fdatalen = 0;
  wipeFree(fxml, fxmllen);
  fxml = nullptr;
  fxmllen = 0;
  TypV2BlockCell* sub = fsub;
  fsub = nullptr;
  dropBlock(sub);
  // The sibling chain goes in a loop: a long chain must not exhaust the stack.
  TypV2BlockCell* next = fnext;
  fnext = nullptr;
  while (next != nullptr) {
    TypV2BlockCell* after = next->fnext;
    // Cut loose first, otherwise dropBlock would free the rest of the chain, which after still
    // points to.
    next->fnext = nullptr;
    dropBlock(next);
    next = after;
  }
  return TOL_OK;
}

bool TypV2BlockCell::nameIs(const char* name) const {
  const size_t length = std::strlen(name);
  return length == fnamelen && std::memcmp(fname, name, length) == 0;
}

// Gives a block without children its name and forks. A null xml or data leaves that fork as it is,
// while an empty string, or data with length 0, clears it. The name must be shorter than
// kTolBlockNameMax. The children test comes first because a block holds either data or sub-blocks.
int TypV2BlockCell::SetData(const char* name, const char* xml, const unsigned char* data,
                            uint64_t dataLength) {
  if (fsub != nullptr) return TOL_ERR_BLOCK_NOT_EMPTY;
  if (name == nullptr) return TOL_ERR_BLOCK_NAME;
  const size_t nameLength = std::strlen(name);
  if (nameLength >= kTolBlockNameMax) return TOL_ERR_BLOCK_NAME;

  // Copies are made first so that a failure leaves the block as it was.
  char* xmlCopy = nullptr;
  uint64_t xmlLength = fxmllen;
  if (xml != nullptr) {
    xmlLength = std::strlen(xml);
    if (xmlLength != 0) {
      xmlCopy = static_cast<char*>(std::malloc(xmlLength));
      if (xmlCopy == nullptr) return TOL_ERR_NO_MEMORY;
      std::memcpy(xmlCopy, xml, xmlLength);
    }
  }
  unsigned char* dataCopy = nullptr;
  if (data != nullptr && dataLength != 0) {
    dataCopy = static_cast<unsigned char*>(std::malloc(dataLength));
    if (dataCopy == nullptr) {
      wipeFree(xmlCopy, xmlLength);
      return TOL_ERR_NO_MEMORY;
    }
    std::memcpy(dataCopy, data, dataLength);
  }

  std::memset(fname, 0, sizeof fname);
  std::memcpy(fname, name, nameLength);
  fnamelen = static_cast<uint8_t>(nameLength);
  if (xml != nullptr) {
    wipeFree(fxml, fxmllen);
    fxml = xmlCopy;
    fxmllen = xmlLength;
  }
  if (data != nullptr) {
    wipeFree(fdata, fdatalen);
    fdata = dataCopy;
    fdatalen = dataLength;
  }
  fsuperblock = 0;
  return TOL_OK;
}

int TypV2BlockCell::SetBlockName(const char* name) {
  if (name == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  const size_t length = std::strlen(name);
  if (length > kTolBlockNameMax) return TOL_ERR_TOO_LARGE;
  std::memset(fname, 0, sizeof fname);
  std::memcpy(fname, name, length);
  fnamelen = static_cast<uint8_t>(length);
  return TOL_OK;
}

int TypV2BlockCell::GetBlockName(char* out) {
  if (out == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (fnamelen > kTolBlockNameMax) return TOL_ERR_TOO_LARGE;
  std::memcpy(out, fname, fnamelen);
  out[fnamelen] = '\0';
  return TOL_OK;
}

// Looks at direct children only, not deeper; with equal names the one nearest the head of the
// chain is found.
TypV2BlockCell* TypV2BlockCell::FindSubBlock(const char* name) {
  if (name == nullptr) return nullptr;
  for (TypV2BlockCell* block = fsub; block != nullptr; block = block->fnext) {
    if (block->nameIs(name)) return block;
  }
  return nullptr;
}

TypV2BlockCell* TypV2BlockCell::GetNextBlock() { return fnext; }
TypV2BlockCell* TypV2BlockCell::GetSubBlock() { return fsub; }
bool TypV2BlockCell::issuperblock() { return fsuperblock == 1; }
// The pointer stays owned by the block and is valid until a SetData that replaces the fork or
// until Kill; no NUL is added after the bytes.
const unsigned char* TypV2BlockCell::GetDataForkPtr() { return fdata; }
uint64_t TypV2BlockCell::GetDataForkLen() { return fdatalen; }

int TypV2BlockCell::GetTextFromData(char** out) {
  if (out == nullptr) return TOL_ERR_DATA_ABSENT;
  *out = nullptr;
  // No data is a success with a null *out, so the caller must test the pointer as well as the
  // status.
  if (fdata == nullptr || fdatalen == 0) return TOL_OK;
  char* copy = static_cast<char*>(std::malloc(fdatalen + 1));
  if (copy == nullptr) return TOL_ERR_NO_MEMORY;
  std::memcpy(copy, fdata, fdatalen);
  copy[fdatalen] = '\0';
  *out = copy;
  return TOL_OK;
}

int TypV2BlockCell::GetXMLForkCopy(char** out) {
  if (out == nullptr) return TOL_ERR_DATA_ABSENT;
  *out = nullptr;
  if (fxml == nullptr || fxmllen == 0) return TOL_OK;
  char* copy = static_cast<char*>(std::malloc(fxmllen + 1));
  if (copy == nullptr) return TOL_ERR_NO_MEMORY;
  std::memcpy(copy, fxml, fxmllen);
  copy[fxmllen] = '\0';
  *out = copy;
  return TOL_OK;
}

int TypV2BlockCell::GetDataForkCopy(unsigned char** out, uint64_t* outLength) {
  if (out == nullptr || outLength == nullptr) return TOL_ERR_DATA_ABSENT;
  *out = nullptr;
  *outLength = 0;
  if (fdata == nullptr || fdatalen == 0) return TOL_OK;
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(fdatalen));
  if (copy == nullptr) return TOL_ERR_NO_MEMORY;
  std::memcpy(copy, fdata, fdatalen);
  *out = copy;
  *outLength = fdatalen;
  return TOL_OK;
}

// Size of this block's flat form with everything below it, but without its siblings;
// GetFlatDataLen adds those. With a header of H bytes, a block with 10 bytes of XML and two
// children of 5 and 7 data bytes gives H + 10 + (H + 5) + (H + 7) = 3H + 22.
uint64_t TypV2BlockCell::GetDataLen() {
  uint64_t length = kTolBlockHeaderSize + fxmllen + fdatalen;
  if (fsub != nullptr) length += fsub->GetFlatDataLen();
  return length;
}

uint64_t TypV2BlockCell::GetFlatDataLen() {
  uint64_t length = 0;
  for (TypV2BlockCell* block = this; block != nullptr; block = block->fnext) {
    length += block->GetDataLen();
  }
  return length;
}

// On success the block belongs to this one; on an error it stays with the caller, which is why
// AddSubBlockWithData drops it itself. A block that already has data is refused, as the flat form
// has one length field for either data or children.
int TypV2BlockCell::addsubblock(TypV2BlockCell* block) {
  if (block == nullptr) return TOL_ERR_BLOCK_TO_ADD_ABSENT;
  if (fdata != nullptr) return TOL_ERR_BLOCK_NOT_EMPTY;
  if (fsub == nullptr) {
    fsub = block;
  } else {
    const int rc = fsub->addnextblock(block);
    if (rc != TOL_OK) return rc;
  }
  fsuperblock = 1;
  return TOL_OK;
}

// Walks to the end, so siblings keep the order in which they were added. The block must not
// already be in this chain, or the chain would become a loop and later walks would not end.
int TypV2BlockCell::addnextblock(TypV2BlockCell* block) {
  if (block == nullptr) return TOL_ERR_BLOCK_TO_ADD_ABSENT;
  TypV2BlockCell* last = this;
  while (last->fnext != nullptr) last = last->fnext;
  last->fnext = block;
  return TOL_OK;
}

int TypV2BlockCell::AddSubBlockWithData(const char* name, const char* xml,
                                        const unsigned char* data, uint64_t dataLength,
                                        TypV2BlockCell** outBlock) {
  TypV2BlockCell* block = fcreator != nullptr ? fcreator->newTypV2BlockCell() : nullptr;
  if (block == nullptr) return TOL_ERR_NO_MEMORY;
  int rc = block->InitCreate(fcreator);
  if (rc != TOL_OK) {
    delete block;
    return rc;
  }
  rc = block->SetData(name, xml, data, dataLength);
  // Ownership passes to the parent only when this succeeds, so a failure up to here drops the
  // block. *outBlock is written on success alone and points to a block the parent owns.
  if (rc == TOL_OK) rc = addsubblock(block);
  if (rc != TOL_OK) {
    dropBlock(block);
    return rc;
  }
  if (outBlock != nullptr) *outBlock = block;
  return TOL_OK;
}

int TypV2BlockCell::PushDataInPtr(unsigned char* buffer, uint64_t* position, uint64_t capacity) {
  if (buffer == nullptr || position == nullptr) return TOL_ERR_DATA_ABSENT;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  // The utilities object serves the byte order of the header.
  auto utils = TolHold(fcreator->newTypV2Utils());
  int rc = utils.InitCreate();
  for (TypV2BlockCell* block = this; rc == TOL_OK && block != nullptr; block = block->fnext) {
    rc = block->pushOne(buffer, position, capacity, 0);
  }
  return rc;
}

int TypV2BlockCell::pushOne(unsigned char* buffer, uint64_t* position, uint64_t capacity,
                            int depth) {
  // For a superblock the field holds the flat size of its children, so a reader knows where they
  // end; otherwise it is the size of the data fork.
  const uint64_t dataField =
      fsuperblock != 0 ? (fsub != nullptr ? fsub->GetFlatDataLen() : 0) : fdatalen;
  // Counts the header and this block's own forks only; each child tests its own room. Testing
  // *position first keeps the subtraction from wrapping.
  const uint64_t own = kTolBlockHeaderSize + fxmllen + fdatalen;
  if (*position > capacity || capacity - *position < own) return TOL_ERR_FLAT_NO_ROOM;
  if (fxmllen != 0 && fxml == nullptr) return TOL_ERR_NO_XML_PLACE;
  if (fsub == nullptr && fdatalen != 0 && fdata == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;

  unsigned char* out = buffer + *position;
  out[0] = fversion;
  out[1] = fsuperblock;
  out[2] = fnamelen;
  std::memcpy(out + 3, fname, kTolBlockNameMax);
  putBE64(out + 8, fxmllen);
  putBE64(out + 16, dataField);
  *position += kTolBlockHeaderSize;
  if (fxmllen != 0) {
    std::memcpy(buffer + *position, fxml, fxmllen);
    *position += fxmllen;
  }
  if (fsub != nullptr) {
    int rc = TOL_OK;
    for (TypV2BlockCell* block = fsub; rc == TOL_OK && block != nullptr; block = block->fnext) {
      rc = block->pushOne(buffer, position, capacity, depth + 1);
    }
    return rc;
  }
  if (fdatalen != 0) {
    std::memcpy(buffer + *position, fdata, fdatalen);
    *position += fdatalen;
  }
  return TOL_OK;
}

int TypV2BlockCell::GetFlatData(unsigned char** out, uint64_t* outLength,
                                unsigned char* digestOut) {
  if (out == nullptr || outLength == nullptr) return TOL_ERR_DATA_ABSENT;
  *out = nullptr;
  *outLength = 0;
  // The buffer has room for this block and what lies below it. PushDataInPtr goes on to the
  // siblings, so a block with one after it gets TOL_ERR_FLAT_NO_ROOM; call this on the last or
  // only block of a chain.
  const uint64_t length = GetDataLen();
  unsigned char* buffer = static_cast<unsigned char*>(std::calloc(1, length + kTolBlockDigestSize));
  if (buffer == nullptr) return TOL_ERR_NO_MEMORY;
  uint64_t position = 0;
  int rc = PushDataInPtr(buffer, &position, length);
  if (rc == TOL_OK && TolSha512(buffer, length, buffer + length) != 0) {
    rc = TOL_ERR_NO_MEMORY;
  }
  if (rc != TOL_OK) {
    wipeFree(buffer, length + kTolBlockDigestSize);
    return rc;
  }
  if (digestOut != nullptr) std::memcpy(digestOut, buffer + length, kTolBlockDigestSize);
  *out = buffer;
  *outLength = length + kTolBlockDigestSize;
  return TOL_OK;
}

// Needs an empty block, as InitCreate leaves it: loading sets the forks and links without freeing
// old ones. The digest is checked before anything is parsed, so a wrong one leaves the block
// unchanged.
int TypV2BlockCell::LoadFlatData(const unsigned char* bytes, uint64_t length) {
  // The length is judged first: an empty fork (none, 0) is a flat form too short.
  if (length < kTolBlockDigestSize) return TOL_ERR_FLAT_TOO_SHORT;
  if (bytes == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  const uint64_t body = length - kTolBlockDigestSize;
  unsigned char digest[kTolBlockDigestSize];
  if (TolSha512(bytes, body, digest) != 0) return TOL_ERR_NO_MEMORY;
  if (std::memcmp(digest, bytes + body, kTolBlockDigestSize) != 0) return TOL_ERR_FLAT_DIGEST;
  uint64_t position = 0;
  return LoadFromFlatData(bytes, &position, body);
}

int TypV2BlockCell::LoadFromFlatData(const unsigned char* bytes, uint64_t* position,
                                     uint64_t end) {
  if (bytes == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (position == nullptr) return TOL_ERR_DATA_ABSENT;
  return loadChain(bytes, position, end, 0);
}

// This block from the record at *position, then its siblings up to end.
int TypV2BlockCell::loadChain(const unsigned char* bytes, uint64_t* position, uint64_t end,
                              int depth) {
  // The first record fills this block itself, so an empty range is an error,
  // TOL_ERR_FLAT_TOO_SHORT, and not an empty chain.
  int rc = loadRecord(bytes, position, end, depth);
  TypV2BlockCell* last = this;
  while (rc == TOL_OK && *position < end) {
    TypV2BlockCell* block = newBlock(fcreator);
    if (block == nullptr) return TOL_ERR_NO_MEMORY;
    rc = block->loadRecord(bytes, position, end, depth);
    if (rc != TOL_OK) {
      dropBlock(block);
      break;
    }
    // Linked only once fully read; siblings read before a failure stay attached and go with Kill.
    last->fnext = block;
    last = block;
  }
  return rc;
}

int TypV2BlockCell::loadRecord(const unsigned char* bytes, uint64_t* position, uint64_t end,
                               int depth) {
  if (*position > end || end - *position < kTolBlockHeaderSize) return TOL_ERR_FLAT_TOO_SHORT;
  // Bounds the recursion, since the nesting comes from the input; siblings share one depth and do
  // not add to it.
  if (depth > kTolBlockMaxDepth) return TOL_ERR_TOO_LARGE;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(fcreator->newTypV2Utils());
  int rc = utils.InitCreate();
  if (rc != TOL_OK) return rc;

  const unsigned char* header = bytes + *position;
  const uint8_t superblock = header[1];
  const uint8_t nameLength = header[2];
  if (nameLength > kTolBlockNameMax) return TOL_ERR_TOO_LARGE;
  if (superblock > 1) return TOL_ERR_FLAT_SUPERBLOCK;
  uint64_t xmlLength = 0;
  uint64_t dataLength = 0;
  std::memcpy(&xmlLength, header + 8, 8);
  std::memcpy(&dataLength, header + 16, 8);
  utils->swapUnsignedtollong64(&xmlLength);
  utils->swapUnsignedtollong64(&dataLength);

  // Set only after the name length and the superblock flag have passed. The version is kept as
  // read, not tested, and pushOne writes it back.
  fversion = header[0];
  fsuperblock = superblock;
  fnamelen = nameLength;
  std::memcpy(fname, header + 3, kTolBlockNameMax);
  *position += kTolBlockHeaderSize;

  // Compared against what is left, so no sum can wrap.
  const uint64_t left = end - *position;
  // With 100 bytes left and 30 of XML, the data may take up to 70.
  if (xmlLength > left || dataLength > left - xmlLength) return TOL_ERR_FLAT_OVERRUN;

  if (xmlLength != 0) {
    fxml = static_cast<char*>(std::malloc(xmlLength));
    if (fxml == nullptr) return TOL_ERR_NO_MEMORY;
    std::memcpy(fxml, bytes + *position, xmlLength);
    // Set only once the copy exists, so after a failure Kill wipes no more than was allocated.
    fxmllen = xmlLength;
    *position += xmlLength;
  }
  if (superblock == 0) {
    if (dataLength != 0) {
      fdata = static_cast<unsigned char*>(std::malloc(dataLength));
      if (fdata == nullptr) return TOL_ERR_NO_MEMORY;
      std::memcpy(fdata, bytes + *position, dataLength);
      fdatalen = dataLength;
      *position += dataLength;
    }
    return TOL_OK;
  }

  TypV2BlockCell* sub = newBlock(fcreator);
  if (sub == nullptr) return TOL_ERR_NO_MEMORY;
  // Lies within end, as dataLength was tested against what is left after the XML. Children may
  // read only up to here, and a superblock with length 0 fails because its first child has no
  // header.
  const uint64_t subEnd = *position + dataLength;
  uint64_t subPosition = *position;
  rc = sub->loadChain(bytes, &subPosition, subEnd, depth + 1);
  if (rc != TOL_OK) {
    dropBlock(sub);
    return rc;
  }
  fsub = sub;
  *position = subEnd;
  return TOL_OK;
}

void TypV2BlockCell::displayindent(int count) {
  for (int i = 0; i < count; ++i) std::fputs("       ", stdout);
}

void TypV2BlockCell::DisplayBlockInfo(int indent) { DisplayBlockInfoFull(indent, 0); }

// Detail 0 prints one line for each block, 1 adds the XML, and 2 or more also dumps the data. The
// blank lines around the list appear only at indent 0.
void TypV2BlockCell::DisplayBlockInfoFull(int indent, int detail) {
  int shown = 0;
  for (TypV2BlockCell* block = this; block != nullptr; block = block->fnext) {
    if (indent == 0) std::fputs("\n", stdout);
    block->displayOne(indent, detail);
    ++shown;
  }
  if (indent == 0) {
    for (int i = 0; i < shown; ++i) std::fputs("\n", stdout);
  }
}

void TypV2BlockCell::displayOne(int indent, int detail) {
  displayindent(indent);
  std::fputs(fsuperblock == 1 ? "*" : " ", stdout);
  // An out-of-range length prints as an empty name, so printf is not told to read past the name
  // field.
  const int nameLength = fnamelen <= kTolBlockNameMax ? fnamelen : 0;
  std::printf("[%.*s", nameLength, fname);
  if (fxmllen != 0) {
    std::printf(" (xmllen =%llu)", static_cast<unsigned long long>(fxmllen));
  } else {
    std::fputs("               ", stdout);
  }
  if (fdatalen != 0) std::printf(" (datalen=%llu)", static_cast<unsigned long long>(fdatalen));
  std::printf("] %llu\n", static_cast<unsigned long long>(GetDataLen()));
  if (detail > 0) {
    if (fxmllen != 0 && fxml != nullptr) {
      std::fputs("\n", stdout);
      displayindent(indent + 2);
      std::fwrite(fxml, 1, fxmllen, stdout);
      std::fputs("\n\n", stdout);
    } else {
      std::fputs("               ", stdout);
    }
    if (detail >= 2 && fdata != nullptr && fcreator != nullptr) {
      auto utils = TolHold(fcreator->newTypV2Utils());
      if (utils.InitCreate() == TOL_OK) {
        utils->hexdump2(fdata, static_cast<long>(fdatalen), indent + 2);
      }
    }
  }
  // One call on the first child is enough, because DisplayBlockInfoFull walks the siblings itself.
  if (fsub != nullptr) fsub->DisplayBlockInfoFull(indent + 1, detail);
}
