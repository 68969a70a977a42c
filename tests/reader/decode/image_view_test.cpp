// The image view as callers hand it over: the views that are refused and why, and the rows the cell
// reader gets from each layout (in place when packed, copied packed otherwise, cut to the image).
#include "reader/decode/image_view.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using reader::ImageView;
using reader::PixelFormat;

TEST(ImageView, FaultsNameWhatIsWrong) {
  const uint8_t pixels[64] = {};
  const struct {
    ImageView view;
    const char* fault;  // empty: accepted
  } cases[] = {
      {{pixels, 4, 4, 12, 3, PixelFormat::Rgb24}, ""},
      {{pixels + 36, 4, 4, -12, 3, PixelFormat::Rgb24}, ""},  // flipped
      {{pixels, 2, 4, 12, 6, PixelFormat::Rgb24}, ""},        // every second column
      {{pixels, 5, 1, 0, 3, PixelFormat::Rgb24}, ""},         // one row needs no row stride
      {{pixels, 0, 4, 12, 3, PixelFormat::Rgb24}, "an image of 0x4 pixels"},
      {{pixels, 4, 65537, 12, 3, PixelFormat::Rgb24}, "an image of 4x65537 pixels"},
      {{nullptr, 4, 4, 12, 3, PixelFormat::Rgb24}, "an image without pixels"},
      {{pixels, 4, 4, 16, 3, PixelFormat::Rgba}, "a pixel stride of 3 bytes for pixels of 4 bytes"},
      {{pixels, 4, 4, 11, 3, PixelFormat::Rgb24}, "a stride of 11 bytes for rows of 4 pixels"},
      {{pixels, 4, 4, -11, 3, PixelFormat::Rgb24}, "a stride of -11 bytes for rows of 4 pixels"},
      {{pixels, 4, 4, 20, 6, PixelFormat::Rgb24}, "a stride of 20 bytes for rows of 4 pixels"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reader::imageFault(c.view), c.fault) << c.view.width << "x" << c.view.height << " " << c.view.rowStride;
}

TEST(ImageView, RowsComeInPlaceWhenPackedAndCopiedOtherwise) {
  std::vector<uint8_t> pixels(6 * 10 * 3);
  std::iota(pixels.begin(), pixels.end(), uint8_t{0});
  std::vector<uint8_t> buffer;

  const ImageView packed = reader::packedImage(pixels.data(), 6, 10, PixelFormat::Rgb24);
  const reader::FrameRows rows = reader::frameRows(packed, {7, 5}, buffer);  // cut to rows 7 to 9
  EXPECT_EQ(rows.firstRow, 7);
  EXPECT_EQ(rows.height, 10);
  ASSERT_EQ(rows.rows.size(), 3u);
  for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(rows.rows[row], pixels.data() + (7 + row) * 18);
  EXPECT_TRUE(buffer.empty());

  const ImageView flipped{pixels.data() + 9 * 18, 6, 10, -18, 3, PixelFormat::Rgb24};
  EXPECT_EQ(reader::frameRows(flipped, {0, 2}, buffer).rows[1], pixels.data() + 8 * 18);

  // Every second pixel of the left half of each row, as BGR: the copies hold those pixels packed.
  const ImageView spaced{pixels.data(), 3, 10, 18, 6, PixelFormat::Bgr24};
  const reader::FrameRows copied = reader::frameRows(spaced, {2, 2}, buffer);
  EXPECT_EQ(copied.format, PixelFormat::Bgr24);
  ASSERT_EQ(copied.rows.size(), 2u);
  for (int32_t row = 0; row < 2; ++row)
    for (int32_t x = 0; x < 3; ++x)
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_EQ(copied.rows[row][x * 3 + channel], pixels[(2 + row) * 18 + x * 6 + channel]) << row << "," << x;
}

}  // namespace
