// The client's figures: program start to the main window shown (100 conversations, the open one
// holding 1,000 records), the history page of 10,000 records generated and shown, and the
// memory after start. Runs on a private display; prints one "name value unit" line per figure.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <QWebEnginePage>
#include <QWebEngineScript>

#include "HistoryView.h"
#include "StoreText.h"
#include "UiTestEnv.h"
#include "VeskImageFixtures.h"
#include "VeskApp.h"
#include "Window1.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

double msince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class BenchKeyChain : public VeskKeyChain {
 public:
  bool findpassword(const std::string&, std::string& password) override {
    password = "demo_password";
    return true;
  }
  bool storepassword(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return true;
  }
  bool removepassword(const std::string&) override { return true; }
};

class BenchWindow : public Window1 {
 public:
  std::filesystem::path documents;
  Clock::time_point generated{};
  int pages = 0;  // different pages handed to the view
  std::string lastpage;
  BenchWindow() { fkeychain = std::make_unique<BenchKeyChain>(); }
  std::filesystem::path documentsfolder() override { return documents; }
  void loadhistoryhtml(const std::string& html, const std::filesystem::path& base) override {
    generated = Clock::now();
    if (html != lastpage) ++pages;
    lastpage = html;
    Window1::loadhistoryhtml(html, base);
  }
};

void writetext(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A conversation folder of count records, every third one sent by the user, half of those
// delivered.
void makeconversation(const std::filesystem::path& folder, const std::string& name, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 1; i <= count; ++i) {
    const bool sent = i % 3 == 0;
    const std::string text = "Message " + std::to_string(i) +
                             " : r\xC3\xA9sultats de l'analyse re\xC3\xA7us, merci de rappeler le patient demain.";
    std::string record = std::string(sent && i % 2 ? "<A>1</A>" : "") + "<ID>" + std::to_string(i) + "</ID><SR>" +
                         (sent ? "1" : "0") + "</SR><F>" + (sent ? "demo" : name) + "</F><G></G><D>" +
                         (sent ? name : "demo") + "</D><DA>" + vesktext::base64encode(text) +
                         "</DA><AT>2024-03-14 10:" + std::to_string(10 + i % 50) + ":00</AT>";
    writetext(folder / Window1Store::getveskfilename(std::to_string(i)), record);
  }
}

std::filesystem::path makedocuments(const std::string& home) {
  const std::filesystem::path documents = std::filesystem::path(home) / "Documents";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::filesystem::path keys = documents / "TOLVENAR2" / "Clefs2";
  std::filesystem::create_directories(keys);
  writetext(keys / ("demo.a." + std::to_string(local.tm_year) + ".key"), "");
  const std::filesystem::path conversations = documents / "Vesk" / "Conversations";
  for (int i = 1; i <= 98; ++i) {
    const std::string name = "Correspondant " + std::to_string(i);
    makeconversation(conversations / name, name, 3);
  }
  makeconversation(conversations / "Dr Roux", "Dr Roux", 1000);
  makeconversation(conversations / "Dr Martin", "Dr Martin", 10000);
  return documents;
}

// Resident set of a process, in kilobytes.
long residentkb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The client's helper processes (the web engine's), found by parent.
long childrenkb(pid_t parent) {
  long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) {
      const pid_t child = static_cast<pid_t>(std::stol(name));
      total += residentkb(child) + childrenkb(child);
    }
  }
  return total;
}

bool waitloaded(QWebEngineView* view, int timeoutms) {
  bool done = false;
  auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { done = true; });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < timeoutms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QObject::disconnect(connection);
  return done;
}

}  // namespace

// Waits until every picture of the page shown is complete (drawn or refused); false after 60 s.
bool picturesdone(HistoryView* view) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 60000) {
    bool done = false, complete = false;
    view->page()->runJavaScript(
        "document.images.length > 0 && Array.from(document.images).every(function (i) { return i.complete; })",
        QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
          complete = v.toBool();
          done = true;
        });
    while (!done && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (complete) return true;
  }
  return false;
}

// The conversation of 20 pictures shown the first time, then again (after another page), with
// the picture checker or with the engine handed the files themselves as before it: ms each.
struct PictureFigures {
  double first = 0;
  double again = 0;
};

bool showpictures(BenchWindow& window, PictureFigures& figures) {
  window.flastconversationname = "Dr Photo";
  window.loadhistoryfromfolder("Dr Photo");
  // Another page first: the same page as the one shown is not loaded again.
  window.loadhistoryhtml("<html><body><p>avant</p></body></html>", {});
  if (!waitloaded(window.historyview(), 60000)) return false;
  Clock::time_point start = Clock::now();
  window.displayhistoryfrommem();
  if (!waitloaded(window.historyview(), 60000) || !picturesdone(window.historyview())) return false;
  figures.first = msince(start);
  window.loadhistoryhtml("<html><body><p>autre</p></body></html>", {});
  if (!waitloaded(window.historyview(), 60000)) return false;
  start = Clock::now();
  window.displayhistoryfrommem();
  if (!waitloaded(window.historyview(), 60000) || !picturesdone(window.historyview())) return false;
  figures.again = msince(start);
  return true;
}

int main(int argc, char** argv) {
  UiTestEnv env;
  if (!env.ok()) {
    std::fprintf(stderr, "vesk_uibench: %s\n", env.error().c_str());
    return 1;
  }
  const std::filesystem::path documents = makedocuments(env.home());
  // Nothing answers discovery: the connection attempt fails at once, off the main thread.
  setenv("VESK_DISCOVERY_URLS", "https://127.0.0.1:9/getvesk2.php https://127.0.0.1:9/getvesk2.php", 1);

  const Clock::time_point start = Clock::now();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  VeskApp app(argc, argv);
  app.startservices();
  BenchWindow window;
  window.documents = documents;
  {
    // The preference file names the identity and the open conversation.
    BenchWindow writer;
    writer.fveskfolder = documents / "Vesk";
    writer.fsemaphore->ftolmail = "demo";
    writer.flastconversationname = "Dr Roux";
    writer.SavePreferences();
  }
  window.show();
  // The start-up may wait on the main thread (its local event loop lets the page load).
  // A page replaced while it loads may never report; the last one handed over does.
  int finished = 0;
  QObject::connect(window.historyview(), &QWebEngineView::loadFinished, [&](bool) { finished = window.pages; });
  int status = 0;
  if (!window.Event_Open(status)) {
    std::fprintf(stderr, "vesk_uibench: the start-up failed (status %d)\n", status);
    return 1;
  }
  if (window.flastconversationname != "Dr Roux" || window.fhistory.size() != 1000) {
    std::fprintf(stderr, "vesk_uibench: the start-up did not open the conversation of 1,000 records\n");
    return 1;
  }
  QElapsedTimer firstpage;
  firstpage.start();
  while (finished < window.pages && firstpage.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  if (finished < window.pages) {
    std::fprintf(stderr, "vesk_uibench: the page of 1,000 records did not load (%d pages, %d loads)\n", window.pages, finished);
    return 1;
  }
  std::printf("start_to_window_shown %.0f ms\n", msince(start));
  std::printf("process_start_to_window_shown %.0f ms\n", msince(kStart));
  std::printf("rss_after_start %ld kB\n", residentkb(getpid()));
  std::printf("rss_web_engine_helpers %ld kB\n", childrenkb(getpid()));

  // The history page of 10,000 records, shown in place of another conversation's (the view
  // has its renderer running, as in the client after its start).
  window.flastconversationname = "Dr Martin";
  window.loadhistoryfromfolder("Dr Martin");
  if (window.fhistory.size() != 10000) {
    std::fprintf(stderr, "vesk_uibench: %zu records read\n", window.fhistory.size());
    return 1;
  }
  const Clock::time_point display = Clock::now();
  window.displayhistoryfrommem();
  const double generated = std::chrono::duration<double, std::milli>(window.generated - display).count();
  if (!waitloaded(window.historyview(), 60000)) {
    std::fprintf(stderr, "vesk_uibench: the page of 10,000 records did not load\n");
    return 1;
  }
  std::printf("history_10000_generated %.0f ms\n", generated);
  std::printf("history_10000_shown %.0f ms\n", msince(display));
  std::printf("rss_after_history_10000 %ld kB\n", residentkb(getpid()));

  // 20 pictures: through the picture program (as built), then without it (the engine reading
  // the files itself, as before), each from a fresh start of its cache.
  const std::filesystem::path photos = documents / "Vesk" / "Conversations" / "Dr Photo";
  std::filesystem::create_directories(photos);
  std::vector<std::filesystem::path> files;
  for (int i = 1; i <= 20; ++i) {
    const std::string name = Window1Store::strndigits(900000 + i, 8);
    const QByteArray bytes = vesktestimage::photograph(i);
    files.push_back(photos / (name + ".JPEG"));
    writetext(files.back(), bytes.toStdString());
    writetext(photos / (name + ".vesk"), "<ID>" + name + "</ID><SR>0</SR><F>Dr Photo</F><DA>" +
                                              vesktext::base64encode("photo " + std::to_string(i)) +
                                              "</DA><AT>2024-03-14 10:12:00</AT><PJ><UF>" + name + ".JPEG</UF><F>" +
                                              vesktext::base64encode("photo.jpg") + "</F><T>JPEG</T></PJ>");
  }
  auto checker = [] {
    return std::make_shared<VeskPictureChecker>(std::make_shared<VeskPosixProcessRunner>(), VESK_IMAGE_PROGRAM);
  };
  window.setpicturechecker(checker());
  PictureFigures checked, unchecked;
  if (!showpictures(window, checked)) {
    std::fprintf(stderr, "vesk_uibench: the conversation of 20 pictures did not show\n");
    return 1;
  }
  window.historyview()->setpicturecheck([](const std::filesystem::path& picture, int, int) {
    VeskPictureChecker::Checked same;
    same.shown = true;
    same.copy = picture;
    same.mimetype = "image/jpeg";
    return same;
  });
  if (!showpictures(window, unchecked)) {
    std::fprintf(stderr, "vesk_uibench: the conversation of 20 pictures did not show unchecked\n");
    return 1;
  }
  // The program alone, one picture after another.
  const auto alone = checker();
  const Clock::time_point each = Clock::now();
  for (const auto& file : files) {
    if (!alone->check(file, 400, 300).shown) {
      std::fprintf(stderr, "vesk_uibench: the picture program refused %s\n", file.c_str());
      return 1;
    }
  }
  std::printf("pictures_20_first_shown %.0f ms\n", checked.first);
  std::printf("pictures_20_again_shown %.0f ms\n", checked.again);
  std::printf("pictures_20_unchecked_first_shown %.0f ms\n", unchecked.first);
  std::printf("pictures_20_unchecked_again_shown %.0f ms\n", unchecked.again);
  std::printf("pictures_first_ratio %.2f x\n", checked.first / unchecked.first);
  std::printf("pictures_again_ratio %.2f x\n", checked.again / unchecked.again);
  std::printf("picture_check_each %.1f ms\n", msince(each) / static_cast<double>(files.size()));
  window.stopworkers();
  return 0;
}
