// Pictures for the picture program's tests, made here: with Qt's writers, or byte by byte for
// the types Qt does not write.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vesktestimage {

// A picture with something to see in it: a gradient and a disc.
inline QImage drawing(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = qRgb(x * 255 / width, y * 255 / height, 128);
  }
  QPainter painter(&image);
  painter.setBrush(Qt::yellow);
  painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
  return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

// A photograph as a telephone sends one (1600 × 1200 by default): some grain, about 300 KB of JPEG.
inline QByteArray photograph(int seed, int width = 1600, int height = 1200) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(static_cast<quint32>(seed));
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(random.bounded(24));
      line[x] = qRgb((x * 255 / width + grain) & 255, (y * 255 / height + seed * 11) & 255, (128 + grain) & 255);
    }
  }
  return encoded(image, "jpeg", 85);
}

inline QByteArray gif() {
  static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                        0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
                                        0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A lossless 1 × 1 WebP.
inline QByteArray webp() {
  static const unsigned char bytes[] = {0x52, 0x49, 0x46, 0x46, 0x1A, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
                                        0x56, 0x50, 0x38, 0x4C, 0x0D, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00,
                                        0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xFE, 0x07, 0x00};
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// An AVIF file's type box and the start of its meta box: what a reader knows AVIF by.
inline QByteArray avif() {
  static const unsigned char bytes[] = {0x00, 0x00, 0x00, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0x00, 0x00,
                                        0x00, 0x00, 'a', 'v', 'i', 'f', 'm', 'i', 'f', '1', 'm', 'i', 'a', 'f',
                                        0x00, 0x00, 0x00, 0x21, 'm', 'e', 't', 'a', 0x00, 0x00, 0x00, 0x00};
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline QByteArray svg() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
         "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>";
}

inline uint32_t crc32(const QByteArray& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline QByteArray be32(uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}

inline QByteArray chunk(const char* type, const QByteArray& data) {
  const QByteArray body = QByteArray(type, 4) + data;
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

// A black PNG of width × height, all its bytes zero: a few kilobytes whatever its size once
// decoded. bits: 1 (grey, two colours) or 8 (grey and alpha, four bytes a pixel); interlaced in
// seven passes (Adam7) or not.
inline QByteArray blankpng(uint32_t width, uint32_t height, int bits = 1, bool interlaced = false) {
  const int colourtype = bits == 1 ? 0 : 6;
  const qint64 pixelbits = bits == 1 ? 1 : 32;
  QByteArray header = be32(width) + be32(height);
  header.append(static_cast<char>(bits)).append(static_cast<char>(colourtype));
  header += QByteArray("\x00\x00", 2);  // deflate, adaptive filters
  header.append(static_cast<char>(interlaced ? 1 : 0));
  // The rows' bytes, each row after its filter byte; an interlaced picture's passes one after another.
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                              : std::vector<Pass>{{0, 0, 1, 1}};
  qint64 size = 0;
  for (const Pass& p : passes) {
    const qint64 w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const qint64 h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w > 0) size += h * (1 + (w * pixelbits + 7) / 8);
  }
  const QByteArray compressed = qCompress(QByteArray(size, '\0'), 9).mid(4);  // the zlib stream alone
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
         chunk("IEND", QByteArray());
}

// png with a chunk of the given type put after its header chunk, count times.
inline QByteArray withchunk(const QByteArray& png, const char* type, const QByteArray& data, int count = 1) {
  const qsizetype after = 8 + 12 + 13;  // signature, IHDR
  const QByteArray one = chunk(type, data);
  QByteArray out = png.left(after);
  out.reserve(png.size() + count * one.size());
  for (int i = 0; i < count; ++i) out += one;
  return out + png.mid(after);
}

// A zTXt chunk's data: a keyword and bytes of "A" compressed (7 MiB make 7 KB).
inline QByteArray ztxt(qsizetype bytes) {
  return QByteArray("Comment\0\0", 9) + qCompress(QByteArray(bytes, 'A'), 9).mid(4);
}

// A progressive grey JPEG of width × height of the given number of scans, made byte by byte: the
// first scan gives every block its mean, each of the others says "no more coefficients" for all
// blocks at once in a few bytes, so that the file stays small while a decoder goes through every
// block once per scan.
inline QByteArray progressivejpeg(uint16_t width, uint16_t height, int scans) {
  auto segment = [](int marker, const QByteArray& body) {
    const int length = static_cast<int>(body.size()) + 2;
    QByteArray s;
    s.append('\xFF').append(static_cast<char>(marker));
    s.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF));
    return s + body;
  };
  auto u16 = [](int v) {
    QByteArray b;
    b.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xFF));
    return b;
  };
  // Entropy-coded bits, 0xFF bytes stuffed, the last byte filled with ones.
  struct Bits {
    QByteArray bytes;
    uint32_t acc = 0;
    int count = 0;
    void put(uint32_t value, int n) {
      for (int i = n - 1; i >= 0; --i) {
        acc = (acc << 1) | ((value >> i) & 1);
        if (++count == 8) flush();
      }
    }
    void flush() {
      bytes.append(static_cast<char>(acc));
      if ((acc & 0xFF) == 0xFF) bytes.append('\0');
      acc = 0;
      count = 0;
    }
    QByteArray done() {
      while (count != 0) put(1, 1);
      return bytes;
    }
  };
  const qint64 blocks = qint64{(width + 7) / 8} * ((height + 7) / 8);
  QByteArray out("\xFF\xD8", 2);
  out += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
  out += segment(0xC2, QByteArray(1, 8) + u16(height) + u16(width) + QByteArray("\x01\x01\x11\x00", 4));
  // Mean table: one code "0" for a difference of nothing. Coefficient table: "0" for a run of
  // 16384 to 32767 blocks without coefficients (EOB14), "1" and four bits for the shorter runs.
  QByteArray dc(17, '\0');
  dc[1] = 1;
  out += segment(0xC4, dc + QByteArray(1, '\0'));
  QByteArray ac(17, '\0');
  ac[0] = 0x10;
  ac[1] = 1;
  ac[5] = 14;
  ac.append('\xE0');
  for (int r = 0; r < 14; ++r) ac.append(static_cast<char>(r << 4));
  out += segment(0xC4, ac);
  Bits means;
  for (qint64 i = 0; i < blocks; ++i) means.put(0, 1);
  out += segment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6)) + means.done();
  Bits runs;
  for (qint64 left = blocks; left > 0;) {
    const qint64 run = std::min<qint64>(left, 32767);
    int r = 0;
    while ((qint64{2} << r) <= run) ++r;
    if (r == 14) {
      runs.put(0, 1);
    } else {
      runs.put(0x10 | static_cast<uint32_t>(r), 5);
    }
    runs.put(static_cast<uint32_t>(run - (qint64{1} << r)), r);
    left -= run;
  }
  const QByteArray none = segment(0xDA, QByteArray("\x01\x01\x00\x01\x3F\x00", 6)) + runs.done();
  for (int i = 1; i < scans; ++i) out += none;
  return out + QByteArray("\xFF\xD9", 2);
}

// jpeg with an EXIF block after its start: an orientation (1 to 8) and an image description.
inline QByteArray withexif(const QByteArray& jpeg, uint16_t orientation, const std::string& description) {
  auto bytes2 = [](int first, int second) {
    QByteArray b;
    b.append(static_cast<char>(first)).append(static_cast<char>(second));
    return b;
  };
  auto le16 = [&](uint16_t v) { return bytes2(v & 0xFF, v >> 8); };
  auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); };
  QByteArray tiff = QByteArray("II*\0", 4) + le32(8) + le16(2);
  tiff += le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0);
  tiff += le16(0x010E) + le16(2) + le32(static_cast<uint32_t>(description.size() + 1)) + le32(8 + 2 + 24 + 4);
  tiff += le32(0);
  tiff += QByteArray(description.data(), static_cast<qsizetype>(description.size())) + QByteArray(1, '\0');
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  const uint16_t length = static_cast<uint16_t>(body.size() + 2);
  const QByteArray app1 = QByteArray("\xFF\xE1", 2) + bytes2(length >> 8, length & 0xFF) + body;
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

}  // namespace vesktestimage
