// Placeholder until this unit is written.
#include "report/cadence.h"
int32_t reportCountdown() { return 0; }
void reportTick() {}
