// The program's picture "logo2": a speech bubble carrying a care cross on a blue tile.
#pragma once

#include <QIcon>
#include <QPixmap>

// The logo drawn at size × size pixels, transparent around the tile.
QPixmap vesklogo(int size);
// The logo at the usual icon sizes.
QIcon vesklogoicon();
