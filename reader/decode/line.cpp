// The detection line grammar: parsing for the receiver, and formatting for its tests and tools.
#include "reader/decode/line.h"

#include <array>

#include "module/report/wire.h"

namespace reader {

namespace {

// Converts between the text of a detection line and its five integers, with separator and widths
// taken from the wire constants in both directions. Parsing first settles the number of commas,
// then cuts and reads the fields from left to right and stops at the first bad one, whose name
// from this table goes into the message. The table, the widths and the members of Fields must
// therefore keep the same order.
constexpr std::array<const char*, wire::fieldCount> fieldNames = {"id", "distance", "angleToPlayer", "heading",
                                                                  "speed"};

// Value of one field text, or nothing with the reason in `problem`.
std::optional<int32_t> parseField(std::string_view text, size_t minimumWidth, std::string& problem) {
  if (text.size() < minimumWidth) {
    problem = "is " + std::to_string(text.size()) + " characters long, shorter than " + std::to_string(minimumWidth);
    return std::nullopt;
  }
  size_t position = 0;
  // The zero fill comes before the sign; a "0" right before the digits is a digit itself, which does not
  // change the value, so the fill can be taken greedily.
  while (position < text.size() && text[position] == '0') ++position;
  bool negative = false;
  // With the fill skipped, "00-42" stands at its sign here and goes on to give -42, while "000"
  // has reached its end and is zero.
  if (position < text.size() && text[position] == '-') {
    negative = true;
    ++position;
  } else if (position == text.size()) {
    return 0;  // all zeros
  }
  if (position == text.size()) {
    problem = "has a sign but no digits";
    return std::nullopt;
  }
  int64_t magnitude = 0;
  for (; position < text.size(); ++position) {
    auto c = static_cast<unsigned char>(text[position]);
    if (c < '0' || c > '9') {
      const char* hex = "0123456789abcdef";
      problem = std::string("holds the byte 0x") + hex[c >> 4] + hex[c & 15] + " where a digit belongs";
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    // 2^31 itself passes, because -2147483648 is a valid value.
    if (magnitude > int64_t{1} << 31) {
      problem = "does not fit a 32-bit integer";
      return std::nullopt;
    }
  }
  int64_t value = negative ? -magnitude : magnitude;
  // Only a positive 2147483648 is still out of range here.
  if (value > INT32_MAX) {
    problem = "does not fit a 32-bit integer";
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::optional<Fields> parseDetectionLine(std::string_view line, std::string* problem) {
  constexpr size_t fields = wire::fieldCount;
  size_t commas = 0;
  for (char c : line) commas += c == wire::fieldSeparator;
  // With exactly four commas, the find in the loop below succeeds for each field but the last,
  // which runs to the end of the line.
  if (commas != fields - 1) {
    if (problem) *problem = "the line has " + std::to_string(commas + 1) + " fields, not " + std::to_string(fields);
    return std::nullopt;
  }
  std::array<int32_t, fields> values{};
  size_t start = 0;
  for (size_t field = 0; field < fields; ++field) {
    size_t end = field + 1 < fields ? line.find(wire::fieldSeparator, start) : line.size();
    std::string_view text = line.substr(start, end - start);
    std::string why;
    std::optional<int32_t> value = parseField(text, static_cast<size_t>(wire::fieldWidths[field]), why);
    if (!value) {
      if (problem) *problem = std::string("field ") + fieldNames[field] + " \"" + std::string(text) + "\" " + why;
      return std::nullopt;
    }
    values[field] = *value;
    start = end + 1;
  }
  return Fields{values[0], values[1], values[2], values[3], values[4]};
}

std::string formatDetectionLine(const Fields& fields) {
  const std::array<int32_t, wire::fieldCount> values = {fields.id, fields.distance, fields.angleToPlayer,
                                                        fields.heading, fields.speed};
  std::string line;
  for (size_t field = 0; field < values.size(); ++field) {
    std::string text = std::to_string(values[field]);
    const size_t width = static_cast<size_t>(wire::fieldWidths[field]);
    // The fill goes in front of the sign, as parseField expects: -42 at a width of 5 becomes
    // "00-42". Longer values are left whole.
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    if (field > 0) line += wire::fieldSeparator;
    line += text;
  }
  return line;
}

}  // namespace reader
