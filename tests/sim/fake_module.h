// What the fake module of the host's tests records, and how a test reaches it: the module is found
// among the loaded objects by its path and its few exports are looked up by name.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "module/host/platform.h"

struct FakeKeyEvent {
  DWORD key;
  WORD repeats;
  BYTE scanCode;
  BOOL isExtended, isWithAlt, wasDownBefore, isUpNow;
  DWORD tick;  // GetTickCount() inside the callback
  std::thread::id thread;
};

typedef void (*FakeAction)();

#ifdef FAKE_MODULE_PATH
// The loaded fake module's exports; valid while the module stays loaded.
struct FakeModule {
  int (*attachCount)();
  const std::vector<int>* (*trace)();
  const std::vector<FakeKeyEvent>* (*keyEvents)();
  void (*setAction)(FakeAction);
  void (*setKeyAction)(FakeAction);

  static FakeModule find() {
    void* handle = dlopen(FAKE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) throw std::runtime_error("the fake module is not loaded");
    FakeModule module{reinterpret_cast<int (*)()>(dlsym(handle, "fakeAttachCount")),
                      reinterpret_cast<const std::vector<int>* (*)()>(dlsym(handle, "fakeTrace")),
                      reinterpret_cast<const std::vector<FakeKeyEvent>* (*)()>(dlsym(handle, "fakeKeyEvents")),
                      reinterpret_cast<void (*)(FakeAction)>(dlsym(handle, "fakeSetAction")),
                      reinterpret_cast<void (*)(FakeAction)>(dlsym(handle, "fakeSetKeyAction"))};
    dlclose(handle);  // only the reference that RTLD_NOLOAD added
    return module;
  }
};
#endif
