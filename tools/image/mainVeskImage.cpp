// veskimage: decodes one picture of its declared type (JPEG or PNG) with Qt's readers, within
// limits of pixels, memory and time, and writes a fresh copy of it: oriented, in sRGB, without
// any metadata, scaled down (never up) to fit a box. The client shows only what this program
// wrote; a picture it refuses is not shown.
#include <fcntl.h>
#include <getopt.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "TolStatus.h"

namespace {

// What one run may take, whatever the picture holds.
constexpr rlim_t kAddressSpace = rlim_t{1024} << 20;  // bytes of address space
constexpr rlim_t kCpuSeconds = 10;
constexpr rlim_t kWrittenBytes = rlim_t{64} << 20;
constexpr qint64 kMaxFileBytes = qint64{64} << 20;
// 8192 × 8192: 256 MiB once decoded at four bytes a pixel.
constexpr qint64 kMaxPixels = qint64{8192} * 8192;
constexpr int kAllocationLimitMB = 300;
constexpr int kMaxBox = 8192;
constexpr int kJpegQuality = 90;

// Lowers a limit to at most soft and hard; one already lower stays.
bool limit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit r;
  if (getrlimit(resource, &r) != 0) return false;
  if (r.rlim_max == RLIM_INFINITY || r.rlim_max > hard) r.rlim_max = hard;
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > soft) r.rlim_cur = soft;
  if (r.rlim_cur > r.rlim_max) r.rlim_cur = r.rlim_max;
  return setrlimit(resource, &r) == 0;
}

// The process's own limits, set before any byte of the picture is read. Past the processor
// time the system ends it (SIGXCPU, then SIGKILL); past the address space an allocation fails.
bool limitprocess() {
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return limit(RLIMIT_CORE, 0, 0) && limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1) &&
         limit(RLIMIT_AS, kAddressSpace, kAddressSpace) && limit(RLIMIT_FSIZE, kWrittenBytes, kWrittenBytes);
}

// "WxH" with both from 1 to kMaxBox.
bool parsebox(const char* text, int& width, int& height) {
  int w = 0, h = 0, read = 0;
  if (std::sscanf(text, "%5dx%5d%n", &w, &h, &read) != 2 || text[read] != '\0') return false;
  if (w < 1 || h < 1 || w > kMaxBox || h > kMaxBox) return false;
  width = w;
  height = h;
  return true;
}

// The whole file, read from a regular file of at most kMaxFileBytes.
int readfile(const char* path, QByteArray& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return TOL_ERR_OPEN_FAILED;
  struct stat st;
  int status = TOL_OK;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = TOL_ERR_OPEN_FAILED;
  } else if (st.st_size > kMaxFileBytes) {
    status = TOL_ERR_TOO_LARGE;
  } else if (st.st_size == 0) {
    status = TOL_ERR_EMPTY_INPUT;
  } else {
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    if (done != bytes.size()) status = TOL_ERR_SHORT_READ;
  }
  close(fd);
  return status;
}

// The picture's own first bytes: a JPEG's start of image and first marker, a PNG's signature.
bool isoftype(const QByteArray& bytes, bool jpeg) {
  static const char kJpeg[] = "\xFF\xD8\xFF";
  static const char kPng[] = "\x89PNG\r\n\x1A\n";
  const QByteArray magic = jpeg ? QByteArray(kJpeg, 3) : QByteArray(kPng, 8);
  return bytes.startsWith(magic);
}

// The output file, made new (never an existing file or link), 0600, written whole.
int writefile(const char* path, const QByteArray& bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return TOL_ERR_OPEN_FAILED;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  const bool closed = close(fd) == 0;
  if (done != bytes.size() || !closed) {
    unlink(path);
    return TOL_ERR_SHORT_WRITE;
  }
  return TOL_OK;
}

// The size that fits width × height inside the box, keeping its proportions, never larger.
QSize fitted(QSize size, int boxwidth, int boxheight) {
  if (size.width() <= boxwidth && size.height() <= boxheight) return size;
  QSize out = size.scaled(boxwidth, boxheight, Qt::KeepAspectRatio);
  return out.expandedTo(QSize(1, 1));
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int usage() {
  std::fprintf(stderr, "usage: %s -t JPEG|PNG -f picture -o copy -s WIDTHxHEIGHT\n", "veskimage");
  return TOL_ERR_INPUT_ABSENT;
}

}  // namespace

int main(int argc, char** argv) {
  if (!limitprocess()) return TOL_ERR_NO_MEMORY;
  // What Qt's readers say of a hostile picture is of no use to anyone.
  qInstallMessageHandler(quiet);

  const char* type = nullptr;
  const char* input = nullptr;
  const char* output = nullptr;
  int boxwidth = 0, boxheight = 0;
  bool boxgiven = false;
  int c;
  while ((c = getopt(argc, argv, "t:f:o:s:")) != -1) {
    switch (c) {
      case 't': type = optarg; break;
      case 'f': input = optarg; break;
      case 'o': output = optarg; break;
      case 's':
        if (!parsebox(optarg, boxwidth, boxheight)) return usage();
        boxgiven = true;
        break;
      default: return usage();
    }
  }
  if (optind != argc || !type || !input || !output || !boxgiven) return usage();
  const QByteArray format = QByteArray(type).toLower();
  if (format != "jpeg" && format != "png") return usage();
  const bool jpeg = format == "jpeg";

  QByteArray bytes;
  if (const int status = readfile(input, bytes); status != TOL_OK) return status;
  // The declared type or nothing: no reader is ever chosen from the content.
  if (!isoftype(bytes, jpeg)) return TOL_ERR_PICTURE_TYPE;

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader::setAllocationLimit(kAllocationLimitMB);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return TOL_ERR_PICTURE_TYPE;

  // The size the header states, before any pixel is decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return TOL_ERR_PICTURE_DECODE;
  if (qint64{size.width()} * size.height() > kMaxPixels) return TOL_ERR_PICTURE_LIMIT;
  // The box applies to the picture as shown; the reader scales it before turning it.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize target = fitted(size, turned ? boxheight : boxwidth, turned ? boxwidth : boxheight);
  // A JPEG is then decoded at a fraction of its size where it can be.
  if (target != size) reader.setScaledSize(target);

  QImage image = reader.read();
  if (image.isNull()) return TOL_ERR_PICTURE_DECODE;
  const QSize shown = turned ? target.transposed() : target;
  if (image.size() != shown) {
    image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return TOL_ERR_PICTURE_DECODE;
  }
  // Its colours as a page without a profile shows them.
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
    image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
  }
  if (jpeg) {
    image = image.convertToFormat(QImage::Format_RGB32);
  } else if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
             image.format() == QImage::Format_MonoLSB) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  }
  if (image.isNull()) return TOL_ERR_PICTURE_DECODE;
  // A fresh image over the pixels alone: no text, profile or resolution of the original.
  const QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
  const QImage fresh = pixels.copy();
  if (fresh.isNull()) return TOL_ERR_PICTURE_DECODE;

  QByteArray encoded;
  QBuffer out(&encoded);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, format);
  if (jpeg) writer.setQuality(kJpegQuality);
  if (!writer.write(fresh)) return TOL_ERR_PICTURE_DECODE;
  out.close();
  if (const int status = writefile(output, encoded); status != TOL_OK) return status;
  std::printf("%dx%d\n", fresh.width(), fresh.height());
  return TOL_OK;
}
