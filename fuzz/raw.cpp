// The receiver's raw frame input on any bytes and any frame size that truckcast-read accepts: the first
// bytes give the size, the pixel format, the origin or search, and whether the frames come from a file
// or a pipe; the rest is the stream. A stream that ends inside a frame may only end in InputError.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "frame_checks.h"
#include "reader/input/raw_input.h"

namespace {

constexpr size_t headerSize = 10;
int file = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("fuzz-raw", MFD_CLOEXEC);
  return file < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < headerSize) return 0;
  // As the command line allows: sides 1 to 65536, an origin within 0 to 65535.
  const int32_t width = 1 + (data[0] | data[1] << 8);
  const int32_t height = 1 + (data[2] | data[3] << 8);
  const auto format = static_cast<reader::PixelFormat>(data[4] % 5);
  reader::ReadSettings settings;
  settings.search = (data[5] & 1) != 0;
  settings.origin = {data[6] | data[7] << 8, data[8] | data[9] << 8};
  const bool fromPipe = (data[5] & 2) != 0;
  const uint8_t* stream = data + headerSize;
  const size_t streamSize = size - headerSize;

  int descriptor = file;
  int pipeEnds[2] = {-1, -1};
  if (fromPipe) {
    // The whole stream fits the pipe's buffer, so it is written before it is read.
    if (streamSize > 60000 || pipe2(pipeEnds, O_CLOEXEC) != 0) return 0;
    if (streamSize > 0 && write(pipeEnds[1], stream, streamSize) != static_cast<ssize_t>(streamSize)) std::abort();
    close(pipeEnds[1]);
    descriptor = pipeEnds[0];
  } else {
    if (ftruncate(file, 0) != 0 || pwrite(file, stream, streamSize, 0) != static_cast<ssize_t>(streamSize) ||
        lseek(file, 0, SEEK_SET) != 0)
      std::abort();
  }
  try {
    reader::RawStream frames(descriptor, "fuzz", width, height, format, reader::rowsNeeded(height, settings));
    reader::TopRows top;
    reader::Origin hint = settings.origin;
    for (int frame = 0; frame < 64 && frames.next(top); ++frame)
      checkFrameResult(reader::readFrame(top.view(), settings, hint), "raw");
  } catch (const reader::InputError&) {
  }
  if (fromPipe) close(pipeEnds[0]);
  return 0;
}
