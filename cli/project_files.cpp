// The installed copy comes first, as sim::defaultModulePath looks for the installed module first: an
// installed tool keeps naming its own files while the tree it was built from still exists.
#include "cli/project_files.h"

#include <filesystem>

namespace cli {

std::string projectFile(const std::string& relative) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed = executable.parent_path().parent_path() / "share" / "truckcast" / relative;
    if (fs::exists(installed, error)) return installed.lexically_normal().string();
  }
  const fs::path source = fs::path(TRUCKCAST_SOURCE_DIR) / relative;
  if (fs::exists(source, error)) return source.string();
  return relative;
}

}  // namespace cli
