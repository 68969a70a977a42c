// The one PNG writer of the tree (the dataset export, the runner's frames, the benchmark's captures): 8-bit
// grey, RGB or RGBA, not interlaced, deflated whole by libdeflate into a zlib stream that any PNG reader takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/decode/image_view.h"

namespace reader {

// libdeflate's levels: 0 stores the rows uncompressed, 1 is the fastest compression, 12 the smallest output;
// 6 compresses about as much as zlib's default.
constexpr int minimumPngLevel = 0;
constexpr int maximumPngLevel = 12;

// The image as PNG bytes: grey stays grey, RGB and BGR become RGB, RGBA and BGRA become RGBA. Throws
// std::invalid_argument on a level outside [0, 12] or an image that imageFault finds wrong.
std::vector<uint8_t> encodePng(const ImageView& image, int level);

// Encodes the image and writes it to `path`; throws std::runtime_error naming the file when it cannot be
// written whole.
void writePng(const ImageView& image, const std::string& path, int level);

}  // namespace reader
