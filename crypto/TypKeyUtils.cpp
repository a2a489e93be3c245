// Placeholder until the class is written.
#include "TypKeyUtils.h"

int TypKeyUtils::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypKeyUtils::Kill() { return 0; }
