// printf-style formatting into a std::string, for the fixed-width table and the markup of the pictures.
#pragma once

#include <cstdio>
#include <string>

namespace runner {

template <typename... Values>
std::string formatText(const char* pattern, Values... values) {
  const int length = std::snprintf(nullptr, 0, pattern, values...);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, values...);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace runner
