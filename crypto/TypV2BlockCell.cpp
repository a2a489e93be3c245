// Placeholder until the class is written.
#include "TypV2BlockCell.h"

int TypV2BlockCell::InitCreate(TypV2InstanceCreator*) { return 0; }
int TypV2BlockCell::Kill() { return 0; }
