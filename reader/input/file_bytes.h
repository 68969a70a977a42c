// A file's bytes handed over in order, read a block at a time into a buffer that each thread keeps (a batch
// of thousands of captures reads a few tens of kilobytes of each through the same memory): what the PNG
// readers (png_input, png_rows) take their chunks from.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reader {

struct FileBytes {
  static constexpr size_t block = 32 * 1024;
  int descriptor = -1;
  std::vector<uint8_t>& buffer;
  size_t filled = 0;      // bytes of the buffer that hold file data
  size_t position = 0;    // the next byte to hand over
  size_t blockStart = 0;  // the offset in the file of the buffer's first byte
  int error = 0;          // errno of a failed read; 0 at a short file's end

  explicit FileBytes(int file) : descriptor(file), buffer(threadBuffer()) {}

  // Reads the next block; false at the end of the file or on an error.
  bool refill() {
    ssize_t got;
    do got = read(descriptor, buffer.data(), block);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      return false;
    }
    blockStart += filled;
    filled = static_cast<size_t>(got);
    position = 0;
    return true;
  }

  // Passes over `length` bytes; false when the file ends first or cannot be read.
  bool skip(size_t length) {
    while (length > 0) {
      if (position == filled && !refill()) return false;
      const size_t count = std::min(length, filled - position);
      position += count;
      length -= count;
    }
    return true;
  }

  // Goes to byte `offset` of the file; false when the file cannot be read there.
  bool seek(size_t offset) {
    if (offset >= blockStart && offset <= blockStart + filled) {
      position = offset - blockStart;
      return true;
    }
    if (lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) {
      error = errno;
      return false;
    }
    blockStart = offset, filled = 0, position = 0;
    return true;
  }

  // Copies `length` bytes out; false when the file ends first or cannot be read.
  bool take(uint8_t* out, size_t length) {
    while (length > 0) {
      if (position == filled && !refill()) return false;
      const size_t count = std::min(length, filled - position);
      std::memcpy(out, buffer.data() + position, count);
      position += count;
      out += count;
      length -= count;
    }
    return true;
  }

 private:
  static std::vector<uint8_t>& threadBuffer() {
    thread_local std::vector<uint8_t> bytes(block);
    return bytes;
  }
};

}  // namespace reader
