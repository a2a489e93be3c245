// Placeholder until the class is written.
#include "TypV2TolvenarKey.h"

int TypV2TolvenarKey::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypV2TolvenarKey::Kill() { return 0; }
