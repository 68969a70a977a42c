// The top rows of one decoded frame, owned: what the inputs (png_input, raw_input) hand to the cell reader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/cells.h"

namespace reader {

struct TopRows {
  int32_t width = 0;
  int32_t height = 0;          // of the whole image
  PixelFormat format = PixelFormat::Rgb24;
  int32_t rowCount = 0;        // rows [0, rowCount) are in `pixels`
  size_t stride = 0;
  std::vector<uint8_t> pixels;

  FrameRows view() const {
    FrameRows frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    for (int32_t row = 0; row < rowCount; ++row) frame.rows.push_back(pixels.data() + row * stride);
    return frame;
  }
};

// An input that cannot be read at all: the message names the file (or "-") and what is wrong.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Images larger than this on either side are refused before anything is allocated for them.
constexpr int32_t maximumImageSide = 1 << 16;

}  // namespace reader
