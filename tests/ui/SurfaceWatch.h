// Watches a window for what a desktop user sees as a flash: its native window destroyed or its
// id changed, or the window hidden.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPlatformSurfaceEvent>

class SurfaceWatch : public QObject {
 public:
  int destroyed = 0;
  int idchanges = 0;
  int hidden = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
      ++destroyed;
    }
    if (event->type() == QEvent::WinIdChange) ++idchanges;
    if (event->type() == QEvent::Hide) ++hidden;
    return false;
  }
};
