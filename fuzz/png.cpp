// The receiver's PNG input on any bytes: the file is read from the top as truckcast-read reads it, then
// its cells at the origin and by the search. A damaged file may only end in InputError.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "frame_checks.h"
#include "reader/png_input.h"

namespace {

int file = -1;
std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("fuzz-png", MFD_CLOEXEC);
  if (file < 0) std::abort();
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const reader::ReadSettings atOrigin{};
  const reader::ReadSettings search{{}, true};
  reader::TopRows top;
  try {
    top = reader::readPngTop(path, [&](int32_t, int32_t height) {
      return std::max(reader::rowsNeeded(height, atOrigin), reader::rowsNeeded(height, search));
    });
  } catch (const reader::InputError&) {
    return 0;
  }
  for (const reader::ReadSettings& settings : {atOrigin, search}) {
    reader::Origin hint{};
    checkFrameResult(reader::readFrame(top.view(), settings, hint), "png");
  }
  return 0;
}
