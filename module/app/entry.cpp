// The library entry: on attach the script and the keyboard callback are registered with the host, on
// detach unregistered, in the same order. On Windows the loader calls it; on Linux the simulated host
// calls it after dlopen and before dlclose.
#include "module/app/script.h"
#include "module/host/platform.h"
#include "module/input/keys.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, void* reserved) {
  (void)reserved;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      scriptRegister(module, scriptLoop);
      keyboardHandlerRegister(keyboardCallback);
      break;
    case DLL_PROCESS_DETACH:
      scriptUnregister(module);
      keyboardHandlerUnregister(keyboardCallback);
      break;
    default: break;
  }
  return TRUE;
}
