// Console start-up on Windows: a console for the process, standard output reopened on it. Both
// results are ignored; if the process has a console already, CONOUT$ is that one.
#include <cstdio>

#include "module/host/platform.h"

void startConsole() {
  AllocConsole();
  FILE* reopened = freopen("CONOUT$", "w", stdout);
  (void)reopened;
}
