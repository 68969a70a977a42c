// Path expansion and natural ordering of frame files.
#include "reader/inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace reader {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasPngExtension(const std::string& name) {
  if (name.size() < 4) return false;
  const char* extension = name.c_str() + name.size() - 4;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return extension[0] == '.' && lower(extension[1]) == 'p' && lower(extension[2]) == 'n' && lower(extension[3]) == 'g';
}

// A regular file, or a link to one (as std::filesystem::directory_entry::is_regular_file says).
bool isRegularFile(int directory, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(directory, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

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
    std::vector<std::string> names, keys;
    for (;;) {
      errno = 0;  // readdir's end and its failure differ only in errno
      const dirent* entry = readdir(directory.get());
      if (!entry) break;
      std::string name = entry->d_name;
      if (!hasPngExtension(name) || !isRegularFile(dirfd(directory.get()), *entry)) continue;
      keys.push_back(naturalKey(name));
      names.push_back(std::move(name));
    }
    if (errno != 0) {
      expanded.errors.push_back(path + ": cannot list the directory: " + std::strerror(errno));
      continue;
    }
    if (names.empty()) {
      expanded.errors.push_back(path + ": the directory holds no PNG file");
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
