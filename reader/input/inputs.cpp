// Path expansion and natural ordering of frame files.
#include "reader/input/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "reader/input/image_input.h"

namespace reader {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the file `name` in `directory` starts as an image of a format that is read, whatever its name.
bool startsAsImage(int directory, const char* name) {
  const int file = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  uint8_t head[16];
  ssize_t got;
  do got = read(file, head, sizeof head);
  while (got < 0 && errno == EINTR);
  close(file);
  return got > 0 && imageFormatOf(head, static_cast<size_t>(got)).has_value();
}

// A regular file, or a link to one (as std::filesystem::directory_entry::is_regular_file says).
bool isRegularFile(int directory, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(directory, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// The names screenshots are saved under: those of the formats read, and of those that are not (a capture
// under such a name is reported by name, where leaving it out would leave its census short).
bool hasImageExtension(const std::string& name) {
  static const char* const extensions[] = {"png",  "jpg", "jpeg", "jpe", "jfif", "webp", "bmp",  "dib",
                                           "gif",  "tif", "tiff", "jxr", "wdp",  "hdp",  "avif", "heic",
                                           "heif", "jxl", "jp2",  "qoi", "dds",  "exr",  "tga"};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const char* known : extensions)
    if (extension == known) return true;
  return false;
}

std::string naturalKey(const std::string& name) {
  // A run of digits becomes '0' (any digit compares with any other byte as '0' does), the length of its
  // value without leading zeros in four bytes, that value, and the number of leading zeros in four bytes:
  // longer values are larger, equal lengths compare digit by digit, and an equal value with fewer leading
  // zeros comes first, before anything after the run is looked at.
  auto appendLength = [](std::string& key, size_t length) {
    const char bytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 8), static_cast<char>(length)};
    key.append(bytes, 4);
  };
  std::string key;
  key.reserve(name.size() + 16);
  for (size_t i = 0; i < name.size();) {
    if (!isDigit(name[i])) {
      key += name[i++];
      continue;
    }
    size_t start = i;
    while (start + 1 < name.size() && name[start] == '0' && isDigit(name[start + 1])) ++start;
    size_t end = start;
    while (end < name.size() && isDigit(name[end])) ++end;
    key += '0';
    appendLength(key, end - start);
    key.append(name, start, end - start);
    appendLength(key, start - i);
    i = end;
  }
  return key;
}

bool naturalLess(const std::string& left, const std::string& right) { return naturalKey(left) < naturalKey(right); }

ExpandedInputs expandInputs(const std::vector<std::string>& paths) {
  ExpandedInputs expanded;
  for (const std::string& path : paths) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(path == "-" ? nullptr : opendir(path.c_str()), closedir);
    if (!directory) {
      // Anything but a directory that cannot be opened is a file to read, whose error is reported in its
      // place in the sequence.
      const int openError = errno;
      struct stat status;
      if (path != "-" && openError != ENOTDIR && openError != ENOENT && stat(path.c_str(), &status) == 0 &&
          S_ISDIR(status.st_mode)) {
        expanded.errors.push_back(path + ": cannot list the directory: " + std::strerror(openError));
        continue;
      }
      expanded.files.push_back(path);
      continue;
    }
    // Names are sorted by their natural keys, made once each, and joined to the directory's path as
    // std::filesystem joins them: a batch of thousands of captures is listed before any is read.
    std::vector<std::string> names, keys, leftOut;
    for (;;) {
      errno = 0;  // readdir's end and its failure differ only in errno
      const dirent* entry = readdir(directory.get());
      if (!entry) break;
      std::string name = entry->d_name;
      if (name[0] == '.' || !isRegularFile(dirfd(directory.get()), *entry)) continue;
      if (!hasImageExtension(name) && !startsAsImage(dirfd(directory.get()), entry->d_name)) {
        leftOut.push_back(std::move(name));
        continue;
      }
      keys.push_back(naturalKey(name));
      names.push_back(std::move(name));
    }
    if (errno != 0) {
      expanded.errors.push_back(path + ": cannot list the directory: " + std::strerror(errno));
      continue;
    }
    if (!leftOut.empty()) {
      std::sort(leftOut.begin(), leftOut.end(), naturalLess);
      constexpr size_t named = 5;
      std::string list;
      for (size_t i = 0; i < leftOut.size() && i < named; ++i) list += (i ? ", " : "") + leftOut[i];
      if (leftOut.size() > named) list += " and " + std::to_string(leftOut.size() - named) + " more";
      expanded.warnings.push_back(path + ": " + std::to_string(leftOut.size()) +
                                  (leftOut.size() == 1 ? " file left out, neither named nor made as an image: "
                                                       : " files left out, neither named nor made as images: ") +
                                  list);
    }
    if (names.empty()) {
      expanded.errors.push_back(path + ": the directory holds no image file (PNG, JPEG, WebP or BMP)");
      continue;
    }
    std::vector<uint32_t> order(names.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) { return keys[left] < keys[right]; });
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (uint32_t index : order) expanded.files.push_back(prefix + names[index]);
  }
  return expanded;
}

}  // namespace reader
