// Tree of small named blocks and its flat form.
//
// A block holds an XML fork (text) and either a data fork (bytes) or a chain
// of sub-blocks. Flat record, integers big-endian:
//   0 version, 1 superblock (0/1), 2 name length (0-5), 3..7 name,
//   8..15 XML length X, 16..23 data length D (a superblock: the byte length
//   of its whole sub-chain), then X XML bytes, then D data bytes or the
//   sub-chain's records. A flat tree is the root's records followed by the
//   SHA-512 of all of them (64 bytes).
//
// Loaded data is treated as hostile: lengths are compared without sums that
// can wrap, sibling chains are walked in loops and nesting is capped.
#pragma once

#include <cstddef>
#include <cstdint>

class TypV2InstanceCreator;
class TypV1SimpleStruc;

// Header bytes of one flat record and length of the flat trailer.
inline constexpr uint64_t kTolBlockHeaderSize = 24;
inline constexpr uint64_t kTolBlockDigestSize = 64;
inline constexpr size_t kTolBlockNameMax = 5;
// Deepest sub-block nesting a loader accepts (a message uses 2).
inline constexpr int kTolBlockMaxDepth = 32;

class TypV2BlockCell {
 public:
  TypV2BlockCell() = default;
  // Ownership goes through Kill; deleting only returns the memory.
  virtual ~TypV2BlockCell() = default;
  TypV2BlockCell(const TypV2BlockCell&) = delete;
  TypV2BlockCell& operator=(const TypV2BlockCell&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator);
  // Wipes and frees the forks, kills and deletes the sub-tree and the siblings.
  virtual int Kill();
  // Names the block (at most 4 characters) and copies the forks given.
  virtual int SetData(const char* name, const char* xml, const unsigned char* data,
                      uint64_t dataLength);
  // At most 5 characters.
  virtual int SetBlockName(const char* name);
  // out holds 6 bytes.
  virtual int GetBlockName(char* out);
  virtual TypV2BlockCell* FindSubBlock(const char* name);
  virtual TypV2BlockCell* GetNextBlock();
  virtual TypV2BlockCell* GetSubBlock();
  // Flat form with trailer in a new malloc'ed buffer; digestOut (64 bytes)
  // may be null.
  virtual int GetFlatData(unsigned char** out, uint64_t* outLength, unsigned char* digestOut);
  // Fills this fresh block from a flat form with its trailer.
  virtual int LoadFlatData(const unsigned char* bytes, uint64_t length);
  // New malloc'ed copies; none (and 0) when the fork is empty.
  virtual int GetDataForkCopy(unsigned char** out, uint64_t* outLength);
  virtual int GetXMLForkCopy(char** out);
  virtual const unsigned char* GetDataForkPtr();
  virtual uint64_t GetDataForkLen();
  virtual int GetTextFromData(char** out);
  virtual bool issuperblock();
  // Flat size of this block, its sub-tree and every sibling after it.
  virtual uint64_t GetFlatDataLen();
  // Fills this block from the record at *position and reads the siblings
  // that follow up to end; *position is advanced.
  virtual int LoadFromFlatData(const unsigned char* bytes, uint64_t* position, uint64_t end);
  // Flat size of this block and its sub-tree (no siblings).
  virtual uint64_t GetDataLen();
  // Writes this block's records and those of its siblings at *position.
  virtual int PushDataInPtr(unsigned char* buffer, uint64_t* position, uint64_t capacity);
  virtual void DisplayBlockInfoFull(int indent, int detail);
  virtual void DisplayBlockInfo(int indent);
  virtual void displayindent(int count);

  int addsubblock(TypV2BlockCell* block);
  int addnextblock(TypV2BlockCell* block);
  // Makes, fills and appends a sub-block; *outBlock (may be null) receives it.
  int AddSubBlockWithData(const char* name, const char* xml, const unsigned char* data,
                          uint64_t dataLength, TypV2BlockCell** outBlock);

  // V1 structure export: texts of "TEXT" blocks, attachments of "PJ" blocks
  // and of every XML fork.
  int ExportBlockAsV1Struct(TypV1SimpleStruc* structure);
  // Tagged-text export appended at *position (advanced) in output of
  // capacity bytes; flag bit 0 puts a "TEXT" block's XML after its text.
  int ExportBlockAsXML(char* output, uint64_t* position, uint64_t capacity, int64_t flags);

  // Read-only views used by the readers and the tests.
  uint8_t GetVersion() const { return fversion; }
  uint64_t GetXMLForkLen() const { return fxmllen; }
  const char* GetXMLForkPtr() const { return fxml; }

 private:
  int loadRecord(const unsigned char* bytes, uint64_t* position, uint64_t end, int depth);
  int loadChain(const unsigned char* bytes, uint64_t* position, uint64_t end, int depth);
  int pushOne(unsigned char* buffer, uint64_t* position, uint64_t capacity, int depth);
  void displayOne(int indent, int detail);
  int exportOneV1(TypV1SimpleStruc* structure);
  int exportOneXML(char* output, uint64_t* position, uint64_t capacity, int64_t flags);
  bool nameIs(const char* name) const;

  TypV2InstanceCreator* fcreator = nullptr;
  TypV2BlockCell* fnext = nullptr;
  TypV2BlockCell* fsub = nullptr;
  uint8_t fversion = 0;
  uint8_t fsuperblock = 0;
  uint8_t fnamelen = 0;
  char fname[kTolBlockNameMax] = {};
  uint64_t fxmllen = 0;
  uint64_t fdatalen = 0;
  unsigned char* fdata = nullptr;
  char* fxml = nullptr;
};
