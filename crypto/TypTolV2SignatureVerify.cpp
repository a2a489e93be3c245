// Placeholder until the class is written.
#include "TypTolV2SignatureVerify.h"

int TypTolV2SignatureVerify::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypTolV2SignatureVerify::Kill() { return 0; }
