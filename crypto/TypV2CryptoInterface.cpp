// Placeholder until the class is written.
#include "TypV2CryptoInterface.h"

int TypV2CryptoInterface::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypV2CryptoInterface::Kill() { return 0; }
