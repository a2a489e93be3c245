// File objects: every file the library reads or writes goes through them.
// Calling order: InitCreate, SetFileName, OpenDF, then GetLength / SetFilePos /
// SetEOF / Read / Write / GetDF, then CloseDF and Kill.
#pragma once

#include <cstdint>
#include <cstdio>

// Abstract file: every data-fork operation answers -101.
class TypV2FileRef {
 public:
  TypV2FileRef() = default;
  virtual ~TypV2FileRef() = default;
  TypV2FileRef(const TypV2FileRef&) = delete;
  TypV2FileRef& operator=(const TypV2FileRef&) = delete;

  virtual int InitCreate();                                          // 0
  virtual int Kill();                                                // 1
  // 0 read only, 1 read and write of an existing file, 2 create or empty.
  virtual int OpenDF(int mode);                                      // 2
  virtual int GetLength(uint64_t* lengthOut);                        // 3
  virtual int SetFilePos(uint64_t position);                         // 4
  virtual int SetEOF(uint64_t length);                               // 5
  virtual int Read(void* buffer, uint64_t count);                    // 6
  virtual int Write(const void* buffer, uint64_t count);             // 7
  virtual int CloseDF();                                             // 8
  // Whole file into a new malloc'ed buffer (no zero byte added); caller frees.
  virtual int GetDF(unsigned char** bufferOut, uint64_t* lengthOut); // 9
  virtual int Exists();                                              // 10
  virtual int Delete();                                              // 11
  virtual int IsOpend();                                             // 12
  virtual int SetFileName(const char* name);                         // 13
  // Last part of the path; out must hold 2048 bytes.
  virtual void GetFileNameWithoutPath(char* out);                    // 14
  virtual void GetFullPathFilename(char* out);                       // 15
  virtual void GetPathSeperator(char* out);                          // 16
  virtual int OSToPrivateError(int16_t code);                        // 17
  // Copy of in with " * / : < > ? \ | replaced by "_".
  virtual void CleanBadChars(const char* in, char* out);             // 18
};

// File object on the standard library's streams. Only regular files open.
class TypV2FileRefUnix : public TypV2FileRef {
 public:
  TypV2FileRefUnix() = default;
  // Closes a stream its user left open.
  ~TypV2FileRefUnix() override;

  int InitCreate() override;
  int Kill() override;
  int OpenDF(int mode) override;
  int GetLength(uint64_t* lengthOut) override;
  int SetFilePos(uint64_t position) override;
  int SetEOF(uint64_t length) override;
  int Read(void* buffer, uint64_t count) override;
  int Write(const void* buffer, uint64_t count) override;
  int CloseDF() override;
  int GetDF(unsigned char** bufferOut, uint64_t* lengthOut) override;
  int Exists() override;
  int Delete() override;
  int IsOpend() override;
  int SetFileName(const char* name) override;
  void GetFullPathFilename(char* out) override;
  void GetPathSeperator(char* out) override;
  int OSToPrivateError(int16_t code) override;

 private:
  FILE* stream_ = nullptr;
  char path_[256] = {};
  int16_t open_ = 0;
};
