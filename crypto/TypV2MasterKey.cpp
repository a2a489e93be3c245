// Placeholder until the class is written.
#include "TypV2MasterKey.h"

int TypV2MasterKey::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypV2MasterKey::Kill() { return 0; }
