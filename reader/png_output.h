// The one PNG writer of the tree (the dataset export, the runner's frames, the benchmark's captures): 8-bit
// grey, RGB or RGBA, not interlaced, deflated whole by libdeflate into a zlib stream that any PNG reader takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cells.h"

namespace reader {

// libdeflate's levels: 0 stores the rows uncompressed, 1 is the fastest compression, 12 the smallest output;
// 6 compresses about as much as zlib's default.
constexpr int minimumPngLevel = 0;
constexpr int maximumPngLevel = 12;

// An image in memory, not owned: `height` rows of `width` pixels, each row `stride` bytes after the last.
struct ImageView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::Rgb24;
};

// The image as PNG bytes: grey stays grey, RGB and BGR become RGB, RGBA and BGRA become RGBA. Throws
// std::invalid_argument on a level outside [0, 12], a side outside [1, 65536] or a stride shorter than a row.
std::vector<uint8_t> encodePng(const ImageView& image, int level);

// Encodes the image and writes it to `path`; throws std::runtime_error naming the file when it cannot be
// written whole.
void writePng(const ImageView& image, const std::string& path, int level);

}  // namespace reader
