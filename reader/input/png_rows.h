// The PNG layouts that capture tools write, read from the top without libpng (png_rows.cpp); png_input
// hands them the file after its signature and reads every other layout itself.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "reader/input/file_bytes.h"
#include "reader/input/top_rows.h"

namespace reader {

// The fields of a PNG's IHDR chunk.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int compression = 0;
  int filter = 0;
  int interlace = 0;
};

// What is wrong with a PNG file's data, in words (png_input prefixes "corrupt PNG" and the file's name).
struct PngFault : std::runtime_error {
  explicit PngFault(const std::string& message);
};

// Rows `wanted` (within the image) of a PNG whose bytes `file` hands over from the IHDR chunk on, when its
// layout is one of 8-bit grey, grey and alpha, RGB or RGBA, not interlaced, with no critical chunk but IHDR
// before its data, and the rows down to the last wanted fit the buffer kept for them; as libpng gives them
// (alpha dropped). Nothing when the file is libpng's to read: `file` may then have moved on. Throws
// PngFault when the data is broken.
std::optional<TopRows> readCommonPng(FileBytes& file, const PngHeader& header, RowRange wanted);

}  // namespace reader
