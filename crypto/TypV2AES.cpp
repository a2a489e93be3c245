// Placeholder until the class is written.
#include "TypV2AES.h"

int TypV2AES::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypV2AES::Kill() { return 0; }
