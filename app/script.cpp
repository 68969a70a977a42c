// Placeholder until this unit is written.
#include "app/script.h"
#include "host/platform.h"
void scriptLoop() { for (;;) scriptWait(0); }
