// Frame by frame from a descriptor: drop the rows above the wanted ones, read those, then drop the rest,
// each drop as cheaply as the descriptor allows. A regular file seeks; a pipe splices into /dev/null;
// anything else is read into a scratch buffer.
#include "reader/input/raw_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace reader {

constexpr size_t growthStep = size_t{1} << 24;

RawStream::RawStream(int input, std::string inputName, int32_t frameWidth, int32_t frameHeight, PixelFormat pixelFormat,
                     RowRange wanted)
    : descriptor(input),
      name(std::move(inputName)),
      width(frameWidth),
      height(frameHeight),
      format(pixelFormat),
      rowsWanted(rowsWithin(wanted, frameHeight)),
      frameBytes(static_cast<size_t>(frameWidth) * frameHeight * bytesPerPixel(pixelFormat)) {
  struct stat status {};
  seekable = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

RawStream::~RawStream() {
  if (devNull >= 0) close(devNull);
}

size_t RawStream::readFully(uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(descriptor, into + done, count - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw InputError(name + ": read error in frame " + std::to_string(frames) + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t RawStream::skip(size_t count) {
  if (count == 0) return 0;
  if (seekable) {
    off_t here = lseek(descriptor, 0, SEEK_CUR);
    off_t end = lseek(descriptor, 0, SEEK_END);
    if (here >= 0 && end >= 0) {
      off_t target = std::min<off_t>(end, here + static_cast<off_t>(count));
      if (lseek(descriptor, target, SEEK_SET) == target) return static_cast<size_t>(target - here);
    }
    seekable = false;  // a file that will not seek is read instead
  }
  size_t done = 0;
  if (canSplice) {
    if (devNull < 0) devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    while (devNull >= 0 && done < count) {
      ssize_t moved = splice(descriptor, nullptr, devNull, nullptr, count - done, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (moved == 0) return done;
      if (moved < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) break;  // not a pipe: read instead
        throw InputError(name + ": read error in frame " + std::to_string(frames) + ": " + std::strerror(errno));
      }
      done += static_cast<size_t>(moved);
    }
    if (done == count) return done;
    canSplice = false;
  }
  discard.resize(1 << 16);
  while (done < count) {
    size_t got = readFully(discard.data(), std::min(count - done, discard.size()));
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool RawStream::next(TopRows& frame) {
  frame.width = width;
  frame.height = height;
  frame.format = format;
  frame.firstRow = rowsWanted.first;
  frame.rowCount = rowsWanted.count;
  frame.stride = static_cast<size_t>(width) * bytesPerPixel(format);
  const size_t bytesAbove = frame.stride * rowsWanted.first;
  const size_t wantedBytes = frame.stride * rowsWanted.count;
  size_t consumed = skip(bytesAbove);
  if (consumed == bytesAbove) {
    // The buffer grows with the bytes that arrive: a few bytes sent as a frame of 65536 by 65536 cost no
    // more memory than they hold before the stream is found short.
    size_t got = 0;
    while (got < wantedBytes) {
      const size_t chunk = std::min(wantedBytes - got, growthStep);
      if (frame.pixels.size() < got + chunk) frame.pixels.resize(got + chunk);
      const size_t read = readFully(frame.pixels.data() + got, chunk);
      got += read;
      if (read < chunk) break;
    }
    consumed += got;
    if (got == wantedBytes) consumed += skip(frameBytes - bytesAbove - wantedBytes);
  }
  bytes += consumed;
  if (consumed == 0) return false;
  if (consumed < frameBytes)
    throw InputError(name + ": the stream ends inside frame " + std::to_string(frames) + " (" +
                     std::to_string(consumed) + " of its " + std::to_string(frameBytes) +
                     " bytes): is the size or pixel format right?");
  ++frames;
  return true;
}

}  // namespace reader
