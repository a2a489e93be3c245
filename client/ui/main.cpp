// Vesk: the desktop client.
#include <QMessageBox>
#include <cerrno>
#include <cstdio>

#include "VeskApp.h"
#include "VeskServices.h"
#include "VeskWebLink.h"
#include "Window1.h"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  VeskApp app(argc, argv);
  // Links and files leave for their programs holding nothing of the client.
  new VeskLinkOpener(&app);
  // From here a log-out, Ctrl-C or a closed terminal quits as the window's close does.
  app.catchquitsignals();
  // One client per data folder, before any window: a second start shows its box alone.
  const std::filesystem::path documents = VeskDocumentsFolder();
  const Window1Core::DataFolderLock lock = Window1Core::lockdatafolder(documents);
  if (lock.error == EWOULDBLOCK) {
    const QString open = QString::fromStdString(Window1Core::alreadyopentext(documents / "Vesk"));
    std::fprintf(stderr, "%s\n", open.toUtf8().constData());
    QMessageBox box(QMessageBox::NoIcon, "Vesk", open, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
  }
  // What a crash or a kill of an earlier run left behind, and no running client's.
  VeskRemoveLeftoverWorkFolders();
  if (!app.Event_Open()) return 0;
  int status = 0;
  {
    Window1 window;
    window.givelock(lock);
    app.fonquitsignal = [&window] { window.close(); };
    window.open();
    status = app.exec();
    app.fonquitsignal = nullptr;
    window.stopworkers();
  }
  return status;
}
