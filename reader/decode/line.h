// The grammar of a detection line as the receiver accepts it: five signed fields joined by commas, each at
// least as wide as the module writes it. Pure text; the cells are turned into text in cells.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reader {

// The five values of a detection line; all zero for the marker line.
struct Fields {
  int32_t id = 0;
  int32_t distance = 0;
  int32_t angleToPlayer = 0;
  int32_t heading = 0;
  int32_t speed = 0;
  bool operator==(const Fields&) const = default;
  bool isMarker() const { return *this == Fields{}; }
};

// Parses a line without its newline. A field is zero or more "0", an optional "-", then one or more digits
// (the module fills -5 at width 3 as "0-5"), at least as long as wire::fieldWidths, and its value must
// fit a signed 32-bit integer. On failure, `problem` (when given) says which field is wrong and why.
std::optional<Fields> parseDetectionLine(std::string_view line, std::string* problem = nullptr);

// The line the module paints for these values, without its newline (the widths are minimum widths).
std::string formatDetectionLine(const Fields& fields);

}  // namespace reader
