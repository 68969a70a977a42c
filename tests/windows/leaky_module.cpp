// A module with the faults the table check must catch: it exports a function, takes its C++ runtime
// from libstdc++-6.dll, asks ScriptHookV.dll for a function the host does not have and leaves out one
// that it has.
#include <cstdint>
#include <string>

extern "C" {
void scriptWait(unsigned long milliseconds);
uint64_t* nativeCall();
void scriptTerminate();
}

extern "C" __declspec(dllexport) std::size_t leakyExport(const char* text) {
  scriptWait(0);
  scriptTerminate();
  return std::string(text).size() + static_cast<std::size_t>(*nativeCall());
}
