// The library's stateless utility object: byte order, hexadecimal text,
// text search, light tag extraction, dumps, lists, addresses, dates and
// passwords.
#pragma once

#include <cstddef>
#include <cstdint>

struct TypV2KeyHeader;

class TypV2Utils {
 public:
  TypV2Utils() = default;
  virtual ~TypV2Utils() = default;
  TypV2Utils(const TypV2Utils&) = delete;
  TypV2Utils& operator=(const TypV2Utils&) = delete;

  virtual int InitCreate();                                                   // 0
  virtual int Kill();                                                         // 1
  virtual void SwapHeader(TypV2KeyHeader* header);                            // 2
  virtual int ShouldSwapBytes();                                              // 3
  virtual void swaptollong(int32_t* value);                                   // 4
  virtual void swapshort(int16_t* value);                                     // 5
  virtual void swapUnsignedtollong(uint32_t* value);                          // 6
  virtual void swapUnsignedtollong64(uint64_t* value);                        // 7
  virtual void swaptollong64(int64_t* value);                                 // 8
  virtual void tolulong64tochars(uint64_t value, unsigned char* bytesOut);    // 9
  virtual int ExtractFileSuffix(const char* name, char* suffixOut);           // 10
  virtual int FreeElementsListContent(char** list, long count);               // 11

  // Two upper-case hex digits of the byte, high half first; no zero byte.
  virtual void chartohex(unsigned char byte, char* out);                      // 12
  // Value 0-15 of one hex digit of either case; any other character gives 0.
  virtual int hextodec(char c);                                               // 13
  // 2 x count upper-case digits and a zero byte into textOut; returns textOut.
  virtual char* Hexadecimalise(const unsigned char* bytes, size_t count, char* textOut);  // 14
  // Decodes two characters per byte (ceil(length / 2) bytes; the area must
  // hold them); writes that count; returns the text's length.
  virtual size_t DeHexadecimalise(const char* text, unsigned char* bytesOut, size_t* countOut);  // 15
  // Position of the first exact occurrence of pattern in text, or -1.
  virtual long possubstring(const char* text, const char* pattern);           // 16
  // Position at or after start within the first length bytes of data of the
  // pattern, bytes differing by exactly 32 comparing equal; -1 when absent.
  virtual long possubstringsimplenocase(const char* data, long length, long start,
                                        const char* pattern);                 // 17
  // Value of the occurrence-th element <tag>...</tag> found from start; 0,
  // -69 (absent) or -70 (longer than a non-zero limit). valueOut must hold
  // limit + 1 bytes (the value's length + 1 when limit is 0).
  virtual int ExtractSmallValueFromXMLLight(const char* text, const char* tag, long occurrence,
                                            char* valueOut, long start, long limit);  // 18
  virtual int ExtractFirstPJFromMime(const char* data, long length, unsigned char** bufferOut,
                                     long* lengthOut);                        // 19
  virtual int extractprefixemail(const char* address, char* out);             // 20
  virtual int extractdomainemail(const char* address, char* out);             // 21
  virtual int endwith(const char* text, const char* ending);                  // 22
  virtual int isnumericsstring(const char* text);                             // 23
  virtual bool isTolvenarDomain(const char* domain);                          // 24
  virtual int BuildHexPassword(const char* password, char* keyTextOut);       // 25
  virtual int Concatenate(char* buffer, const char* data, long count, long* lengthPlace,
                          long limit);                                        // 26
  virtual void Convert0Ato0D(char* text, long length);                        // 27
  virtual void GetSQLDateTime(char* out);                                     // 28
  virtual void GetKeyFilenameExtensionV2(char* out);                          // 29
  virtual void GetKeyFilenameExtensionV1(char* out);                          // 30
  virtual int GetCurrentYear();                                               // 31

  int GetElementsFromList(const char* text, char separator, char** listOut, long* countPlace);
  // Dump of count bytes on standard output, 32 per row.
  void hexdump(const void* data, long count);
  void hexdump2(const void* data, long count, int level);
  // Seven blanks per level on standard output.
  void indent(int level);
};
