// The receiver's PNG input on any bytes. The first four give the screen's origin, x and y within 0 to
// 65535 as --origin allows: only the rows sampled there are kept, however far down a huge image they lie.
// The rest is the file, read as truckcast-read reads it for its cells at the origin, then for the search;
// a damaged file may only end in InputError. The chunks' checksums are made right first, so
// that a change of a header or a length reaches the decoder instead of failing its checksum.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "frame_checks.h"
#include "reader/input/png_input.h"

namespace {

int file = -1;
std::string path;

uint32_t bigEndian(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Recomputes the CRC of every whole chunk after the 8-byte signature.
void fixChecksums(std::vector<uint8_t>& png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const size_t length = bigEndian(&png[at]);
    if (length > png.size() - at - 12) break;
    const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("fuzz-png", MFD_CLOEXEC);
  if (file < 0) std::abort();
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::vector<uint8_t> bytes(data + 4, data + size);
  fixChecksums(bytes);
  if (ftruncate(file, 0) != 0 || pwrite(file, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  const reader::ReadSettings atOrigin{{data[0] | data[1] << 8, data[2] | data[3] << 8}, false};
  const reader::ReadSettings search{{}, true};
  for (const reader::ReadSettings& settings : {atOrigin, search}) {
    reader::TopRows top;
    try {
      top = reader::readPngTop(path, [&](int32_t, int32_t height) { return reader::rowsNeeded(height, settings); });
    } catch (const reader::InputError&) {
      continue;
    }
    reader::Origin hint = settings.origin;
    checkFrameResult(reader::readFrame(top.view(), settings, hint), "png");
  }
  return 0;
}
