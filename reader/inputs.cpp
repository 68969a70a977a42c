// Path expansion and natural ordering of frame files.
#include "reader/inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace reader {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasPngExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == ".png";
}

}  // namespace

bool naturalLess(const std::string& left, const std::string& right) {
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    if (isDigit(left[i]) && isDigit(right[j])) {
      size_t leftStart = i, rightStart = j;
      while (leftStart < left.size() - 1 && left[leftStart] == '0' && isDigit(left[leftStart + 1])) ++leftStart;
      while (rightStart < right.size() - 1 && right[rightStart] == '0' && isDigit(right[rightStart + 1])) ++rightStart;
      size_t leftEnd = leftStart, rightEnd = rightStart;
      while (leftEnd < left.size() && isDigit(left[leftEnd])) ++leftEnd;
      while (rightEnd < right.size() && isDigit(right[rightEnd])) ++rightEnd;
      size_t leftLength = leftEnd - leftStart, rightLength = rightEnd - rightStart;
      if (leftLength != rightLength) return leftLength < rightLength;
      int order = left.compare(leftStart, leftLength, right, rightStart, rightLength);
      if (order != 0) return order < 0;
      // Equal values: fewer leading zeros first, so that the order stays strict and total.
      if (leftStart - i != rightStart - j) return leftStart - i < rightStart - j;
      i = leftEnd;
      j = rightEnd;
    } else {
      if (left[i] != right[j]) return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]);
      ++i;
      ++j;
    }
  }
  return left.size() - i < right.size() - j;
}

ExpandedInputs expandInputs(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  ExpandedInputs expanded;
  for (const std::string& path : paths) {
    std::error_code error;
    if (path == "-" || !fs::is_directory(path, error)) {
      expanded.files.push_back(path);
      continue;
    }
    std::vector<std::string> names;
    fs::directory_iterator entries(path, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      std::string name = entries->path().filename().string();
      std::error_code typeError;
      if (hasPngExtension(name) && entries->is_regular_file(typeError)) names.push_back(name);
    }
    if (error) {
      expanded.errors.push_back(path + ": cannot list the directory: " + error.message());
      continue;
    }
    if (names.empty()) {
      expanded.errors.push_back(path + ": the directory holds no PNG file");
      continue;
    }
    std::sort(names.begin(), names.end(), naturalLess);
    for (const std::string& name : names) expanded.files.push_back((fs::path(path) / name).string());
  }
  return expanded;
}

}  // namespace reader
