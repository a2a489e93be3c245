// JPEG segments and PNG chunks read with every length checked against what is left.
#include "VeskImageSegments.h"

#include <algorithm>

#include "TolStatus.h"

namespace veskimage {

namespace {

// The caller must have checked that at + 1 is inside s. Each byte goes through unsigned char
// because a plain char may be signed, and 0xFF would then widen with its high bits set. Bytes 01
// 12 give 0x0112.
uint32_t be16(std::string_view s, size_t at) {
  return (uint32_t{static_cast<unsigned char>(s[at])} << 8) | static_cast<unsigned char>(s[at + 1]);
}

uint32_t be32(std::string_view s, size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }

std::string u16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// ---- JPEG ----------------------------------------------------------------------------------------

constexpr unsigned char kSof0 = 0xC0, kSof1 = 0xC1, kSof2 = 0xC2, kDht = 0xC4, kRst0 = 0xD0, kRst7 = 0xD7,
                        kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDri = 0xDD, kApp0 = 0xE0, kApp1 = 0xE1,
                        kApp14 = 0xEE, kApp15 = 0xEF, kCom = 0xFE;

// The length field counts its own two bytes but not the marker, hence the + 2: a 12-byte body is
// written with 00 0E. The field has 16 bits, so a body may have at most 65533 bytes.
std::string segment(unsigned char marker, std::string_view body) {
  return std::string{'\xFF', static_cast<char>(marker)} + u16(static_cast<uint32_t>(body.size() + 2)) +
         std::string(body);
}

// The orientation of an EXIF block (a TIFF header and its first directory), 1 when it has none.
int exiforientation(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff.substr(0, 4) == std::string_view("II*\0", 4);
  if (!little && tiff.substr(0, 4) != std::string_view("MM\0*", 4)) return 1;
  // be16 reads big-endian, so for a little-endian block the bytes are swapped here and the halves
  // in get32. Neither checks its offset: the tests before each call do.
  auto get16 = [&](size_t at) {
    const uint32_t v = be16(tiff, at);
    return little ? ((v & 0xFF) << 8) | (v >> 8) : v;
  };
  auto get32 = [&](size_t at) {
    return little ? (get16(at + 2) << 16) | get16(at) : (get16(at) << 16) | get16(at + 2);
  };
  // Held in 64 bits so that adding to an offset near 0xFFFFFFFF cannot wrap round and pass the
  // bounds tests.
  const uint64_t directory = get32(4);
  if (directory + 2 > tiff.size()) return 1;
  const uint32_t entries = get16(directory);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = directory + 2 + uint64_t{12} * i;
    // An entry count larger than the block can hold ends the walk here, and the orientation stays
    // 1.
    if (at + 12 > tiff.size()) break;
    // Orientation: one SHORT, its value in the entry itself.
    if (get16(at) == 0x0112 && get16(at + 2) == 3 && get32(at + 4) == 1) {
      const uint32_t value = get16(at + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

// A frame's coefficient blocks, as a decoder of several scans holds them: each component's blocks,
// in whole units of its sampling factors.
uint64_t coefficientbytes(std::string_view frame, uint32_t width, uint32_t height) {
  // The frame must have passed readframe: its component count then agrees with its size, and no
  // factor is 0, which would divide by zero below.
  const size_t components = static_cast<unsigned char>(frame[5]);
  uint32_t hmax = 1, vmax = 1;
  for (size_t c = 0; c < components; ++c) {
    const unsigned char factors = static_cast<unsigned char>(frame[6 + 3 * c + 1]);
    hmax = std::max<uint32_t>(hmax, factors >> 4);
    vmax = std::max<uint32_t>(vmax, factors & 0x0F);
  }
  uint64_t blocks = 0;
  for (size_t c = 0; c < components; ++c) {
    const unsigned char factors = static_cast<unsigned char>(frame[6 + 3 * c + 1]);
    const uint64_t h = factors >> 4, v = factors & 0x0F;
    // A component's size in blocks is rounded up, then rounded up again to whole sampling units.
    // For 100 × 100 with factors 2x2, 1x1 and 1x1, the first component gives (200 + 15) / 16 = 13
    // across, held as 14, and the others 7: 14 * 14 + 2 * 7 * 7 = 294 blocks.
    const uint64_t across = (uint64_t{width} * h + hmax * 8 - 1) / (hmax * 8);
    const uint64_t down = (uint64_t{height} * v + vmax * 8 - 1) / (vmax * 8);
    blocks += (across + h - 1) / h * h * ((down + v - 1) / v * v);
  }
  // A block is 64 coefficients of two bytes, so those 294 blocks take 37632 bytes.
  return blocks * 64 * 2;
}

// The frame header (SOF0, SOF1 or SOF2): 8-bit samples, a size given here (not later by a DNL
// segment), 1, 3 or 4 components sampled 1 to 4 times.
int readframe(std::string_view body, Header& header, int& components) {
  if (body.size() < 6) return TOL_ERR_PICTURE_DECODE;
  components = static_cast<unsigned char>(body[5]);
  // The exact size, 15 bytes for three components, is what lets the loop below and
  // coefficientbytes index the factors without a check of their own.
  if (body[0] != 8 || (components != 1 && components != 3 && components != 4) ||
      body.size() != 6 + 3 * static_cast<size_t>(components)) {
    return TOL_ERR_PICTURE_DECODE;
  }
  for (int c = 0; c < components; ++c) {
    const unsigned char factors = static_cast<unsigned char>(body[6 + 3 * c + 1]);
    if ((factors >> 4) < 1 || (factors >> 4) > 4 || (factors & 0x0F) < 1 || (factors & 0x0F) > 4) {
      return TOL_ERR_PICTURE_DECODE;
    }
  }
  header.height = be16(body, 1);
  header.width = be16(body, 3);
  if (header.width == 0 || header.height == 0) return TOL_ERR_PICTURE_DECODE;
  if (uint64_t{header.width} * header.height > kMaxPixels) return TOL_ERR_PICTURE_LIMIT;
  return TOL_OK;
}

// Where the entropy-coded data that starts at 'at' ends: at the next marker other than a stuffed
// byte or a restart; npos when the file ends first.
size_t scanend(std::string_view in, size_t at) {
  for (size_t p = at; p + 1 < in.size(); ++p) {
    if (in[p] != '\xFF') continue;
    const unsigned char next = static_cast<unsigned char>(in[p + 1]);
    if (next == 0x00 || (next >= kRst0 && next <= kRst7)) {
      ++p;
      continue;
    }
    // A run of fill bytes also stops the search, at its first 0xFF; keepjpeg's loop then skips the
    // run.
    return p;
  }
  return std::string_view::npos;
}

// ---- PNG -----------------------------------------------------------------------------------------

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int readihdr(std::string_view data, Header& header) {
  if (data.size() != 13) return TOL_ERR_PICTURE_DECODE;
  header.width = be32(data, 0);
  header.height = be32(data, 4);
  const int interlace = static_cast<unsigned char>(data[12]);
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF ||
      interlace > 1) {
    return TOL_ERR_PICTURE_DECODE;
  }
  header.interlaced = interlace == 1;
  const uint64_t pixels = uint64_t{header.width} * header.height;
  // A picture of 5000 × 5000 has 25000000 pixels: accepted when not interlaced, refused when
  // interlaced, where the limit is 16777216.
  if (pixels > (header.interlaced ? kMaxInterlacedPixels : kMaxPixels)) return TOL_ERR_PICTURE_LIMIT;
  return TOL_OK;
}

}  // namespace

// Walks the segments once and builds out only after the end marker, so a refusal leaves out empty,
// though header may be partly filled. The orientation and the Adobe segment are held back during
// the walk because they are written ahead of the tables, wherever they stood. The input must not
// view out's own bytes, which are cleared first.
int keepjpeg(std::string_view in, std::string& out, Header& header) {
  out.clear();
  header = Header{};
  if (in.size() < 3 || in.substr(0, 3) != std::string_view("\xFF\xD8\xFF", 3)) return TOL_ERR_PICTURE_TYPE;
  std::string kept;
  std::string adobe;  // the colour transform of an Adobe segment, written again
  bool orientationread = false;
  int components = 0;
  uint64_t coefficients = 0;
  size_t pos = 2;
  for (;;) {
    if (pos >= in.size() || in[pos] != '\xFF') return TOL_ERR_PICTURE_DECODE;
    while (pos < in.size() && in[pos] == '\xFF') ++pos;  // fill bytes
    if (pos >= in.size()) return TOL_ERR_PICTURE_DECODE;
    const unsigned char marker = static_cast<unsigned char>(in[pos++]);
    if (marker == kEoi) break;
    if (pos + 2 > in.size()) return TOL_ERR_PICTURE_DECODE;
    const size_t length = be16(in, pos);
    if (length < 2 || pos + length > in.size()) return TOL_ERR_PICTURE_DECODE;
    const std::string_view body = in.substr(pos + 2, length - 2);
    // pos is just past the marker, so pos - 2 is the last 0xFF before it and earlier fill bytes
    // stay out of the copy. A restart interval of length 4 gives a body of 2 bytes and a whole of
    // 6.
    const std::string_view whole = in.substr(pos - 2, length + 2);
    pos += length;
    if (marker >= kApp0 && marker <= kApp15) {
      // Read, then dropped: only the orientation and the colour transform are written again.
      if (marker == kApp1 && !orientationread && body.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
        // The first EXIF segment decides, even when it holds no orientation.
        header.orientation = exiforientation(body.substr(6));
        orientationread = true;
      } else if (marker == kApp14 && adobe.empty() && body.size() >= 12 && body.substr(0, 5) == "Adobe" &&
                 static_cast<unsigned char>(body[11]) <= 2) {
        // Only the transform byte comes from the input. An Adobe segment that fails the test
        // leaves adobe empty, so a later one can still serve.
        adobe = segment(kApp14, std::string("Adobe\0\x64\0\0\0\0", 11) + body[11]);
      }
      continue;
    }
    switch (marker) {
      case kCom:
        break;
      case kDqt:
      case kDht:
        // Tables keep their place among the scans, since a later table may replace an earlier one
        // for the scans after it.
        kept.append(whole);
        break;
      case kDri:
        if (body.size() != 2) return TOL_ERR_PICTURE_DECODE;
        kept.append(whole);
        break;
      case kSof0:
      case kSof1:
      case kSof2: {
        // A nonzero components also says that a frame was read: a second frame is refused here,
        // and a scan before the frame below.
        if (components != 0) return TOL_ERR_PICTURE_DECODE;
        if (const int status = readframe(body, header, components); status != TOL_OK) return status;
        header.progressive = marker == kSof2;
        coefficients = coefficientbytes(body, header.width, header.height);
        kept.append(whole);
        break;
      }
      case kSos: {
        const size_t count = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
        if (components == 0 || count < 1 || count > 4 || body.size() != 1 + 2 * count + 3) {
          return TOL_ERR_PICTURE_DECODE;
        }
        if (++header.scans > kMaxScans) return TOL_ERR_PICTURE_LIMIT;
        // A picture of several scans holds every coefficient until its last.
        const bool severalscans = header.progressive || static_cast<int>(count) < components;
        // An 8192 × 8192 frame with factors 2x2, 1x1 and 1x1 needs 192 MiB: refused in several
        // scans, accepted in a single one.
        if (severalscans && coefficients > kMaxCoefficientBytes) return TOL_ERR_PICTURE_LIMIT;
        const size_t end = scanend(in, pos);
        if (end == std::string_view::npos) return TOL_ERR_PICTURE_DECODE;
        kept.append(whole).append(in.substr(pos, end - pos));
        // The top of the loop demands an 0xFF, and scanend stopped on one.
        pos = end;
        break;
      }
      default:
        // Arithmetic coding, lossless and hierarchical frames, DNL, reserved markers, a restart
        // or a start of image out of place: not read.
        return TOL_ERR_PICTURE_DECODE;
    }
  }
  // A scan is accepted only after a frame, so this one test also covers a missing frame.
  if (header.scans == 0) return TOL_ERR_PICTURE_DECODE;
  out.assign("\xFF\xD8", 2);
  if (header.orientation != 1) {
    // A big-endian TIFF header and one directory of one entry: the orientation.
    std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    // The value fills the first half of a four-byte field: two of the zeros complete it, and the
    // other four say that no directory follows.
    tiff += u16(static_cast<uint32_t>(header.orientation)) + std::string(6, '\0');
    out += segment(kApp1, std::string("Exif\0\0", 6) + tiff);
  }
  out += adobe;
  out += kept;
  out.append("\xFF\xD9", 2);
  return TOL_OK;
}

// Copies the kept chunks in their order and hands them to out only at IEND, so a refusal leaves
// out empty.
int keeppng(std::string_view in, std::string& out, Header& header) {
  out.clear();
  header = Header{};
  if (in.substr(0, kPngSignature.size()) != kPngSignature) return TOL_ERR_PICTURE_TYPE;
  std::string kept(kPngSignature);
  bool idat = false;
  size_t pos = kPngSignature.size();
  for (;;) {
    // The 12 bytes are the length, the type and the CRC around the data. A copied chunk carries
    // the CRC it came with.
    if (pos + 12 > in.size()) return TOL_ERR_PICTURE_DECODE;
    const uint64_t length = be32(in, pos);
    if (length > 0x7FFFFFFF || pos + 12 + length > in.size()) return TOL_ERR_PICTURE_DECODE;
    const std::string_view type = in.substr(pos + 4, 4);
    const std::string_view data = in.substr(pos + 8, length);
    const std::string_view whole = in.substr(pos, 12 + length);
    pos += 12 + length;
    if (!std::all_of(type.begin(), type.end(), isletter)) return TOL_ERR_PICTURE_DECODE;
    // IHDR is the first chunk ever added to kept, so an unchanged size means that none was read
    // yet. The next test thus refuses another chunk in first place as well as a second IHDR.
    const bool first = kept.size() == kPngSignature.size();
    if ((type == "IHDR") != first) return TOL_ERR_PICTURE_DECODE;
    if (type == "IHDR") {
      if (const int status = readihdr(data, header); status != TOL_OK) return status;
      kept.append(whole);
    } else if (type == "IEND") {
      if (!idat) return TOL_ERR_PICTURE_DECODE;
      kept.append(whole);
      // Returning here leaves out whatever follows IEND.
      out.swap(kept);
      return TOL_OK;
    } else if (type == "IDAT" || type == "PLTE" || type == "tRNS") {
      idat = idat || type == "IDAT";
      kept.append(whole);
    } else if ((type == "gAMA" && length == 4) || (type == "cHRM" && length == 32) ||
               (type == "sRGB" && length == 1)) {
      // One of another size fails this test and is dropped, not refused, because its first letter
      // is lower case.
      kept.append(whole);
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return TOL_ERR_PICTURE_DECODE;  // a critical chunk of no known kind
    }
  }
}

}  // namespace veskimage
