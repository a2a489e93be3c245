// The history view's pictures: the engine is handed only what the picture program made; a
// picture of another type, cut, or too large is not drawn, and its file stays as it came.
#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "FdList.h"
#include "StoreText.h"
#include "UiTestSupport.h"
#include "VeskImageFixtures.h"

namespace {

// Makes the asynchronous call synchronous by running the event loop until the callback comes. On a
// timeout the result is an invalid QVariant, which reads as 0 or false.
QVariant runjs(HistoryView* view, const QString& code) {
  QVariant result;
  bool done = false;
  // The application's own world: it runs whatever the page may run.
  view->page()->runJavaScript(code, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  (void)QTest::qWaitFor([&] { return done; }, kWaitLimitMs);
  return result;
}

// A file that cannot be opened gives an empty string, so a lost file shows up as a difference from
// its original bytes.
std::string readfile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The resident size of this process and every process it started (the engine's), in KiB.
long residentkib() {
  // The whole process table is read before any sum is made, because a child may be listed before
  // its parent.
  std::map<int, int> parents;
  std::map<int, long> sizes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    // A process that ends between the listing and the reading keeps these zeros and adds nothing
    // to the total.
    int ppid = 0;
    long rss = 0;
    while (std::getline(status, line)) {
      // The text after the 5 characters of the label starts with blanks, which stoi skips; VmRSS
      // below is cut after 6 in the same way.
      if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    }
    parents[std::stoi(name)] = ppid;
    sizes[std::stoi(name)] = rss;
  }
  long total = 0;
  for (const auto& [pid, rss] : sizes) {
    // Climbs from each process towards the root and counts it when this process is met. If the
    // test is 10, its child 20 and the child's child 30, then 30 goes to 20, then 10, and counts;
    // 10 counts itself at once. An unknown parent gives 0 and ends the climb. Pages shared between
    // processes are counted once for each.
    for (int p = pid; p > 1; p = parents.count(p) ? parents[p] : 0) {
      if (p == getpid()) {
        total += rss;
        break;
      }
    }
  }
  return total;
}

// One attachment of the test: type is what the message and the file name claim, and bytes may well
// be of another format.
struct Picture {
  const char* what;
  QByteArray bytes;
  const char* type;
  QSize shown;  // empty: not drawn
};

TEST(Pictures, TheEngineGetsOnlyTheProgramsCopiesAndHostileOnesAreNotDrawn) {
  TempDir dir;
  // A picture program that waits for the test's word: the view must answer meanwhile.
  const std::filesystem::path gate = dir.path() / "gate";
  const std::filesystem::path gated = dir.path() / "gated-veskimage";
  // The script waits for the gate file, then exec puts the real picture program in its place with
  // the same arguments, so that the runner sees that program's own output and exit status.
  std::ofstream(gated) << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.05; done\nexec '"
                       << VESK_IMAGE_PROGRAM << "' \"$@\"\n";
  // Without the execute permission the script could not be started, and no picture would be
  // checked at all.
  std::filesystem::permissions(gated, std::filesystem::perms::owner_all);

  const QImage photo = vesktestimage::drawing(1600, 1200);
  // 64 wide and 32 high before the turn; the table expects 32 × 64, so the turn must be applied to
  // the pixels handed over.
  QImage turned(64, 32, QImage::Format_RGB32);
  turned.fill(Qt::red);
  const std::vector<Picture> pictures = {
      {"a photograph", vesktestimage::encoded(photo, "jpeg"), "JPEG", {400, 300}},
      {"a small PNG", vesktestimage::encoded(vesktestimage::drawing(40, 30), "png"), "PNG", {40, 30}},
      {"a JPEG to turn, with EXIF", vesktestimage::withexif(vesktestimage::encoded(turned, "jpeg"), 6, "Lilas"),
       "JPEG", {32, 64}},
      {"GIF as JPEG", vesktestimage::gif(), "JPEG", {}},
      {"WebP as JPEG", vesktestimage::webp(), "JPEG", {}},
      {"BMP as PNG", vesktestimage::encoded(photo, "bmp"), "PNG", {}},
      {"ICO as PNG", vesktestimage::encoded(vesktestimage::drawing(32, 32), "ico"), "PNG", {}},
      {"AVIF as JPEG", vesktestimage::avif(), "JPEG", {}},
      {"SVG as PNG", vesktestimage::svg(), "PNG", {}},
      {"a PNG cut after its signature", vesktestimage::encoded(photo, "png").left(8), "PNG", {}},
      {"a 20000 x 20000 PNG", vesktestimage::blankpng(20000, 20000), "PNG", {}},
  };

  TestWindow w;
  w.setpicturechecker(std::make_shared<VeskPictureChecker>(std::make_shared<VeskPosixProcessRunner>(), gated.string()));
  HistoryView* view = w.historyview();
  std::vector<std::pair<QString, QString>> log;
  // Keeps the requests in order, with one outcome each: "checking" first, then "copy " and a path,
  // or "not shown".
  view->onrequest = [&](const QString& url, const QString& outcome) { log.emplace_back(url, outcome); };

  w.fconversationfolder = dir.path() / "Conversations";
  const std::filesystem::path folder = w.fconversationfolder / "claire.bernard";
  std::filesystem::create_directories(folder);
  w.flastconversationname = "claire.bernard";
  std::map<std::string, std::string> originals;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Starting at 100 keeps three digits for each picture, so the names run from 000000100 upwards
    // and all begin with the six zeros checked in the log below.
    const std::string id = std::to_string(100 + i);
    const std::string file = "000000" + id + "." + pictures[i].type;
    std::ofstream(folder / file, std::ios::binary).write(pictures[i].bytes.constData(), pictures[i].bytes.size());
    // Kept to show later that no original reached the engine and that no file was changed.
    originals[file] = pictures[i].bytes.toStdString();
    w.fhistory.push_back("<ID>" + id + "</ID><SR>0</SR><F>claire.bernard</F><DA>" +
                         vesktext::base64encode(pictures[i].what) + "</DA><AT>2024-03-14 10:12:00</AT><PJ><UF>" + file +
                         "</UF><F>" + vesktext::base64encode("photo." + std::string(pictures[i].type)) + "</F><T>" +
                         pictures[i].type + "</T></PJ>");
  }
  w.displayhistoryfrommem();

  // The checks wait; the window goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log.empty(); }, kWaitLimitMs));
  // A zero timer fires only if the event loop turns, which proves that the waiting checks do not
  // block the window.
  bool answered = false;
  QTimer::singleShot(0, [&] { answered = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWaitLimitMs));
  // While the gate is shut no check can have finished, so any other outcome would mean a picture
  // was served or refused without it.
  for (const auto& [url, outcome] : log) EXPECT_EQ(outcome, "checking") << url.toStdString();
  // Creating the file is what releases the waiting scripts.
  std::ofstream(gate) << "";

  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  // complete is also true for an image that failed to load, so the wait ends for the refused
  // pictures as well.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runjs(view, "Array.from(document.images).every(function (i) { return i.complete; })").toBool(); },
      kWaitLimitMs));
  // The photograph is made for the screen's real pixels: at a ratio of 1.5 the copy is 600 × 450.
  // The limit of 4 matches the original, 4 × 400 = 1600.
  const double ratio = std::clamp(view->devicePixelRatioF(), 1.0, 4.0);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const QVariantList size =
        runjs(view, QString("var i = document.images[%1]; [i.naturalWidth, i.naturalHeight]").arg(i)).toList();
    ASSERT_EQ(size.size(), 2);
    // The {} of the table is an invalid QSize; a picture that was not drawn reports 0 × 0 in the
    // page.
    QSize expected = pictures[i].shown.isValid() ? pictures[i].shown : QSize(0, 0);
    // Only the photograph has pixels to spare for a higher ratio; the small pictures keep their
    // own size.
    if (i == 0) expected = QSize(static_cast<int>(std::ceil(400 * ratio)), static_cast<int>(std::ceil(300 * ratio)));
    EXPECT_EQ(QSize(size[0].toInt(), size[1].toInt()), expected) << pictures[i].what;
  }

  // Every picture the engine asked for went to the check; what it was handed is a copy in the
  // picture program's folder, never a file of the conversation.
  int copies = 0, refused = 0;
  for (const auto& [url, outcome] : log) {
    if (outcome == "checking") {
      EXPECT_TRUE(url.startsWith("vesk-page:/image/000000")) << url.toStdString();
    } else if (outcome.startsWith("copy ")) {
      ++copies;
      // Drops the 5 characters of "copy " to leave the path.
      const std::filesystem::path copy = outcome.mid(5).toStdString();
      EXPECT_EQ(copy.parent_path().filename().string().rfind("vesk-images-", 0), 0u) << copy;
      const std::string bytes = readfile(copy);
      // Compared with all the originals and not just its own, so that a copy of the wrong file is
      // noticed too.
      for (const auto& [file, original] : originals) EXPECT_NE(bytes, original) << file;
    } else {
      EXPECT_EQ(outcome, "not shown") << url.toStdString();
      ++refused;
    }
  }
  // The photograph, the small PNG and the turned JPEG; the other 8 of the 11 are refused.
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(refused, static_cast<int>(pictures.size()) - 3);
  // The files stay as they came.
  for (const auto& [file, original] : originals) EXPECT_EQ(readfile(folder / file), original) << file;
  // A 20000 × 20000 picture at 4 bytes a pixel takes 1562500 KiB, and the limit is 1572864. Were
  // it held decoded, the rest of the processes would push the sum over.
  EXPECT_LT(residentkib(), 1536L * 1024);

  // The same page again runs nothing again.
  const int runs = w.picturechecker()->runs();
  // One run for each picture, the refused ones included.
  EXPECT_EQ(runs, static_cast<int>(pictures.size()));
  // An empty page in between, so that the next display really loads the pictures anew.
  w.loadhistoryhtml("<html><body></body></html>", folder);
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  w.displayhistoryfrommem();
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runjs(view, "Array.from(document.images).every(function (i) { return i.complete; })").toBool(); },
      kWaitLimitMs));
  EXPECT_EQ(runjs(view, "document.images[1].naturalWidth").toInt(), 40);
  // Refusals have to be remembered as well as copies; otherwise the 8 refused pictures would be
  // checked again and the count would rise.
  EXPECT_EQ(w.picturechecker()->runs(), runs);
}

TEST(Pictures, OnlyThePicturesOfThePagesFolderAreServed) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "claire.bernard";
  const std::filesystem::path other = dir.path() / "autre";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(other);
  const QByteArray png = vesktestimage::encoded(vesktestimage::drawing(20, 20), "png");
  // The three files hold the same valid PNG, so a refusal can only come from the folder or the
  // name. photo.png lies in the right folder and is still refused for its name.
  for (const auto& place : {folder / "000000001.PNG", other / "000000002.PNG", folder / "photo.png"}) {
    std::ofstream(place, std::ios::binary).write(png.constData(), png.size());
  }
  TestWindow w;
  HistoryView* view = w.historyview();
  std::vector<std::pair<QString, QString>> log;
  view->onrequest = [&](const QString& url, const QString& outcome) { log.emplace_back(url, outcome); };
  auto file = [](const std::filesystem::path& p) { return QString::fromStdString(vesktext::fileurl(p)); };
  const struct {
    QString src;
    QString outcome;  // the last the log says of it ("" when nothing)
  } cases[] = {
      {"vesk-page:/image/000000001.PNG", "copy"},
      {file(folder / "000000001.PNG"), ""},  // never asked for: the page's policy refuses it
      {"vesk-page:/image/000000002.PNG", "not shown"},
      {"vesk-page:/image/photo.png", "not shown"},
      {"vesk-page:/image/../autre/000000002.PNG", ""},  // the engine asks for vesk-page:/autre/..., not found
      {"vesk-page:/image/%2E%2E%2Fautre%2F000000002.PNG", "not shown"},
      {"vesk-page:/image/1/000000001.PNG", "not shown"},
  };
  QString page = "<html><body>";
  for (const auto& c : cases) page += "<img src='" + c.src + "'>";
  page += "</body></html>";
  w.loadhistoryhtml(page.toStdString(), folder);
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  // Waits for the failed images too, as complete turns true for them as well.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runjs(view, "Array.from(document.images).every(function (i) { return i.complete; })").toBool(); },
      kWaitLimitMs));
  // One width for each case, in the order of the table: only the first picture is drawn.
  EXPECT_EQ(runjs(view, "Array.from(document.images).map(function (i) { return i.naturalWidth; }).join(' ')").toString(),
            "20 0 0 0 0 0 0");
  for (const auto& c : cases) {
    QString last;
    for (const auto& [address, outcome] : log) {
      // A served picture is logged more than once, with "checking" before its result, so the last
      // entry is the one that counts. An address the engine never asked for leaves last empty.
      if (QUrl(address) == QUrl(c.src)) last = outcome;
    }
    // A copy is logged with its path, which changes from run to run, so only its first word is
    // compared; "not shown" contains a blank itself and is compared whole.
    EXPECT_EQ(c.outcome == "copy" ? last.section(' ', 0, 0) : last, c.outcome) << c.src.toStdString();
  }
}

// A conversation folder of a 20 × 20 PNG, and a page of it.
struct OnePicture {
  // folder is initialised from dir, then png by its default initialiser, both before the body
  // runs; the body can therefore create the folder and write the picture.
  explicit OnePicture(const std::filesystem::path& dir) : folder(dir / "claire.bernard") {
    std::filesystem::create_directories(folder);
    std::ofstream(file(), std::ios::binary).write(png.constData(), png.size());
  }
  std::filesystem::path file() const { return folder / "000000001.PNG"; }
  // The address comes from the window, so the page asks for the picture in the form the window
  // itself gives out.
  std::string page(Window1& w) const { return "<html><body><img src='" + w.historypictureurl(file()) + "'></body></html>"; }
  std::filesystem::path folder;
  QByteArray png = vesktestimage::encoded(vesktestimage::drawing(20, 20), "png");
};

// A picture whose check the kernel ended (the program asked for a socket behind its wall) is not
// drawn, its file stays as it came, and the window goes on.
TEST(Pictures, APictureWhoseCheckTheKernelEndedIsNotDrawn) {
  TempDir dir;
  const OnePicture one(dir.path());
  const std::filesystem::path walled = dir.path() / "walled-veskimage";
  // The script sets VESK_IMAGE_TRY for the hooks program and runs it in place of the usual picture
  // program, with the arguments passed on.
  std::ofstream(walled) << "#!/bin/sh\nVESK_IMAGE_TRY=socket exec '" << VESK_IMAGE_HOOKS << "' \"$@\"\n";
  std::filesystem::permissions(walled, std::filesystem::perms::owner_all);
  TestWindow w;
  w.setpicturechecker(std::make_shared<VeskPictureChecker>(std::make_shared<VeskPosixProcessRunner>(), walled.string()));
  HistoryView* view = w.historyview();
  std::vector<std::pair<QString, QString>> log;
  view->onrequest = [&](const QString& url, const QString& outcome) { log.emplace_back(url, outcome); };
  w.loadhistoryhtml(one.page(w), one.folder);
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  // The failed picture becomes complete with a width of 0, so this wait ends and the next line
  // tells that it was not drawn.
  ASSERT_TRUE(QTest::qWaitFor([&] { return runjs(view, "document.images[0].complete").toBool(); }, kWaitLimitMs));
  EXPECT_EQ(runjs(view, "document.images[0].naturalWidth").toInt(), 0);
  // A check that was ended is not tried again for the same display.
  EXPECT_EQ(w.picturechecker()->runs(), 1);
  ASSERT_FALSE(log.empty());
  // Only the last entry matters, since "checking" is logged before the outcome.
  EXPECT_EQ(log.back().second, "not shown");
  EXPECT_EQ(readfile(one.file()), one.png.toStdString());
}

// A program the client starts while its web view shows a page holds descriptors 0, 1 and 2 alone:
// none of the engine's sockets, shared memory or files.
TEST(Pictures, AProgramStartedBesideTheWebViewHoldsNothingOfIt) {
  TempDir dir;
  const OnePicture one(dir.path());
  TestWindow w;
  HistoryView* view = w.historyview();
  w.loadhistoryhtml(one.page(w), one.folder);
  ASSERT_TRUE(waitloaded(view, view->pageurl()));
  // Waits for the width and not for complete: the picture must really be drawn, so that the engine
  // is at work when the program is started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return runjs(view, "document.images[0].naturalWidth").toInt() == 20; },
                              kWaitLimitMs));
  // The client itself holds the engine's sockets.
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be gone by the time its link is read; the error is then taken here, the
    // path comes back empty and counts as no socket.
    std::error_code ec;
    sockets += std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0;
  }
  // Without a socket in the client there would be nothing to inherit, and the check below would
  // pass without proving anything.
  EXPECT_GT(sockets, 0);

  const VeskProcessResult r = VeskPosixProcessRunner().run(VESK_FDLIST, {}, {}, std::chrono::seconds(20));
  ASSERT_TRUE(r.succeeded());
  const auto given = fdlistread(r.out);
  EXPECT_EQ(given.size(), 3u) << r.out;
  // Together with the size of 3, finding these three numbers leaves no room for any other
  // descriptor.
  for (const int fd : {0, 1, 2}) EXPECT_EQ(given.count(fd), 1u) << r.out;
}

}  // namespace
