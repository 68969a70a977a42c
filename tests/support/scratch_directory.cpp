// The scratch directory's making and removal.
#include "tests/support/scratch_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace support {

// Only letters, digits and dashes of the name reach the path: a test name or parameter with a slash or
// a space in it must not change where the directory goes.
static std::string pathSafe(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += plain ? c : '_';
  }
  return safe.substr(0, 64);
}

ScratchDirectory::ScratchDirectory(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("truckcast-" + pathSafe(name) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a scratch directory " + pattern + ": " + std::strerror(errno));
  where = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  std::filesystem::remove_all(where, error);
  if (error) ADD_FAILURE() << "cannot remove the scratch directory " << where << ": " << error.message();
}

}  // namespace support
