// The receiver's BMP input on any bytes. The first four give the screen's origin, x and y within 0 to
// 65535 as --origin allows: only the rows sampled there are read, however far down a huge image they lie.
// The rest is the file, read as truckcast-read reads it for its cells at the origin, then for the search,
// then whole when it is small; a damaged file may only end in InputError.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame_checks.h"
#include "reader/input/image_input.h"

namespace {

int file = -1;
std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("fuzz-bmp", MFD_CLOEXEC);
  if (file < 0) std::abort();
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  if (ftruncate(file, 0) != 0 || pwrite(file, data + 4, size - 4, 0) != static_cast<ssize_t>(size - 4)) std::abort();
  const reader::ReadSettings atOrigin{{data[0] | data[1] << 8, data[2] | data[3] << 8}, false};
  const reader::ReadSettings search{{}, true};
  for (const reader::ReadSettings& settings : {atOrigin, search}) {
    reader::TopRows top;
    try {
      top = reader::readBmpTop(path, [&](int32_t, int32_t height) { return reader::rowsNeeded(height, settings); });
    } catch (const reader::InputError&) {
      continue;
    }
    reader::Origin hint = settings.origin;
    checkFrameResult(reader::readFrame(top.view(), settings, hint), "bmp");
    // The whole picture, as the dataset export asks for a marker's, where that stays small.
    if (int64_t{top.width} * top.height <= 1 << 20) {
      const reader::RgbImage image = reader::readBmpImage(path);
      if (image.width != top.width || image.height != top.height ||
          image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
        std::abort();
    }
  }
  return 0;
}
