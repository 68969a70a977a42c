// An image file opened for the screenshot readers (image_input, jpeg_input, webp_input, bmp_input): its
// descriptor, closed with it, its size, and reads at an offset whose failures name the file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "reader/input/input_error.h"

namespace reader {

class ImageFile {
 public:
  explicit ImageFile(const std::string& file) : path(file) {
    descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
      const int error = errno;
      close(descriptor);
      throw InputError(path + ": cannot read: " + std::strerror(error));
    }
    size = static_cast<uint64_t>(status.st_size);
  }
  ~ImageFile() { close(descriptor); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Reads up to `length` bytes at `offset`; returns how many there were before the file's end.
  size_t readAt(void* out, size_t length, uint64_t offset) const {
    size_t done = 0;
    while (done < length) {
      const ssize_t got =
          pread(descriptor, static_cast<uint8_t*>(out) + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InputError(path + ": cannot read: " + std::strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  const std::string& path;
  int descriptor = -1;
  uint64_t size = 0;
};

}  // namespace reader
