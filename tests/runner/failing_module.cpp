// A module that fails its run on purpose, for the runner's tests: its script waits through 20 frames,
// then returns, which the host counts as a failed run. It paints nothing.
#include <cstdio>

#include "module/host/platform.h"

namespace {

void script() {
  std::printf("failing: started\n");
  for (int frame = 0; frame < 20; ++frame) scriptWait(0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) scriptRegister(module, script);
  if (reason == DLL_PROCESS_DETACH) scriptUnregister(module);
  return TRUE;
}
