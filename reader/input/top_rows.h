// The rows of one decoded frame that carry the top of the screen, owned: what the inputs (png_input,
// raw_input) hand to the cell reader. Rows above them are decoded or skipped but never kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/decode/cells.h"
#include "reader/decode/image_view.h"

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

// A whole decoded picture, 8-bit RGB, rows from the top with no padding.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace reader
