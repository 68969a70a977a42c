// The boundary to the script host: the nine functions it exports, the platform's base types, the
// millisecond clock and the console start-up. Everything that differs between Windows and the simulated
// host on Linux is declared here and nowhere else.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

typedef void (*ScriptFunction)();
typedef void (*KeyboardHandler)(DWORD key, WORD repeats, BYTE scanCode, BOOL isExtended, BOOL isWithAlt,
                                BOOL wasDownBefore, BOOL isUpNow);

// The host's exports. On Windows the import library maps these plain names onto the host's decorated
// ones; on Linux the simulated host defines them.
extern "C" {
void scriptRegister(HINSTANCE module, ScriptFunction function);
void scriptUnregister(HINSTANCE module);
void keyboardHandlerRegister(KeyboardHandler handler);
void keyboardHandlerUnregister(KeyboardHandler handler);
void scriptWait(DWORD milliseconds);
void nativeInit(uint64_t hash);
void nativePush64(uint64_t value);
uint64_t* nativeCall();
int worldGetAllVehicles(int* vehicles, int capacity);

#ifndef _WIN32
// Milliseconds as an unsigned 32-bit count, wrapping at 2^32. On Windows this is the system's own; on
// Linux the simulated host supplies it from its frame clock.
DWORD GetTickCount();

// The library entry, exported by the module on every platform. The simulated host calls it after
// loading the module and before unloading it, as the Windows loader does.
BOOL DllMain(HINSTANCE module, DWORD reason, void* reserved);
#endif
}

// Opens the diagnostic console and points the process's standard output at it. Where the platform
// has no console of its own, standard output stays what the process was given.
void startConsole();
