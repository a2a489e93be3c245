// The program's logo, drawn at any size: a speech bubble with a care cross.
#pragma once

#include <QPixmap>

QPixmap vesklogopicture(int side);
