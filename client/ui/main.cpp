// Vesk: the desktop client.
#include "VeskApp.h"
#include "VeskServices.h"
#include "Window1.h"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  VeskApp app(argc, argv);
  // From here a log-out, Ctrl-C or a closed terminal quits as the window's close does.
  app.catchquitsignals();
  // What a crash or a kill of an earlier run left behind, and no running client's.
  VeskRemoveLeftoverWorkFolders();
  if (!app.Event_Open()) return 0;
  int status = 0;
  {
    Window1 window;
    app.fonquitsignal = [&window] { window.close(); };
    window.open();
    status = app.exec();
    app.fonquitsignal = nullptr;
    window.stopworkers();
  }
  return status;
}
