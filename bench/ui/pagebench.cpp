// The management page's load with the page's scripts on, as its window has it: a page of the
// size and kind of a directory's management page (a script of some 400 KB that builds, sorts and
// draws a list of 5,000 contacts). Run once with the JIT and once with V8's jitless mode (the
// engine's flags come from QTWEBENGINE_CHROMIUM_FLAGS); prints "management_page_load_jit N ms"
// or "management_page_load_jitless N ms", the median of PAGE_RUNS loads (7 by default).
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TypAnnuaire.h"
#include "UiTestEnv.h"
#include "VeskWebPage.h"

namespace {

QString page() {
  // Code to compile (many small functions, as a bundled framework has), then the work.
  QString code;
  for (int i = 0; i < 2000; ++i) {
    code += QStringLiteral("function f%1(a){var s=0;for(var k=0;k<a.length;k++){s+=a.charCodeAt(k)*%1%97;}"
                           "return s.toString(16)+'-'+a.split('').reverse().join('');}\n")
                .arg(i);
  }
  return QStringLiteral(R"PAGE(<html><head><title>Chargement</title><script>%1
function run() {
  var people = [];
  for (var i = 0; i < 5000; i++) {
    people.push({nom: "Nom" + ((i * 7919) % 5000), prenom: "Prenom" + i, service: "Service " + (i % 40),
                 cle: f0("p" + i) + f1999("q" + i)});
  }
  people = JSON.parse(JSON.stringify(people));
  people.sort(function (a, b) { return a.nom < b.nom ? -1 : a.nom > b.nom ? 1 : 0; });
  var found = people.filter(function (p) { return p.service.indexOf("1") >= 0; });
  var table = document.createElement("table");
  found.forEach(function (p, n) {
    var row = table.insertRow();
    row.insertCell().textContent = p.nom;
    row.insertCell().textContent = p.prenom;
    row.insertCell().textContent = window["f" + (n % 2000)](p.service);
  });
  document.body.appendChild(table);
  document.title = "Contacts " + found.length + (typeof WebAssembly === "object" ? " jit" : " jitless");
}
</script></head><body onload="run()"></body></html>)PAGE")
      .arg(code);
}

}  // namespace

int main(int argc, char** argv) {
  UiTestEnv env;
  if (!env.ok()) {
    std::fprintf(stderr, "vesk_pagebench: %s\n", env.error().c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const char* runsvalue = std::getenv("PAGE_RUNS");
  const int runs = std::max(1, runsvalue ? std::atoi(runsvalue) : 7);
  const QString html = page();
  std::vector<double> times;
  QString mode;
  {
    auto* profile = new QWebEngineProfile;
    auto* view = new QWebEngineView;
    auto* annuaire = new TypAnnuairePage(profile, view);
    view->setPage(annuaire);
    view->resize(944, 788);
    view->show();
    // The first load starts the renderer; it is not counted.
    for (int i = 0; i <= runs; ++i) {
      bool done = false;
      auto connection = QObject::connect(view, &QWebEngineView::titleChanged, [&](const QString& title) {
        if (!title.startsWith(QLatin1String("Contacts "))) return;
        mode = title.section(QLatin1Char(' '), -1);
        done = true;
      });
      QElapsedTimer timer;
      timer.start();
      view->setHtml(html, QUrl(QStringLiteral("https://annuaire.vesk.invalid/")));
      while (!done && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QObject::disconnect(connection);
      if (!done) {
        std::fprintf(stderr, "vesk_pagebench: the page did not run\n");
        return 1;
      }
      if (i > 0) times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    delete view;
    veskreleaseprofile(profile);
  }
  veskendwebpages();
  std::sort(times.begin(), times.end());
  // V8 without its JIT has no WebAssembly: the page tells which engine ran it.
  std::printf("management_page_load_%s %.1f ms\n", qPrintable(mode), times[times.size() / 2]);
  return 0;
}
