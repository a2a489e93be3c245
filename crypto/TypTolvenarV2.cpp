// Placeholder until the class is written.
#include "TypTolvenarV2.h"

int TypTolvenarV2::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypTolvenarV2::Kill() { return 0; }
