// Where the cells of a text land (one pixel apart, eight to a character, the first one pixel from the
// left edge), and calibration and painting as the host sees them: the four console lines of a
// switch-on, and the draw calls of a painted line (position, size, colour and alpha of every cell).
#include <gtest/gtest.h>

#include <string>

#include "tests/module/app/scene.h"
#include "tests/module/report/channel.h"
#include "module/report/screen.h"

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

TEST(CalibrateScreen, PrintsTheResolutionAndTheMetricsAtEachSwitchOn) {
  const struct {
    int32_t width, height;
    const char* lines;
  } cases[] = {
      {1920, 1080, "screen:1920|1080\nPixelWidth:0.000520833\nLineWidth:0.000520833\nCharWidth:0.00416667\n"},
      {2560, 1440, "screen:2560|1440\nPixelWidth:0.000390625\nLineWidth:0.000390625\nCharWidth:0.003125\n"},
      {1280, 720, "screen:1280|720\nPixelWidth:0.00078125\nLineWidth:0.00078125\nCharWidth:0.00625\n"},
  };
  for (const auto& c : cases) {
    sim::Scenario scenario;
    scenario.world.screen.width = c.width;
    scenario.world.screen.height = c.height;
    releaseKey(scenario, 1, detectorKey);
    Scene scene(scenario);
    scene.runThrough(1);
    EXPECT_EQ(scene.consoleOfFrame[1].substr(0, std::string(c.lines).size()), c.lines) << c.width;
  }
}

// A width of zero or less would make the metrics infinite: they stay as they were, and the four lines
// are still written.
TEST(CalibrateScreen, KeepsTheMetricsWhenTheWidthIsNotPositive) {
  const struct {
    int32_t widthAtFirstSwitchOn;
    int32_t badWidth;
    const char* lines;
  } cases[] = {
      {0, 0, "screen:0|1080\nPixelWidth:0.001\nLineWidth:0\nCharWidth:0\n"},
      {1920, 0, "screen:0|1080\nPixelWidth:0.000520833\nLineWidth:0.000520833\nCharWidth:0.00416667\n"},
      {1920, -1920, "screen:-1920|1080\nPixelWidth:0.000520833\nLineWidth:0.000520833\nCharWidth:0.00416667\n"},
  };
  for (const auto& c : cases) {
    sim::Scenario scenario;
    scenario.world.screen.width = c.widthAtFirstSwitchOn;
    releaseKey(scenario, 1, detectorKey);
    releaseKey(scenario, 2, detectorKey);
    const int32_t badWidth = c.badWidth;
    scenario.changes.push_back({3, [badWidth](sim::World& world) { world.screen.width = badWidth; }});
    releaseKey(scenario, 4, detectorKey);
    Scene scene(scenario);
    scene.runThrough(4);
    EXPECT_EQ(scene.consoleOfFrame[4].substr(0, std::string(c.lines).size()), c.lines) << c.badWidth;
  }
}

TEST(PaintText, PaintsEightOnePixelCellsPerCharacterAlongTheTopEdge) {
  for (const int32_t width : {1920, 2560}) {
    sim::Scenario scenario;
    scenario.world.screen.width = width;
    releaseKey(scenario, 1, detectorKey);
    Scene scene(scenario);
    scene.runThrough(1);

    // No trucks: the census frame paints the marker line, newline included.
    const std::vector<sim::DrawCall> cells = scene.host.drawsInFrame(1);
    const std::string text = markerLine();
    ASSERT_EQ(cells.size(), 8 * text.size());
    const float pixel = 1.0f / static_cast<float>(width);
    for (size_t n = 0; n < cells.size(); ++n) {
      const sim::DrawCall& cell = cells[n];
      const bool one = (static_cast<unsigned char>(text[n / 8]) & (0x80u >> (n % 8))) != 0;
      const int32_t grey = one ? 256 : 0;
      EXPECT_FLOAT_EQ(cell.x, static_cast<float>(n + 1) / static_cast<float>(width)) << "cell " << n;
      EXPECT_EQ(cell.y, 0.0f);
      EXPECT_EQ(cell.width, pixel);
      EXPECT_EQ(cell.height, 0.05f);
      EXPECT_EQ(cell.red, grey) << "cell " << n;
      EXPECT_EQ(cell.green, grey);
      EXPECT_EQ(cell.blue, grey);
      EXPECT_EQ(cell.alpha, 256);
    }
    // The first character, "0" (0x30), and the last, the newline (0x0A), cell by cell.
    const int32_t zeroCharacter[8] = {0, 0, 256, 256, 0, 0, 0, 0};
    const int32_t newline[8] = {0, 0, 0, 0, 256, 0, 256, 0};
    for (size_t bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(cells[bit].red, zeroCharacter[bit]);
      EXPECT_EQ(cells[cells.size() - 8 + bit].red, newline[bit]);
    }
    EXPECT_EQ(cells.front().x, pixel);
    EXPECT_FLOAT_EQ(cells.back().x, 176.0f / static_cast<float>(width));
  }
}
