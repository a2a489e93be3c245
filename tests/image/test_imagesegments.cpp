// The picture checker's first reading: what of a JPEG or a PNG reaches the decoder, and which
// pictures are refused from their headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolStatus.h"
#include "VeskImageFixtures.h"
#include "VeskImageSegments.h"

namespace {

using veskimage::Header;

// The fixtures give QByteArray while keepjpeg and keeppng read std::string bytes. The conversion
// goes by length, so the zero bytes inside a picture survive it.
std::string str(const QByteArray& bytes) { return bytes.toStdString(); }

// Big-endian, as JPEG stores its numbers: 8193 is 0x2001 and gives 20 01. The braces build the
// string from two chars, so a zero high byte counts too: 16 gives 00 10. Only the low 16 bits of v
// are kept.
std::string u16(int v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A JPEG segment of a marker and its body.
std::string seg(int marker, const std::string& body) {
  // The length counts its own two bytes but not the marker's: a body of 65 bytes gets 67, 00 43. A
  // body above 65,533 bytes would wrap it.
  return std::string{'\xFF', static_cast<char>(marker)} + u16(static_cast<int>(body.size()) + 2) + body;
}

// A frame header: 8-bit samples, the size, each component's sampling factors.
std::string sof(int marker, int width, int height, const std::vector<int>& factors) {
  // One byte of value 8, the bits of a sample; with braces it would be two bytes, 1 and 8.
  std::string body(1, 8);
  // Height comes before width in a frame header, the reverse of this function's parameters.
  body += u16(height) + u16(width) + static_cast<char>(factors.size());
  // Three bytes a component: its number from 1, its factors with the horizontal one in the high
  // four bits (0x22 is 2 x 2, 0x51 is 5 x 1), and quantisation table 0.
  for (size_t c = 0; c < factors.size(); ++c) body += std::string{static_cast<char>(c + 1), static_cast<char>(factors[c]), 0};
  return seg(marker, body);
}

// A scan header of the first n components, then a few bytes of coded data.
std::string sos(int n) {
  // The count, then each component's number, matching those sof gives, with its Huffman table
  // selectors at 0. An n below the frame's number of components makes a scan that leaves some of
  // them for later scans.
  std::string body(1, static_cast<char>(n));
  for (int c = 0; c < n; ++c) body += std::string{static_cast<char>(c + 1), 0};
  // Both literals hold zero bytes, so their lengths are given; without them the first would be
  // empty. It names coefficients 0 to 63 (0x3F). The FF 00 in the data is a stuffed FF, which a
  // reader must not take for a marker.
  return seg(0xDA, body + std::string("\x00\x3F\x00", 3)) + std::string("\x12\x34\xFF\x00\x56", 5);
}

const std::string kSoi("\xFF\xD8", 2), kEoi("\xFF\xD9", 2);

// The markers of a JPEG that passed, in order (a scan's coded data skipped).
std::vector<int> markers(const std::string& jpeg) {
  // This walk trusts its input: it expects a marker at each stop, with no fill bytes, and does not
  // check for the FF. It is meant for what keepjpeg wrote, not for the cases' own bytes. Empty
  // input gives an empty list.
  std::vector<int> found;
  size_t p = 2;
  while (p + 2 <= jpeg.size()) {
    const int marker = static_cast<unsigned char>(jpeg[p + 1]);
    found.push_back(marker);
    // The end of image has no length to read, and fewer than four bytes cannot hold a marker and
    // its length.
    if (marker == 0xD9 || p + 4 > jpeg.size()) break;
    // Two for the marker plus the length, which counts itself: a table segment with a 65-byte body
    // moves p by 2 + 67 = 69.
    p += 2 + (static_cast<unsigned char>(jpeg[p + 2]) << 8 | static_cast<unsigned char>(jpeg[p + 3]));
    // A scan's length covers its header alone, so the coded data is searched for the next real
    // marker. FF 00 is a stuffed byte and FF D0 to FF D7 are restart markers, both part of the
    // data: after 12 34 FF 00 56 the walk stops at the FF of FF D9.
    if (marker == 0xDA) {
      while (p + 1 < jpeg.size() && !(jpeg[p] == '\xFF' && jpeg[p + 1] != '\0' && (jpeg[p + 1] & 0xF8) != 0xD0)) ++p;
    }
  }
  return found;
}

// The chunk types of a PNG that passed, in order.
std::vector<std::string> chunks(const std::string& png) {
  std::vector<std::string> found;
  // Starts after the 8-byte signature. Twelve bytes are the smallest chunk: length, type and
  // checksum, four each, with no data.
  for (size_t p = 8; p + 12 <= png.size();) {
    const size_t length = static_cast<size_t>(static_cast<unsigned char>(png[p]) << 24 |
                                              static_cast<unsigned char>(png[p + 1]) << 16 |
                                              static_cast<unsigned char>(png[p + 2]) << 8 |
                                              static_cast<unsigned char>(png[p + 3]));
    found.push_back(png.substr(p + 4, 4));
    // The length counts the data alone: an IHDR of 13 bytes takes 25, so the chunk after it starts
    // at 33. The checksum is stepped over, not verified.
    p += 12 + length;
  }
  return found;
}

// keep on bytes: the status expected, nothing kept of a refused picture, no metadata of the
// cases kept, and what passes passes again unchanged. What it kept, when it passed.
std::optional<std::string> passed(int (*keep)(std::string_view, std::string&, Header&), const std::string& bytes,
                                  int status, const char* what) {
  std::string out, again;
  Header header, second;
  EXPECT_EQ(keep(bytes, out, header), status) << what;
  // Goes by the status expected, not the one returned. A picture refused by mistake has already
  // failed above, and its empty output then fails the caller's comparison as well.
  if (status != TOL_OK) {
    EXPECT_TRUE(out.empty()) << what;
    return std::nullopt;
  }
  // The words the cases plant in comments, profiles and bytes after the end. A new case that hides
  // other text is not covered until its word is added here.
  for (const char* text : {"Dossier", "ICC_PROFILE", "trailing"}) EXPECT_EQ(out.find(text), std::string::npos) << what;
  // What is kept must itself be a picture that keep accepts, and a second reading must find
  // nothing more to drop or rewrite. The second header is not compared here.
  EXPECT_EQ(keep(out, again, second), TOL_OK) << what;
  EXPECT_EQ(again, out) << what;
  return out;
}

struct JpegCase {
  const char* what;
  std::string bytes;
  int status;
  // Compared in order and with repeats; left empty for a refused case, where it is not read.
  std::vector<int> kept;  // the markers that pass, when it passes
};

TEST(ImageSegments, AJpegKeepsItsTablesFrameAndScansOrIsRefusedFromItsHeaders) {
  const std::string qt = str(vesktestimage::encoded(vesktestimage::drawing(40, 30), "jpeg"));
  const std::vector<int> qtkept = {0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};  // Qt's JFIF dropped
  const std::string frame = sof(0xC0, 16, 16, {0x11});
  // One byte that names the table and 64 values of one byte each. There is no Huffman table in
  // these hand-made pictures, and the cases that pass show that keepjpeg does not ask for one.
  const std::string tables = seg(0xDB, std::string(65, '\x01'));
  // Without start and end, so that a case can put a segment before it, after it, or leave the end
  // out.
  const std::string body = tables + frame + sos(1);
  // The status tells the stage: TYPE when the bytes do not start as a JPEG, DECODE when a segment
  // or their order is unacceptable, LIMIT when the size asks too much. 8192 x 8192 is the largest
  // in one scan. A colour frame followed by sos(1) counts as several scans even when it is not
  // progressive: 4096 x 4096 sampled 2 x 2 needs 16,777,216 x 1.5 coefficients of two bytes, 48
  // MiB, and passes.
  const std::vector<JpegCase> cases = {
      {"Qt's own", qt, TOL_OK, qtkept},
      {"a comment and an ICC profile", qt.substr(0, 2) + seg(0xFE, "Dossier 4711") + seg(0xE2, "ICC_PROFILE") + qt.substr(2),
       TOL_OK, qtkept},
      {"bytes after its end", qt + "trailing", TOL_OK, qtkept},
      {"fill bytes before a marker", kSoi + "\xFF\xFF" + body + kEoi, TOL_OK, {0xDB, 0xC0, 0xDA, 0xD9}},
      {"a restart interval", kSoi + seg(0xDD, u16(4)) + body + kEoi, TOL_OK, {0xDD, 0xDB, 0xC0, 0xDA, 0xD9}},
      {"a restart interval of the wrong size", kSoi + seg(0xDD, "\x01") + body + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"an Adobe colour transform", kSoi + seg(0xEE, std::string("Adobe\0\x64\x80\0\0\0\x01", 12)) + body + kEoi,
       TOL_OK, {0xEE, 0xDB, 0xC0, 0xDA, 0xD9}},
      {"an Adobe segment of an unknown transform", kSoi + seg(0xEE, std::string("Adobe\0\x64\0\0\0\0\x07", 12)) + body + kEoi,
       TOL_OK, {0xDB, 0xC0, 0xDA, 0xD9}},
      {"arithmetic coding (DAC)", kSoi + seg(0xCC, "\x00\x10") + body + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a JPG7 marker", kSoi + seg(0xF7, "ls") + body + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a reserved marker", kSoi + seg(0x02, "??") + body + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a DNL segment", kSoi + body + seg(0xDC, u16(16)) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a second start of image", kSoi + body + kSoi + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a lossless frame", kSoi + tables + sof(0xC3, 16, 16, {0x11}) + sos(1) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"an arithmetic frame", kSoi + tables + sof(0xC9, 16, 16, {0x11}) + sos(1) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"two frames", kSoi + tables + frame + frame + sos(1) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a scan before the frame", kSoi + tables + sos(1) + frame + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"no scan", kSoi + tables + frame + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"12-bit samples", kSoi + tables + seg(0xC0, std::string("\x0C\0\x10\0\x10\x01\x01\x11\0", 9)) + sos(1) + kEoi,
       TOL_ERR_PICTURE_DECODE, {}},
      {"two components", kSoi + tables + sof(0xC0, 16, 16, {0x11, 0x11}) + sos(2) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a height given later", kSoi + tables + sof(0xC0, 16, 0, {0x11}) + sos(1) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a sampling factor of 5", kSoi + tables + sof(0xC0, 16, 16, {0x51}) + sos(1) + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"no end", kSoi + body, TOL_ERR_PICTURE_DECODE, {}},
      {"cut in a segment", (kSoi + body).substr(0, 10), TOL_ERR_PICTURE_DECODE, {}},
      {"a segment longer than the file", kSoi + seg(0xFE, "x").substr(0, 3) + "\x40" + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"a length of one", kSoi + std::string("\xFF\xFE\x00\x01", 4) + body + kEoi, TOL_ERR_PICTURE_DECODE, {}},
      {"8192 x 8192", kSoi + tables + sof(0xC0, 8192, 8192, {0x22, 0x11, 0x11}) + sos(3) + kEoi, TOL_OK,
       {0xDB, 0xC0, 0xDA, 0xD9}},
      {"8193 x 8192", kSoi + tables + sof(0xC0, 8193, 8192, {0x11}) + sos(1) + kEoi, TOL_ERR_PICTURE_LIMIT, {}},
      // A decoder of several scans holds every coefficient: 128 MiB of one grey component, 192
      // MiB in colour sampled 2 x 2, 384 MiB in colour at full size.
      {"progressive grey 8192 x 8192", kSoi + tables + sof(0xC2, 8192, 8192, {0x11}) + sos(1) + kEoi, TOL_OK,
       {0xDB, 0xC2, 0xDA, 0xD9}},
      {"progressive colour 8192 x 8192", kSoi + tables + sof(0xC2, 8192, 8192, {0x11, 0x11, 0x11}) + sos(1) + kEoi,
       TOL_ERR_PICTURE_LIMIT, {}},
      {"one component a scan, 8192 x 8192 sampled 2 x 2",
       kSoi + tables + sof(0xC0, 8192, 8192, {0x22, 0x11, 0x11}) + sos(1) + kEoi, TOL_ERR_PICTURE_LIMIT, {}},
      {"one component a scan, 4096 x 4096", kSoi + tables + sof(0xC0, 4096, 4096, {0x22, 0x11, 0x11}) + sos(1) + kEoi,
       TOL_OK, {0xDB, 0xC0, 0xDA, 0xD9}},
      {"a GIF", str(vesktestimage::gif()), TOL_ERR_PICTURE_TYPE, {}},
      {"a PNG", str(vesktestimage::encoded(vesktestimage::drawing(8, 8), "png")), TOL_ERR_PICTURE_TYPE, {}},
      {"nothing", "", TOL_ERR_PICTURE_TYPE, {}},
  };
  for (const JpegCase& c : cases) {
    // Holds a value only for cases expected to pass, so the markers of a refused one are not
    // compared.
    if (const auto out = passed(veskimage::keepjpeg, c.bytes, c.status, c.what)) {
      EXPECT_EQ(markers(*out), c.kept) << c.what;
    }
  }
}

TEST(ImageSegments, AJpegOfMoreThanAHundredScansIsRefused) {
  struct Case {
    int scans;
    int status;
  };
  // 100 is the last count allowed and 101 the first refused. At 64 x 48 the coefficients are few,
  // so only the number of scans can decide.
  for (const Case& c : {Case{1, TOL_OK}, Case{100, TOL_OK}, Case{101, TOL_ERR_PICTURE_LIMIT}, Case{5000, TOL_ERR_PICTURE_LIMIT}}) {
    std::string out;
    Header header;
    EXPECT_EQ(veskimage::keepjpeg(str(vesktestimage::progressivejpeg(64, 48, c.scans)), out, header), c.status)
        << c.scans;
    if (c.status == TOL_OK) {
      EXPECT_EQ(header.scans, c.scans);
      EXPECT_TRUE(header.progressive);
      EXPECT_EQ(header.width, 64u);
      EXPECT_EQ(header.height, 48u);
    }
  }
  // The 5,000 scans of a large one are refused before their data is read.
  std::string out;
  Header header;
  EXPECT_EQ(veskimage::keepjpeg(str(vesktestimage::progressivejpeg(8192, 8192, 5000)), out, header),
            TOL_ERR_PICTURE_LIMIT);
  // The header is filled in on a refusal too. The count ends at the scan that crossed the limit,
  // not at 5,000, which shows where the reading stopped; the status alone would not.
  EXPECT_EQ(header.scans, veskimage::kMaxScans + 1);
}

TEST(ImageSegments, AJpegsOrientationOutlivesItsApplicationSegments) {
  const std::string plain = str(vesktestimage::encoded(vesktestimage::drawing(64, 32), "jpeg"));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string exif = str(vesktestimage::withexif(QByteArray::fromStdString(plain), static_cast<uint16_t>(orientation),
                                                         "Cabinet rue des Lilas"));
    std::string out;
    Header header;
    ASSERT_EQ(veskimage::keepjpeg(exif, out, header), TOL_OK) << orientation;
    EXPECT_EQ(header.orientation, orientation);
    EXPECT_EQ(out.find("Lilas"), std::string::npos);
    // Written again alone, as the one application segment; read again, the same.
    const std::vector<int> found = markers(out);
    // Orientation 1 means upright, the same as having no block, so none is written for it. The
    // values 2 to 8 need exactly one.
    EXPECT_EQ(std::count(found.begin(), found.end(), 0xE1), orientation == 1 ? 0 : 1) << orientation;
    std::string again;
    Header second;
    ASSERT_EQ(veskimage::keepjpeg(out, again, second), TOL_OK);
    EXPECT_EQ(again, out);
    EXPECT_EQ(second.orientation, orientation);
  }
  // A block that says nothing readable leaves the picture as it is.
  struct Case {
    const char* what;
    std::string tiff;
  };
  // Each block fails at one point: a directory at offset 255 of 8 bytes; nine entries of 12 bytes
  // in a block of 12; a value outside 1 to 8; a valid 6 stored as type 4 where a SHORT, type 3, is
  // expected; and neither II nor MM at the start. The lengths are explicit because the blocks hold
  // zero bytes.
  const std::vector<Case> unreadable = {
      {"a directory past the block", std::string("II*\0\xFF\0\0\0", 8)},
      {"entries past the block", std::string("MM\0*\0\0\0\x08\x00\x09\x01\x12", 12)},
      {"an orientation of 9", std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x09\0\0\0\0\0\0", 26)},
      {"an orientation as a LONG", std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x04\0\0\0\x01\0\0\0\x06\0\0\0\0", 26)},
      {"no byte order", std::string("XX*\0\x08\0\0\0", 8)},
  };
  for (const Case& c : unreadable) {
    std::string out;
    Header header;
    // The block goes right after the two bytes of the start of image, ahead of Qt's own segments.
    // The picture must still pass: a bad orientation is ignored, not a reason to refuse.
    ASSERT_EQ(veskimage::keepjpeg(plain.substr(0, 2) + seg(0xE1, std::string("Exif\0\0", 6) + c.tiff) + plain.substr(2),
                                  out, header),
              TOL_OK)
        << c.what;
    EXPECT_EQ(header.orientation, 1) << c.what;
  }
}

struct PngCase {
  const char* what;
  QByteArray bytes;
  int status;
  std::vector<std::string> kept;  // the chunks that pass, when it passes
};

TEST(ImageSegments, APngKeepsItsPixelChunksOrIsRefusedFromItsHeader) {
  using vesktestimage::chunk;
  using vesktestimage::withchunk;
  QImage palette(16, 16, QImage::Format_Indexed8);
  palette.setColorCount(2);
  // A transparent entry is what brings a tRNS chunk beside the PLTE, even though the pixels all
  // use the opaque entry 1.
  palette.setColor(0, qRgba(0, 0, 0, 0));
  palette.setColor(1, qRgba(255, 0, 0, 255));
  palette.fill(1);
  const QByteArray indexed = vesktestimage::encoded(palette, "png");
  const QByteArray png = vesktestimage::blankpng(16, 16);
  // Cut by position: 8 bytes of signature, 25 of IHDR (12 and its 13 of data), the last 12 for an
  // IEND without data, and what lies between as the pixel data. This relies on blankpng writing
  // IHDR first and IEND last.
  const QByteArray signature = png.left(8), ihdr = png.mid(8, 25), idat = png.mid(33, png.size() - 33 - 12),
                   iend = png.right(12);
  const std::vector<std::string> plain = {"IHDR", "IDAT", "IEND"};
  // An unknown chunk is dropped when its type starts with a small letter (vpAg) and refuses the
  // picture when it starts with a capital (ABCD). gAMA, cHRM and sRGB stay only at 4, 32 and 1
  // bytes; at other sizes they are dropped and the picture still passes. Interlaced pictures have
  // a quarter of the plain limit: 4096 x 4096 pixels against 8192 x 8192.
  const std::vector<PngCase> cases = {
      {"a plain one", png, TOL_OK, plain},
      {"a palette and its transparency", indexed, TOL_OK, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
      {"text", withchunk(png, "tEXt", QByteArray("Comment\0Dossier 4711", 20)), TOL_OK, plain},
      {"compressed text", withchunk(png, "zTXt", vesktestimage::ztxt(1 << 20)), TOL_OK, plain},
      {"international text", withchunk(png, "iTXt", QByteArray("Comment\0\0\0\0\0Dossier", 20)), TOL_OK, plain},
      {"a colour profile", withchunk(png, "iCCP", QByteArray("icc\0\0", 5) + qCompress("profile").mid(4)), TOL_OK,
       plain},
      {"EXIF", withchunk(png, "eXIf", QByteArray("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14)), TOL_OK, plain},
      {"a time, a resolution, a background", withchunk(withchunk(withchunk(png, "tIME", QByteArray(7, '\1')), "pHYs",
                                                                 QByteArray(9, '\1')),
                                                       "bKGD", QByteArray(2, '\0')),
       TOL_OK, plain},
      {"animation", withchunk(png, "acTL", QByteArray(8, '\1')), TOL_OK, plain},
      {"an unknown ancillary chunk", withchunk(png, "vpAg", QByteArray(9, '\0')), TOL_OK, plain},
      {"gamma, chromaticities and sRGB", withchunk(withchunk(withchunk(png, "gAMA", QByteArray(4, '\1')), "cHRM",
                                                             QByteArray(32, '\1')),
                                                   "sRGB", QByteArray(1, '\0')),
       TOL_OK, {"IHDR", "sRGB", "cHRM", "gAMA", "IDAT", "IEND"}},
      {"gamma, chromaticities and sRGB of other sizes",
       withchunk(withchunk(withchunk(png, "gAMA", QByteArray(5, '\1')), "cHRM", QByteArray(3000, '\1')), "sRGB",
                 QByteArray(2, '\0')),
       TOL_OK, plain},
      {"bytes after its end", png + "trailing", TOL_OK, plain},
      {"an unknown critical chunk", withchunk(png, "ABCD", "x"), TOL_ERR_PICTURE_DECODE, {}},
      {"a type that is not letters", withchunk(png, "ab1d", "x"), TOL_ERR_PICTURE_DECODE, {}},
      {"no header first", signature + chunk("gAMA", QByteArray(4, '\1')) + png.mid(8), TOL_ERR_PICTURE_DECODE, {}},
      {"two headers", signature + ihdr + ihdr + idat + iend, TOL_ERR_PICTURE_DECODE, {}},
      {"a header of the wrong size", signature + chunk("IHDR", png.mid(16, 12)) + idat + iend, TOL_ERR_PICTURE_DECODE,
       {}},
      {"no end", signature + ihdr + idat, TOL_ERR_PICTURE_DECODE, {}},
      {"an end and no data", signature + ihdr + iend, TOL_ERR_PICTURE_DECODE, {}},
      {"a chunk longer than the file", signature + ihdr + vesktestimage::be32(1000) + "IDAT" + "abc",
       TOL_ERR_PICTURE_DECODE, {}},
      {"a length past 2^31", signature + ihdr + vesktestimage::be32(0x80000000u) + "IDAT" + QByteArray(20, '\0'),
       TOL_ERR_PICTURE_DECODE, {}},
      {"8192 x 8192", vesktestimage::blankpng(8192, 8192), TOL_OK, plain},
      {"8193 x 8192", vesktestimage::blankpng(8193, 8192), TOL_ERR_PICTURE_LIMIT, {}},
      {"interlaced 4096 x 4096", vesktestimage::blankpng(4096, 4096, 1, true), TOL_OK, plain},
      {"interlaced 4097 x 4096", vesktestimage::blankpng(4097, 4096, 1, true), TOL_ERR_PICTURE_LIMIT, {}},
      {"a JPEG", vesktestimage::encoded(vesktestimage::drawing(8, 8), "jpeg"), TOL_ERR_PICTURE_TYPE, {}},
      {"its signature alone", signature, TOL_ERR_PICTURE_DECODE, {}},
  };
  for (const PngCase& c : cases) {
    if (const auto out = passed(veskimage::keeppng, str(c.bytes), c.status, c.what)) {
      EXPECT_EQ(chunks(*out), c.kept) << c.what;
    }
  }
}

}  // namespace
