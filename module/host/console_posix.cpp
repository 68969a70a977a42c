// Console start-up where there is no console device: the module writes to the standard output that
// the process (the simulated host) gave it.
#include "module/host/platform.h"

void startConsole() {}
