// The platform's loader on Windows: the module is a DLL, loaded with LoadLibrary, whose DllMain the
// system's loader runs itself, with the attach inside LoadLibrary and the detach inside FreeLibrary.
#include <cstdlib>
#include <string>

#include "sim/host_state.h"

namespace sim {
namespace detail {

LoadedModule openModule(const std::string& path) {
  LoadedModule module;
  module.handle = LoadLibraryA(path.c_str());
  if (!module.handle)
    throw HostError("cannot load the module " + path + ": Windows error " + std::to_string(GetLastError()));
  return module;
}

void closeModule(LoadedModule& module) {
  if (module.handle) FreeLibrary(static_cast<HMODULE>(module.handle));
  module = {};
}

std::string builtModulePath() { return ""; }

}  // namespace detail

std::string defaultModulePath() {
  if (const char* named = std::getenv("TRUCKCAST_MODULE"); named && *named) return named;
  return "truckcast.asi";
}

}  // namespace sim
