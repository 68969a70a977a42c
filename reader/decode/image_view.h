// The one image type that callers hand the receiver: pixels in memory, not owned, laid out as numpy, a
// decoder or a framebuffer holds them. The frame feed reads it; the PNG and JPEG writers encode it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/decode/cells.h"

namespace reader {

// Images larger than this on either side are refused before anything is allocated for them.
constexpr int32_t maximumImageSide = 1 << 16;

// `rows` cut to the rows that an image `height` tall has.
inline RowRange rowsWithin(RowRange rows, int32_t height) {
  const int64_t first = std::clamp<int64_t>(rows.first, 0, height);
  const int64_t end = std::clamp<int64_t>(int64_t{rows.first} + rows.count, first, height);
  return {static_cast<int32_t>(first), static_cast<int32_t>(end - first)};
}

// Pixel (x, y) starts at pixels + y * rowStride + x * pixelStride, its channels one after another in the
// order `format` names. A negative row stride walks up from `pixels` (a view flipped upside down); a pixel
// stride wider than a pixel skips bytes between pixels (every second column of an array).
struct ImageView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t rowStride = 0;
  ptrdiff_t pixelStride = 0;
  PixelFormat format = PixelFormat::Rgb24;
};

// Rows from the top, `rowStride` bytes apart (0: no padding), pixels packed.
ImageView packedImage(const uint8_t* pixels, int32_t width, int32_t height, PixelFormat format, size_t rowStride = 0);

// What is wrong with the view, in words, or empty: no pixels, a side outside [1, 65536], pixels that
// overlap, or rows that overlap.
std::string imageFault(const ImageView& image);

// Whether a row's pixels lie one after another with no byte between them.
inline bool packedPixels(const ImageView& image) { return image.pixelStride == bytesPerPixel(image.format); }

// Rows `wanted` of the image (cut to its height) as the cell reader takes them: where they lie when the
// pixels are packed, else copied packed into `buffer`, which then holds them for as long as the rows are read.
FrameRows frameRows(const ImageView& image, RowRange wanted, std::vector<uint8_t>& buffer);

}  // namespace reader
