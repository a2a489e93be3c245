// Placeholder until the class is written.
#include "TypTolV2Signature.h"

int TypTolV2Signature::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypTolV2Signature::Kill() { return 0; }
