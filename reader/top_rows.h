// The rows of one decoded frame that carry the top of the screen, owned: what the inputs (png_input,
// raw_input) hand to the cell reader. Rows above them are decoded or skipped but never kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cells.h"

namespace reader {

struct TopRows {
  int32_t width = 0;
  int32_t height = 0;  // of the whole image
  PixelFormat format = PixelFormat::Rgb24;
  int32_t firstRow = 0;
  int32_t rowCount = 0;  // rows [firstRow, firstRow + rowCount) of the image are in `pixels`
  size_t stride = 0;
  std::vector<uint8_t> pixels;

  FrameRows view() const {
    FrameRows frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    frame.firstRow = firstRow;
    for (int32_t row = 0; row < rowCount; ++row) frame.rows.push_back(pixels.data() + row * stride);
    return frame;
  }
};

// `rows` cut to the rows that an image `height` tall has.
inline RowRange rowsWithin(RowRange rows, int32_t height) {
  const int64_t first = std::clamp<int64_t>(rows.first, 0, height);
  const int64_t end = std::clamp<int64_t>(int64_t{rows.first} + rows.count, first, height);
  return {static_cast<int32_t>(first), static_cast<int32_t>(end - first)};
}

// A whole decoded picture, 8-bit RGB, rows from the top with no padding.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Images larger than this on either side are refused before anything is allocated for them.
constexpr int32_t maximumImageSide = 1 << 16;

}  // namespace reader
