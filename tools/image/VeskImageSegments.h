// The picture checker's first reading: a JPEG's segments or a PNG's chunks, checked from their
// headers before any decoder sees a byte, and the picture made again of what its pixels need.
// No Qt, no allocation beyond the copy: the fuzz build takes it alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskimage {

// What a picture may be, read from its headers. A decoder holds a whole interlaced PNG at its
// full size (Qt scales only a picture read line by line), and every coefficient of a JPEG of
// several scans (progressive, or one component a scan) at once.
constexpr uint64_t kMaxPixels = uint64_t{8192} * 8192;
constexpr uint64_t kMaxInterlacedPixels = uint64_t{4096} * 4096;
constexpr int kMaxScans = 100;
constexpr uint64_t kMaxCoefficientBytes = uint64_t{160} << 20;

// What the picture's headers say.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  int orientation = 1;  // EXIF orientation (1 to 8) of a JPEG; 1 for a PNG
  int scans = 0;        // a JPEG's scans
  bool interlaced = false;  // PNG
  bool progressive = false;  // JPEG
  // Whether the orientation turns the picture a quarter (5 to 8): width and height swap as shown.
  bool quarterturn() const { return orientation >= 5 && orientation <= 8; }
};

// A JPEG (baseline, extended or progressive Huffman, of 1, 3 or 4 components) kept to its tables,
// frame and scans, with its orientation and Adobe colour transform written again in segments of
// our own: no other application segment, no comment, nothing after its end. TOL_OK, or
// TOL_ERR_PICTURE_TYPE (not a JPEG), TOL_ERR_PICTURE_DECODE (a marker this checker does not
// know, a cut or malformed segment), TOL_ERR_PICTURE_LIMIT (too many pixels, scans or
// coefficients).
int keepjpeg(std::string_view in, std::string& out, Header& header);

// A PNG kept to IHDR, PLTE, tRNS, IDAT and IEND, with gAMA, cHRM and sRGB of their exact sizes
// (the colours); every other chunk dropped (text, profiles, EXIF, animation), an unknown critical
// chunk refused. Codes as keepjpeg's.
int keeppng(std::string_view in, std::string& out, Header& header);

}  // namespace veskimage
