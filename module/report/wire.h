// The screen channel's wire format, written once: the detection line's fields and bytes, the marker, the
// longest line, and the cells' geometry. It lives in module/ because the module paints the channel and must
// build from module/ alone (the Windows DLL); the receiver includes it from here. Constants only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace wire {

// A line is five fields joined by commas and ended by a newline; each field is zero-filled to at least its
// width (the fill goes in front of a sign), and a wider value is never cut.
constexpr int32_t fieldCount = 5;
constexpr std::array<int32_t, fieldCount> fieldWidths = {6, 3, 3, 3, 2};
constexpr char fieldSeparator = ',';
constexpr char lineEnd = '\n';

// Every byte a line can hold: the ten digits, the sign, the separator and the newline, in this order.
constexpr std::array<char, 13> alphabet = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', ',', '\n'};

// The all-zero detection, which opens each census; without its newline.
constexpr std::string_view markerLine = "000000,000,000,000,00";

// The widest field is a 32-bit value's sign and ten digits, wider than any fill; the longest line has five of
// them, newline included.
constexpr int32_t longestField = 11;
constexpr int32_t longestLine = fieldCount * longestField + (fieldCount - 1) + 1;

// Each byte is painted as this many cells, one pixel wide, most significant bit first, white for 1.
constexpr int32_t cellsPerCharacter = 8;
// A cell's height as a share of the screen's, drawn at the top edge: a host that centres a rectangle on its
// coordinates (the centre placement) shows the lower half of it.
constexpr double cellHeight = 0.05;

}  // namespace wire
