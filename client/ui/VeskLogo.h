// The program's picture "logo2": a speech bubble carrying a care cross on a blue tile.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The usual icon sizes, for the window and for the desktop's icon theme.
inline constexpr int kVeskLogoSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The logo drawn at size × size pixels, transparent around the tile. The image needs no
// application object, so the build can draw the desktop's icons with it.
QImage vesklogoimage(int size);
QPixmap vesklogo(int size);
// The logo at the usual icon sizes.
QIcon vesklogoicon();
