// Where the cells of a text land: one pixel apart, eight to a character, the first one pixel from the
// left edge; before any calibration the metrics are 0.001, 0, 0.
#include <gtest/gtest.h>

#include "report/screen.h"

TEST(ScreenMetrics, StartUncalibrated) {
  const ScreenMetrics& metrics = screenMetrics();
  EXPECT_EQ(metrics.PixelWidth, 0.001f);
  EXPECT_EQ(metrics.LineWidth, 0.0f);
  EXPECT_EQ(metrics.CharWidth, 0.0f);
  // Uncalibrated, every cell would sit on the same spot.
  EXPECT_EQ(cellX(21, 7, metrics), 0.001f);
}

TEST(CellX, CellOfBitJOfCharacterILiesAtPixel8iPlusJPlus1) {
  const struct {
    int32_t width;
    int32_t character, bit;
  } cases[] = {
      {1920, 0, 0}, {1920, 0, 7}, {1920, 1, 0}, {1920, 21, 7}, {2560, 21, 7}, {1280, 30, 3}, {3840, 5, 5},
  };
  for (const auto& c : cases) {
    const float pixel = 1.0f / static_cast<float>(c.width);
    const ScreenMetrics metrics{pixel, pixel, pixel * 8.0f};
    const float expected = static_cast<float>(8 * c.character + c.bit + 1) / static_cast<float>(c.width);
    EXPECT_FLOAT_EQ(cellX(c.character, c.bit, metrics), expected)
        << c.width << " wide, character " << c.character << " bit " << c.bit;
  }
  // The first cell is exactly PixelWidth: nothing is added to it but zeros.
  const ScreenMetrics metrics{1.0f / 1920.0f, 1.0f / 1920.0f, 8.0f / 1920.0f};
  EXPECT_EQ(cellX(0, 0, metrics), metrics.PixelWidth);
}
