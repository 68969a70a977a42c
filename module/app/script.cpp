// The script the host runs on its script context: the console first, "Hello", then one updateFrame
// per game frame for ever.
#include "module/app/script.h"

#include <cstdio>
#include <iostream>

#include "module/app/frame.h"
#include "module/host/platform.h"

void scriptLoop() {
  startConsole();
  std::printf("Hello\n");
  // Standard output may have been unusable before it was reopened on the console.
  std::cout.clear();
  for (;;) {
    updateFrame();
    scriptWait(0);
  }
}
