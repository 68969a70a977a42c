// Placeholder exports until the simulated host is written.
#include "host/platform.h"
extern "C" {
void scriptRegister(HINSTANCE, ScriptFunction) {}
void scriptUnregister(HINSTANCE) {}
void keyboardHandlerRegister(KeyboardHandler) {}
void keyboardHandlerUnregister(KeyboardHandler) {}
void scriptWait(DWORD) {}
void nativeInit(uint64_t) {}
void nativePush64(uint64_t) {}
static uint64_t slots[4];
uint64_t* nativeCall() { return slots; }
int worldGetAllVehicles(int*, int) { return 0; }
DWORD GetTickCount() { return 0; }
}
