// veskimage, the picture program: only a picture of its declared type is decoded, within its
// limits, and what it writes is a fresh copy without the original's bytes or metadata.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FileFolderTest.h"
#include "TolStatus.h"
#include "VeskImageFixtures.h"

namespace {

struct Outcome {
  int status = -1;     // exit status, -1 when it did not exit
  long peakkib = 0;    // its largest resident size
};

// A run of the program; its peak counts from this process's resident set when it starts (a copy
// of it, not of the largest it ever had as posix_spawn's shared one would), small between tests.
Outcome runimage(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VESK_IMAGE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  Outcome run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    execv(p[0], p.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.peakkib = usage.ru_maxrss;
  return run;
}

int exitof(int code) { return code & 0xFF; }

class VeskImage : public FileFolderTest {
 protected:
  std::filesystem::path put(const std::string& name, const QByteArray& bytes) {
    Put(name, bytes.toStdString());
    return P(name);
  }
  // Runs the program on bytes declared as type; the copy's path in copy.
  Outcome check(const QByteArray& bytes, const std::string& type, const std::string& box, std::filesystem::path& copy) {
    const std::filesystem::path input = put("000000001." + type, bytes);
    copy = folder() / ("copy-" + std::to_string(++fcount));
    Outcome r = runimage({"-t", type, "-f", input.string(), "-o", copy.string(), "-s", box});
    // The original stays as it was, byte for byte.
    EXPECT_EQ(readfile(input), bytes);
    return r;
  }
  // The file's bytes, taken by name in the test's folder.
  QByteArray readfile(const std::filesystem::path& path) const {
    return QByteArray::fromStdString(Get(path.filename().string()));
  }
  std::filesystem::path folder() const { return dir_; }
  int fcount = 0;
};

TEST_F(VeskImage, BytesOfAnyOtherTypeUnderAJpegOrPngNameAreRefusedUnread) {
  const QImage small = vesktestimage::drawing(16, 16);
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const std::vector<Case> cases = {
      {"GIF", vesktestimage::gif()},
      {"WebP", vesktestimage::webp()},
      {"BMP", vesktestimage::encoded(small, "bmp")},
      {"ICO", vesktestimage::encoded(small, "ico")},
      {"AVIF", vesktestimage::avif()},
      {"SVG", vesktestimage::svg()},
      {"PNG", vesktestimage::encoded(small, "png")},
      {"JPEG", vesktestimage::encoded(small, "jpeg")},
  };
  for (const Case& c : cases) {
    for (const std::string type : {"JPEG", "PNG"}) {
      if (type == c.what) continue;  // a picture of its own type is the one case that is read
      std::filesystem::path copy;
      const Outcome r = check(c.bytes, type, "400x300", copy);
      EXPECT_EQ(r.status, exitof(TOL_ERR_PICTURE_TYPE)) << c.what << " as " << type;
      EXPECT_FALSE(std::filesystem::exists(copy)) << c.what << " as " << type;
    }
  }
}

TEST_F(VeskImage, CutOrCorruptPicturesGiveNoCopyOrAFreshOne) {
  const QByteArray jpeg = vesktestimage::encoded(vesktestimage::drawing(320, 240), "jpeg");
  const QByteArray png = vesktestimage::encoded(vesktestimage::drawing(320, 240), "png");
  QByteArray flippedpng = png;
  for (qsizetype i = png.size() / 2; i < png.size() / 2 + 16; ++i) flippedpng[i] = static_cast<char>(~png[i]);
  QByteArray flippedjpeg = jpeg;
  for (qsizetype i = 20; i < 400; ++i) flippedjpeg[i] = static_cast<char>(jpeg[i] ^ 0x5A);
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"JPEG cut after its header", jpeg.left(200), "JPEG"},
      {"JPEG cut in half", jpeg.left(jpeg.size() / 2), "JPEG"},
      {"JPEG start then GIF", QByteArray("\xFF\xD8\xFF", 3) + vesktestimage::gif(), "JPEG"},
      {"JPEG with its tables scrambled", flippedjpeg, "JPEG"},
      {"PNG signature alone", png.left(8), "PNG"},
      {"PNG cut in half", png.left(png.size() / 2), "PNG"},
      {"PNG with a damaged chunk", flippedpng, "PNG"},
  };
  for (const Case& c : cases) {
    std::filesystem::path copy;
    const Outcome r = check(c.bytes, c.type, "400x300", copy);
    if (r.status == 0) {
      // libjpeg and libpng may make a picture of what they could read: then it is a new one,
      // of the declared type, within the box, and none of the original's bytes.
      const QByteArray made = readfile(copy);
      EXPECT_NE(made, c.bytes) << c.what;
      QImageReader reader(QString::fromStdString(copy.string()), std::string(c.type) == "JPEG" ? "jpeg" : "png");
      reader.setDecideFormatFromContent(false);
      const QImage image = reader.read();
      EXPECT_FALSE(image.isNull()) << c.what;
      EXPECT_LE(image.width(), 400) << c.what;
    } else {
      EXPECT_TRUE(r.status == exitof(TOL_ERR_PICTURE_DECODE) || r.status == exitof(TOL_ERR_PICTURE_TYPE))
          << c.what << ": " << r.status;
      // Refused from its headers, there is no copy; by the decoder, it is left empty.
      EXPECT_TRUE(readfile(copy).isEmpty()) << c.what;
    }
  }
  // Nothing at all to read is refused, not waited on.
  std::filesystem::path copy;
  EXPECT_EQ(check(QByteArray(), "PNG", "400x300", copy).status, exitof(TOL_ERR_EMPTY_INPUT));
}

TEST_F(VeskImage, AHugePictureOfFewBytesIsRefusedBeforeAnyPixelIsDecoded) {
  // 20000 × 20000: 48 KB on the disk, 1.6 GB once decoded.
  const QByteArray bomb = vesktestimage::blankpng(20000, 20000);
  ASSERT_LT(bomb.size(), 100 * 1024);
  std::filesystem::path copy;
  const Outcome r = check(bomb, "PNG", "800x600", copy);
  EXPECT_EQ(r.status, exitof(TOL_ERR_PICTURE_LIMIT));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_LT(r.peakkib, 200 * 1024);
  // Just within the limit it is decoded and made small.
  const Outcome within = check(vesktestimage::blankpng(8192, 4096), "PNG", "800x600", copy);
  EXPECT_EQ(within.status, 0);
  EXPECT_EQ(QImage(QString::fromStdString(copy.string()), "png").size(), QSize(800, 400));
}

// Hostile pictures (inflating metadata, thousands of scans, huge interlaced ones): each one
// refused from its headers or decoded within a quarter of a gigabyte; and pictures at the edges
// of the limits of scans and interlacing.
TEST_F(VeskImage, HostilePicturesAreRefusedFromTheirHeadersOrDecodedSmall) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* type;
    int status;
  };
  using namespace vesktestimage;
  const std::vector<Case> cases = {
      {"a 704 KB PNG with 100 zTXt chunks of 7 MiB",
       withchunk(encoded(drawing(640, 480), "png"), "zTXt", ztxt(qsizetype{7} << 20), 100), "PNG", 0},
      {"a 616 KB progressive JPEG of 8192 x 8192 and 5,000 scans", progressivejpeg(8192, 8192, 5000), "JPEG",
       exitof(TOL_ERR_PICTURE_LIMIT)},
      {"a 254 KB interlaced PNG of 8192 x 8192", blankpng(8192, 8192, 8, true), "PNG", exitof(TOL_ERR_PICTURE_LIMIT)},
      {"a progressive JPEG of 100 scans", progressivejpeg(640, 480, 100), "JPEG", 0},
      {"a progressive JPEG of 101 scans", progressivejpeg(640, 480, 101), "JPEG", exitof(TOL_ERR_PICTURE_LIMIT)},
      {"a progressive JPEG of 8192 x 8192 and 100 scans", progressivejpeg(8192, 8192, 100), "JPEG", 0},
      {"an interlaced PNG of 4096 x 4096", blankpng(4096, 4096, 8, true), "PNG", 0},
      {"an interlaced PNG of 4097 x 4096", blankpng(4097, 4096, 8, true), "PNG", exitof(TOL_ERR_PICTURE_LIMIT)},
      {"a JPEG with a marker of arithmetic coding",
       encoded(drawing(64, 64), "jpeg").insert(2, QByteArray("\xFF\xCC\x00\x04\x00\x10", 6)), "JPEG",
       exitof(TOL_ERR_PICTURE_DECODE)},
  };
  for (const Case& c : cases) {
    std::filesystem::path copy;
    const Outcome r = check(c.bytes, c.type, "400x300", copy);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_LT(r.peakkib, 256 * 1024) << c.what;
    EXPECT_EQ(std::filesystem::exists(copy), c.status == 0) << c.what;
  }
}

TEST_F(VeskImage, APictureIsScaledDownToTheBoxAndNeverUp) {
  struct Case {
    QSize size;
    const char* type;
    const char* box;
    QSize made;
  };
  const std::vector<Case> cases = {
      {{2000, 1500}, "JPEG", "800x600", {800, 600}},
      {{3000, 1000}, "JPEG", "800x600", {800, 266}},
      {{1000, 3000}, "PNG", "800x600", {200, 600}},
      {{640, 480}, "PNG", "800x600", {640, 480}},
      {{10, 10}, "JPEG", "400x300", {10, 10}},
      {{4000, 1}, "PNG", "400x300", {400, 1}},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = vesktestimage::encoded(vesktestimage::drawing(c.size.width(), c.size.height()),
                                                    std::string(c.type) == "JPEG" ? "jpeg" : "png");
    std::filesystem::path copy;
    ASSERT_EQ(check(bytes, c.type, c.box, copy).status, 0) << c.size.width() << "x" << c.size.height();
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray made = readfile(copy);
    EXPECT_TRUE(made.startsWith(std::string(c.type) == "JPEG" ? QByteArray("\xFF\xD8\xFF", 3) : QByteArray("\x89PNG", 4)));
    QImage image;
    ASSERT_TRUE(image.loadFromData(made));
    EXPECT_EQ(image.size(), c.made) << c.size.width() << "x" << c.size.height();
  }
}

TEST_F(VeskImage, TheOrientationIsAppliedAndNoMetadataIsKept) {
  // 64 × 32, red on the left, blue on the right, in Adobe RGB with its profile, an EXIF block
  // that asks for a quarter turn clockwise and says where it was taken, and a comment.
  QImage source(64, 32, QImage::Format_RGB32);
  source.fill(Qt::blue);
  QPainter(&source).fillRect(0, 0, 32, 32, Qt::red);
  source.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
  source.setText("Description", "Dossier de Mme Lefevre");
  QByteArray jpeg = vesktestimage::encoded(source, "jpeg");
  ASSERT_TRUE(jpeg.contains("ICC_PROFILE"));
  jpeg = vesktestimage::withexif(jpeg, 6, "Cabinet rue des Lilas");

  std::filesystem::path copy;
  ASSERT_EQ(check(jpeg, "JPEG", "400x300", copy).status, 0);
  const QByteArray made = readfile(copy);
  for (const char* kept : {"Exif", "ICC_PROFILE", "Lilas", "Lefevre"}) EXPECT_FALSE(made.contains(kept)) << kept;
  QImage image;
  ASSERT_TRUE(image.loadFromData(made, "jpeg"));
  ASSERT_EQ(image.size(), QSize(32, 64));
  EXPECT_FALSE(image.colorSpace().isValid());
  // Turned: the left half is now the top.
  const QColor top = image.pixelColor(16, 8), bottom = image.pixelColor(16, 56);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.blue(), 80);
  EXPECT_GT(bottom.blue(), 200);
  EXPECT_LT(bottom.red(), 80);

  // A PNG's text chunks stay behind too; its transparency is kept.
  QImage png(20, 20, QImage::Format_ARGB32);
  png.fill(Qt::transparent);
  png.setText("Comment", "Dossier 4711");
  ASSERT_EQ(check(vesktestimage::encoded(png, "png"), "PNG", "400x300", copy).status, 0);
  const QByteArray madepng = readfile(copy);
  EXPECT_FALSE(madepng.contains("4711"));
  EXPECT_FALSE(madepng.contains("tEXt"));
  QImage back;
  ASSERT_TRUE(back.loadFromData(madepng, "png"));
  EXPECT_EQ(back.pixelColor(3, 3).alpha(), 0);
}

// The box fits the picture as shown: a quarter turn (orientations 5 to 8) swaps its sides before
// it is scaled down.
TEST_F(VeskImage, EachOrientationScalesThePictureAsShown) {
  const QByteArray plain = vesktestimage::encoded(vesktestimage::drawing(400, 200), "jpeg");
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    std::filesystem::path copy;
    ASSERT_EQ(check(vesktestimage::withexif(plain, orientation, ""), "JPEG", "100x100", copy).status, 0)
        << orientation;
    QImage image;
    ASSERT_TRUE(image.loadFromData(readfile(copy), "jpeg")) << orientation;
    EXPECT_EQ(image.size(), orientation >= 5 ? QSize(50, 100) : QSize(100, 50)) << orientation;
  }
}

TEST_F(VeskImage, AnExistingCopyOrAWrongCallIsRefused) {
  const QByteArray png = vesktestimage::encoded(vesktestimage::drawing(8, 8), "png");
  const std::filesystem::path input = put("000000001.PNG", png);
  // The copy is always a new file: an existing file, or a link, is never written through.
  const std::filesystem::path there = put("there", "kept");
  const std::filesystem::path link = folder() / "link";
  std::filesystem::create_symlink(folder() / "elsewhere", link);
  for (const auto& out : {there, link}) {
    EXPECT_NE(runimage({"-t", "PNG", "-f", input.string(), "-o", out.string(), "-s", "10x10"}).status, 0);
  }
  EXPECT_EQ(readfile(there), QByteArray("kept"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "elsewhere"));

  const std::string out = (folder() / "out").string();
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"-t", "GIF", "-f", input.string(), "-o", out, "-s", "10x10"},
      {"-t", "PNG", "-f", input.string(), "-o", out},
      {"-t", "PNG", "-f", input.string(), "-o", out, "-s", "0x10"},
      {"-t", "PNG", "-f", input.string(), "-o", out, "-s", "10x10x"},
      {"-t", "PNG", "-f", input.string(), "-o", out, "-s", "99999x10"},
      {"-t", "PNG", "-f", input.string(), "-o", out, "-s", "10x10", "extra"},
      {"-t", "PNG", "-f", folder().string(), "-o", out, "-s", "10x10"},
      {"-t", "PNG", "-f", (folder() / "absent").string(), "-o", out, "-s", "10x10"},
  };
  for (const auto& args : wrong) {
    EXPECT_NE(runimage(args).status, 0) << testing::PrintToString(args);
    EXPECT_FALSE(std::filesystem::exists(out)) << testing::PrintToString(args);
  }
}

}  // namespace
