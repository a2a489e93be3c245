// The about window: logo, name, description, the web site's address and the version line.
// One at most is open (veskabout); it is deleted when it closes.
#pragma once

#include <QWidget>

#include "VeskSettings.h"

class QLabel;

class TypAboutWindow : public QWidget {
 public:
  explicit TypAboutWindow(QWidget* parent = nullptr);

  // The host shown by Label3; a press on it opens "https://" + host + "/".
  static constexpr const char* kSiteHost = vesksettings::kSiteHost;
  static constexpr const char* kRightsNotice = "\xC2\xA9 2018-2026 Vesk, tous droits r\xC3\xA9serv\xC3\xA9s";
  // "V " + the short version + " " + the rights notice.
  static QString versionline();

  QLabel* Canvas1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* versionlabel;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void displayversionuser();
};
