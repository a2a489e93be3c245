// veskimage: decodes one picture of its declared type (JPEG or PNG) with Qt's readers, kept first
// to what its pixels need, within limits of pixels, memory and time and behind a seccomp filter,
// and writes a fresh copy of it: oriented, in sRGB, without any metadata, scaled down (never up)
// to fit a box. The client shows only what this program wrote; a picture it refuses is not shown.
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef VESK_IMAGE_TEST_HOOKS
#include <linux/futex.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <csignal>
#include <string_view>
#include <thread>
#endif

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QThreadPool>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <semaphore>
#include <string>

#include "TolStatus.h"
#include "VeskImageSegments.h"

namespace {

// What one run may take, whatever the picture holds.
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;  // bytes of address space
constexpr rlim_t kCpuSeconds = 10;
constexpr rlim_t kWrittenBytes = rlim_t{64} << 20;
constexpr off_t kMaxFileBytes = off_t{64} << 20;
// The largest picture Qt may make at once (its reader refuses more).
constexpr int kAllocationLimitMB = 256;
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
int readfile(const char* path, std::string& bytes) {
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
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (done != bytes.size()) status = TOL_ERR_SHORT_READ;
  }
  close(fd);
  return status;
}

// bytes written whole to fd.
bool writeall(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// From here on the process may only compute, take and give back memory, read the clocks, write
// to its standard output and error and to the copy (already open), close, and end: anything
// else (a file opened, a socket, a process, a thread, an exec, a signal sent, ptrace) ends it
// at once (SIGSYS). No descriptor may be made and no process counted against the user
// (RLIMIT_NOFILE and RLIMIT_NPROC of 0). Installed for every thread of the process.
bool wallin(int copyfd) {
  if (!limit(RLIMIT_NOFILE, 0, 0) || !limit(RLIMIT_NPROC, 0, 0)) return false;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return false;
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(conditions.size()),
                                      conditions.begin()) == 0;
  };
  // Memory, never executable.
  for (const int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise)}) allow(call);
  allow(SCMP_SYS(mmap), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
  allow(SCMP_SYS(mprotect), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
  // Waits between the two threads (a futex, after some turns given up), the clocks where the
  // system's shared page does not serve them.
  for (const int call : {SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday)}) {
    allow(call);
  }
  for (const int fd : {1, 2, copyfd}) allow(SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))});
  for (const int call : {SCMP_SYS(close), SCMP_SYS(exit_group)}) allow(call);
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

// The size that fits width × height inside the box, keeping its proportions, never larger.
QSize fitted(QSize size, int boxwidth, int boxheight) {
  if (size.width() <= boxwidth && size.height() <= boxheight) return size;
  QSize out = size.scaled(boxwidth, boxheight, Qt::KeepAspectRatio);
  return out.expandedTo(QSize(1, 1));
}

// The picture read by Qt as its headers were read (its type, size and quarter turn), decoded to
// the size shown, turned, in sRGB, and encoded again by writer from its pixels alone.
int decode(QImageReader& reader, const veskimage::Header& header, QSize shown, bool jpeg, QImageWriter& writer) {
  if (!reader.canRead()) return TOL_ERR_PICTURE_TYPE;
  if (reader.size() != QSize(static_cast<int>(header.width), static_cast<int>(header.height)) ||
      static_cast<bool>(reader.transformation() & QImageIOHandler::TransformationRotate90) != header.quarterturn()) {
    return TOL_ERR_PICTURE_DECODE;
  }
  QImage image = reader.read();
  if (image.isNull()) return TOL_ERR_PICTURE_DECODE;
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
  if (fresh.isNull() || !writer.write(fresh)) return TOL_ERR_PICTURE_DECODE;
  return TOL_OK;
}

#ifdef VESK_IMAGE_TEST_HOOKS
// In the tests' variant alone: what VESK_IMAGE_TRY names is tried behind the wall, which must end
// the process (status 99 if it does not); "wait" says "walled" on the standard output and waits
// to be ended.
void trywall() {
  const char* what = std::getenv("VESK_IMAGE_TRY");
  if (what == nullptr) return;
  const std::string_view tried(what);
  if (tried == "socket") {
    socket(AF_INET, SOCK_STREAM, 0);
  } else if (tried == "open") {
    open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  } else if (tried == "exec") {
    char* args[] = {const_cast<char*>("/bin/true"), nullptr};
    execve(args[0], args, environ);
  } else if (tried == "fork") {
    fork();
  } else if (tried == "thread") {
    std::thread([] {}).join();
  } else if (tried == "clone3") {
    syscall(SYS_clone3, nullptr, 0);
  } else if (tried == "ptrace") {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  } else if (tried == "setsid") {
    setsid();
  } else if (tried == "kill") {
    kill(0, SIGCONT);
  } else if (tried == "wait") {
    writeall(1, "walled\n", 7);
    static int word = 0;
    for (;;) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  } else {
    return;
  }
  _exit(99);
}
#endif

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int usage() {
  std::fprintf(stderr, "usage: %s -t JPEG|PNG -f picture -o copy -s WIDTHxHEIGHT\n", "veskimage");
  return TOL_ERR_INPUT_ABSENT;
}

}  // namespace

int main(int argc, char** argv) {
  if (!limitprocess()) return TOL_ERR_NO_MEMORY;
  // Every thread's allocations from the one heap, which the C library never asks the system
  // about when it gives memory back.
  mallopt(M_ARENA_MAX, 1);
  // Qt 6.6 on: no pool of threads of its own for the image functions (see below).
  setenv("QT_NO_GUI_THREADPOOL", "1", 1);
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

  std::string original;
  if (const int status = readfile(input, original); status != TOL_OK) return status;
  // The declared type or nothing (no reader is ever chosen from the content), read from its
  // headers and kept to what its pixels need before any decoder sees it.
  std::string kept;
  veskimage::Header header;
  if (const int status = jpeg ? veskimage::keepjpeg(original, kept, header) : veskimage::keeppng(original, kept, header);
      status != TOL_OK) {
    return status;
  }
  std::string().swap(original);

  // The size and orientation are the headers' as read above: the box applies to the picture as
  // shown, and the reader scales it before turning it.
  const QSize size(static_cast<int>(header.width), static_cast<int>(header.height));
  const bool turned = header.quarterturn();
  const QSize target = fitted(size, turned ? boxheight : boxwidth, turned ? boxwidth : boxheight);
  const QSize shown = turned ? target.transposed() : target;

  // The declared type's reader, its plugin loaded and its handler made over a device that holds
  // nothing yet: the picture's bytes are given to it behind the wall, where Qt, libjpeg and
  // libpng read them first.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader::setAllocationLimit(kAllocationLimitMB);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);
  // A JPEG is then decoded at a fraction of its size where it can be.
  if (target != size) reader.setScaledSize(target);
  if (!reader.supportsOption(QImageIOHandler::Size)) return TOL_ERR_PICTURE_TYPE;

  // The copy, made new (never an existing file or link), 0600, and its writer, both ready before
  // the first pixel is decoded.
  const int copyfd = open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copyfd < 0) return TOL_ERR_OPEN_FAILED;
  QByteArray encoded;
  QBuffer out(&encoded);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, format);
  if (jpeg) writer.setQuality(kJpegQuality);
  if (!writer.canWrite()) {
    unlink(output);
    return TOL_ERR_PICTURE_DECODE;
  }

  // Qt's image functions share their work with a pool of threads, but not when they run in one
  // of its own (Qt 6.4: the global pool; Qt 6.6 on have a pool of their own, which
  // QT_NO_GUI_THREADPOOL turns off): the decoding runs in the global pool's one thread, made
  // before the wall, so that no thread is made behind it. A refusal behind the wall leaves the
  // copy empty; its caller removes it.
  int status = TOL_ERR_PICTURE_DECODE;
  std::binary_semaphore walling(0), done(0);
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(1);
  pool->start([&] {
    // The wall holds this thread and the main one, which must first be done starting this one.
    walling.acquire();
    if (!wallin(copyfd)) {
      status = TOL_ERR_NO_MEMORY;
      done.release();
      return;
    }
#ifdef VESK_IMAGE_TEST_HOOKS
    trywall();
#endif
    bytes = QByteArray::fromRawData(kept.data(), static_cast<qsizetype>(kept.size()));
    status = decode(reader, header, shown, jpeg, writer);
    if (status == TOL_OK && !writeall(copyfd, encoded.constData(), static_cast<size_t>(encoded.size()))) {
      status = TOL_ERR_SHORT_WRITE;
    }
    if (close(copyfd) != 0 && status == TOL_OK) status = TOL_ERR_SHORT_WRITE;
    done.release();
  });
  // Waited for as a word of memory: the pool's thread is not ended, which it would do through
  // calls the wall does not allow; the process's end takes it.
  walling.release();
  done.acquire();
  if (status == TOL_OK) {
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%dx%d\n", shown.width(), shown.height());
    if (!writeall(1, line, static_cast<size_t>(length))) status = TOL_ERR_SHORT_WRITE;
  }
  // Nothing of the process is left to undo: it ends here, behind the wall.
  _exit(status & 0xFF);
}
