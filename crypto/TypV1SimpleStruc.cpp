// Placeholder until the class is written.
#include "TypV1SimpleStruc.h"

int TypV1SimpleStruc::initCreate() { return 0; }
int TypV1SimpleStruc::kill() { return 0; }
