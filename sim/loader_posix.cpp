// The platform's loader on Linux: the module is a shared object, opened with dlopen and entered
// through its exported DllMain as the Windows loader would enter the DLL.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sim/host_state.h"

namespace sim {
namespace detail {

LoadedModule openModule(const std::string& path) {
  LoadedModule module;
  // A name without a slash is a file where the tool was started: dlopen would search the library path
  // for it instead, and load another library of that name or none.
  module.path = path.find('/') == std::string::npos ? "./" + path : path;
  module.handle = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module.handle) {
    const char* error = dlerror();
    throw HostError("cannot load the module " + path + ": " + (error ? error : "unknown error"));
  }
  module.entry = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, void*)>(dlsym(module.handle, "DllMain"));
  if (!module.entry) {
    dlclose(module.handle);
    throw HostError("the module " + path + " exports no DllMain");
  }
  return module;
}

void closeModule(LoadedModule& module) {
  const LoadedModule closed = module;
  module = {};
  if (!closed.handle) return;
  dlclose(closed.handle);
  // A module that stays mapped would start the next load with the static data of this one.
  if (void* still = dlopen(closed.path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    throw HostError("the module " + closed.path +
                    " stayed loaded after dlclose, so its static data would not start fresh at the next load "
                    "(another reference to it, or a symbol marked unique: build it with -fno-gnu-unique)");
  }
}

std::string builtModulePath() {
#ifdef TRUCKCAST_MODULE_PATH
  return TRUCKCAST_MODULE_PATH;
#else
  return "";
#endif
}

}  // namespace detail

std::string defaultModulePath() {
  if (const char* named = std::getenv("TRUCKCAST_MODULE"); named && *named) return named;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const bool executableKnown = !error;
  // An installed tool loads the module installed with it (bin/ and lib/truckcast/ under one prefix),
  // even while the build it came from still exists.
  if (executableKnown) {
    const auto installed = executable.parent_path().parent_path() / "lib" / "truckcast" / "truckcast.so";
    if (std::filesystem::exists(installed, error)) return installed.string();
  }
  const std::string built = detail::builtModulePath();
  if (!built.empty() && std::filesystem::exists(built, error)) return built;
  if (executableKnown) {
    const auto beside = executable.parent_path() / "truckcast.so";
    if (std::filesystem::exists(beside, error)) return beside.string();
    if (built.empty()) return beside.string();
  }
  return built.empty() ? "truckcast.so" : built;
}

}  // namespace sim
