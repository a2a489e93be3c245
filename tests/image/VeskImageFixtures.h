// Pictures for the picture program's tests, made here: with Qt's writers, or byte by byte for
// the types Qt does not write.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <cstdint>
#include <string>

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

inline QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.write(image);
  return bytes;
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

// A black two-colour PNG of width × height: a few kilobytes whatever its size once decoded.
inline QByteArray blankpng(uint32_t width, uint32_t height) {
  QByteArray header = be32(width) + be32(height);
  header += QByteArray("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  const QByteArray rows(static_cast<qsizetype>(height) * (1 + (width + 7) / 8), '\0');
  const QByteArray compressed = qCompress(rows, 9).mid(4);  // the zlib stream, without Qt's length
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
         chunk("IEND", QByteArray());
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
