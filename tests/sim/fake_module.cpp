// A tiny module for the host's own tests: static data built at load, a script that waits inside nested
// calls and leaves a trace of where it resumed, a keyboard callback that records what reaches it, and a
// hook through which a test runs its own code on the script's thread.
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "module/host/platform.h"
#include "tests/sim/fake_module.h"

namespace {

int attachCount = 0;                  // DllMain attaches seen since this copy was loaded
std::vector<int> trace;               // where the script was, pass * 10 + step
std::vector<FakeKeyEvent> keyEvents;  // every callback call
FakeAction action = nullptr;          // run by the script once per pass, inside the nested calls
FakeAction keyAction = nullptr;       // run by the keyboard callback after recording the event

void innermost(int pass) {
  trace.push_back(pass * 10 + 3);
  if (action) action();
  scriptWait(0);
  trace.push_back(pass * 10 + 4);
}

void middle(int pass) {
  trace.push_back(pass * 10 + 2);
  innermost(pass);
  scriptWait(0);
  trace.push_back(pass * 10 + 5);
}

void script() {
  std::printf("fake: started\n");
  for (int pass = 0;; ++pass) {
    trace.push_back(pass * 10 + 1);
    std::cout << "fake: pass " << pass << "\n";
    middle(pass);
    scriptWait(0);
  }
}

void keyboard(DWORD key, WORD repeats, BYTE scanCode, BOOL isExtended, BOOL isWithAlt, BOOL wasDownBefore,
              BOOL isUpNow) {
  keyEvents.push_back({key, repeats, scanCode, isExtended, isWithAlt, wasDownBefore, isUpNow, GetTickCount(),
                       std::this_thread::get_id()});
  if (keyAction) keyAction();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++attachCount;
    scriptRegister(module, script);
    keyboardHandlerRegister(keyboard);
  } else if (reason == DLL_PROCESS_DETACH) {
    scriptUnregister(module);
    keyboardHandlerUnregister(keyboard);
  }
  return reason == 77 ? FALSE : TRUE;
}

__attribute__((visibility("default"))) int fakeAttachCount() { return attachCount; }
__attribute__((visibility("default"))) const std::vector<int>* fakeTrace() { return &trace; }
__attribute__((visibility("default"))) const std::vector<FakeKeyEvent>* fakeKeyEvents() { return &keyEvents; }
__attribute__((visibility("default"))) void fakeSetAction(FakeAction given) { action = given; }
__attribute__((visibility("default"))) void fakeSetKeyAction(FakeAction given) { keyAction = given; }

}  // extern "C"
