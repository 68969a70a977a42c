// A frame's look in every pixel format and column step: the luma of each sampled pixel as pixelLuma
// gives it, row after row, with the last column of a row whose width the step does not divide.
#include "reader/decode/frame_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using reader::PixelFormat;

// A row of 1933 pixels takes the step of 1 through whole vectors and a tail, with white pixels
// (the largest weighted sum) among them.
TEST(FrameLook, EveryFormatAndStepSamplesAsPixelLumaDoes) {
  for (const int32_t width : {13, 1933}) {
    const int32_t height = 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4 + 7);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    std::fill(pixels.begin() + 6, pixels.begin() + 30, uint8_t{255});
    for (PixelFormat format :
         {PixelFormat::Grey8, PixelFormat::Rgb24, PixelFormat::Bgr24, PixelFormat::Rgba, PixelFormat::Bgra})
      for (int step : {1, 4, 20}) {
        const size_t stride = static_cast<size_t>(width) * reader::bytesPerPixel(format) + 3;
        const reader::FrameRows rows = reader::imageRows(pixels.data(), width, height, stride, format);
        std::vector<uint8_t> expected;
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; x += step)
            expected.push_back(static_cast<uint8_t>(reader::pixelLuma(
                pixels.data() + y * stride + static_cast<size_t>(x) * reader::bytesPerPixel(format), format)));
        EXPECT_EQ(reader::lookOf(rows, step).luma, expected)
            << reader::pixelFormatName(format) << " step " << step << " width " << width;
      }
  }
}

}  // namespace
