// Vesk: the desktop client.
#include "VeskApp.h"
#include "Window1.h"

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  VeskApp app(argc, argv);
  if (!app.Event_Open()) return 0;
  int status = 0;
  {
    Window1 window;
    window.open();
    status = app.exec();
    window.stopworkers();
  }
  return status;
}
