// The simulated screen: where a one-pixel cell lands under each placement, colour clamping and alpha
// blending over the scene, the scene itself, and frames written as PNG and raw RGB.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "module/host/natives.h"
#include "reader/encode/png_output.h"
#include "sim/sim.h"
#include "tests/support/scratch_directory.h"

namespace {

// Calls the draw native directly, without loading a module, and checks the bytes it leaves in the
// simulated host's framebuffer. callNative is handed no host, so a Host is built from screenOf's
// scenario before the first draw. Painted cells are found by looking for pure white, which works
// only because the scene itself contains none; a later test checks that property. The last test
// sends a drawn frame through the PNG and raw writers and compares the bytes.
constexpr uint64_t drawRectangle = natives::DrawRect;

// Cell n of a painted line as the module computes its x: (j * LineWidth + i * CharWidth) + PixelWidth.
float cellX(int n, int width) {
  const float pixel = 1.0f / static_cast<float>(width);
  // The sum comes to (n + 1) * pixel: cell 11 at width 2560 gives 3 + 8 + 1 = 12 pixels. It stays
  // in three terms because float rounding depends on the order of operations.
  return (static_cast<float>(n % 8) * pixel + static_cast<float>(n / 8) * (pixel * 8.0f)) + pixel;
}

bool isWhite(const uint8_t* pixel) { return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255; }

std::vector<int> whiteColumns(const sim::Framebuffer& frame, int row) {
  std::vector<int> columns;
  for (int x = 0; x < frame.width; ++x)
    if (isWhite(frame.pixel(x, row))) columns.push_back(x);
  return columns;
}

int whiteRows(const sim::Framebuffer& frame, int column) {
  int rows = 0;
  for (int y = 0; y < frame.height; ++y) rows += isWhite(frame.pixel(column, y));
  return rows;
}

sim::Scenario screenOf(sim::Placement placement, bool snap, int width = 1920, int height = 1080) {
  sim::Scenario scenario;
  scenario.world.screen = {width, height, placement, snap};
  return scenario;
}

TEST(Screen, AOnePixelCellLandsInTheColumnOfItsPlacement) {
  using sim::Placement;
  // With Centre, cell n spans n + 0.5 to n + 1.5 pixels, and snapping puts it in column n; Corner
  // spans n + 1 to n + 2, so column n + 1. Unsnapped, both edges are ties. Rounding ties to even
  // turns cell 0's 0.5 and 1.5 into 0 and 2, two columns, and cell 1's 1.5 and 2.5 into 2 and 2,
  // none. A height of 0.05 is 54 rows of 1080; centred on y = 0, only 27 are on screen.
  const struct {
    Placement placement;
    bool snap;
    int width, cell;
    std::vector<int> columns;
    int rows;
  } cases[] = {
      {Placement::Centre, true, 1920, 0, {0}, 27},     {Placement::Centre, true, 1920, 1, {1}, 27},
      {Placement::Centre, true, 1920, 7, {7}, 27},     {Placement::Centre, true, 1920, 175, {175}, 27},
      {Placement::Centre, true, 2560, 11, {11}, 27},   {Placement::Corner, true, 1920, 0, {1}, 54},
      {Placement::Corner, true, 1920, 175, {176}, 54}, {Placement::Centre, false, 1920, 0, {0, 1}, 27},
      {Placement::Centre, false, 1920, 1, {}, 0},      {Placement::Centre, false, 2560, 11, {}, 0},
  };
  for (const auto& c : cases) {
    sim::Host host(screenOf(c.placement, c.snap, c.width));
    const float width = 1.0f / static_cast<float>(c.width);
    // The colour 256 must be clamped to 255, or isWhite would not find the cell.
    callNative(drawRectangle, cellX(c.cell, c.width), 0.0f, width, 0.05f, int32_t{256}, int32_t{256}, int32_t{256},
               int32_t{256});
    const sim::Framebuffer& frame = host.framebuffer();
    EXPECT_EQ(whiteColumns(frame, 0), c.columns) << "cell " << c.cell << " at width " << c.width;
    // An empty expectation has no columns[0] to index.
    if (!c.columns.empty()) {
      EXPECT_EQ(whiteRows(frame, c.columns[0]), c.rows) << "cell " << c.cell;
    }
  }
}

// Alpha is clamped like the colours, so 256 paints opaque, while alpha 0 must leave the scene's
// value.
TEST(Screen, ColoursAreClampedAndAlphaBlendedOverTheScene) {
  const struct {
    int32_t red, green, blue, alpha;
    int expected[3];  // -1: the scene's value, -2: half way between 255 and the scene's value
  } cases[] = {
      {256, 256, 256, 256, {255, 255, 255}},
      {-5, 300, 0, 255, {0, 255, 0}},
      {200, 100, 50, 0, {-1, -1, -1}},
      {255, 255, 255, 128, {-2, -2, -2}},
  };
  for (const auto& c : cases) {
    // Both sides are powers of two, so the fractions below are exact floats and the rectangle
    // covers just pixel (10, 10).
    sim::Host host(screenOf(sim::Placement::Corner, true, 64, 32));
    const uint8_t* scene = host.framebuffer().pixel(10, 10);
    // The scene's bytes are copied before the draw, because the blend is computed from what was
    // there beforehand.
    const uint8_t under[3] = {scene[0], scene[1], scene[2]};
    callNative(drawRectangle, 10.0f / 64, 10.0f / 32, 1.0f / 64, 1.0f / 32, c.red, c.green, c.blue, c.alpha);
    const uint8_t* pixel = host.framebuffer().pixel(10, 10);
    for (int channel = 0; channel < 3; ++channel) {
      // The added 127 rounds the division to the nearest value: over a scene value of 100, (32640
      // + 12700 + 127) / 255 gives 178.
      const int expected = c.expected[channel] == -1   ? under[channel]
                           : c.expected[channel] == -2 ? (255 * 128 + under[channel] * 127 + 127) / 255
                                                       : c.expected[channel];
      EXPECT_EQ(pixel[channel], expected) << c.red << "," << c.green << "," << c.blue << "," << c.alpha;
    }
    const uint8_t* beside = host.framebuffer().pixel(11, 10);
    // Alpha 0 is exempt because both pixels then still show the scene, where neighbours may be
    // equal.
    EXPECT_FALSE(beside[0] == pixel[0] && beside[1] == pixel[1] && c.alpha > 0) << "one pixel only";
  }
}

TEST(Screen, RectanglesOffTheScreenOrInsideOutPaintNothing) {
  sim::Host host(screenOf(sim::Placement::Corner, true, 16, 8));
  // One copy serves the whole loop, since no case may change a byte.
  const std::vector<uint8_t> scene = host.framebuffer().rgb;
  const struct {
    float x, y, width, height;
  } cases[] = {
      {1.0f, 0.5f, 0.5f, 0.5f},
      {0.5f, 1.0f, 0.5f, 0.5f},
      {-2.0f, 0.0f, 1.0f, 1.0f},
      {0.5f, 0.5f, -0.25f, 0.25f},
      {0.0f, 0.0f, 0.0f, 1.0f},
      {1e30f, 0.0f, 1e30f, 1.0f},
      {0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f},
      {0.0f, 0.0f, std::numeric_limits<float>::infinity(), 1.0f},
  };
  // The cases start at or beyond an edge, have a negative or zero width, or hold values too large
  // for an integer pixel position, NaN or infinity. An infinite width is expected to paint
  // nothing, not to be clipped to the screen.
  for (const auto& c : cases) {
    callNative(drawRectangle, c.x, c.y, c.width, c.height, int32_t{255}, int32_t{255}, int32_t{255}, int32_t{255});
    EXPECT_EQ(host.framebuffer().rgb, scene) << c.x << " " << c.y << " " << c.width << " " << c.height;
  }
  // This draw comes last because it does change the frame. It runs from 0.75 * 16 = 12 to column
  // 28 and is cut at 16, leaving 12 to 15.
  callNative(drawRectangle, 0.75f, 0.0f, 1.0f, 1.0f, int32_t{255}, int32_t{255}, int32_t{255}, int32_t{255});
  EXPECT_EQ(whiteColumns(host.framebuffer(), 7), (std::vector<int>{12, 13, 14, 15})) << "clipped at the edge";
}

TEST(Screen, TheSceneIsNeverBlackOrWhiteAndChangesFromFrameToFrame) {
  sim::Host host(screenOf(sim::Placement::Centre, true, 320, 200));
  host.runFrame();
  // Held by value, so that running the next frame cannot alter it.
  const sim::Framebuffer first = host.framebuffer();
  host.runFrame();
  const sim::Framebuffer second = host.framebuffer();
  EXPECT_NE(first.rgb, second.rgb);
  // Three bytes make a pixel, so i / 3 in the messages is the pixel's index, counted row by row.
  // ASSERT stops at the first bad one instead of reporting up to 64000.
  for (size_t i = 0; i < second.rgb.size(); i += 3) {
    ASSERT_FALSE(second.rgb[i] == 0 && second.rgb[i + 1] == 0 && second.rgb[i + 2] == 0) << "black at " << i / 3;
    ASSERT_FALSE(isWhite(&second.rgb[i])) << "white at " << i / 3;
  }
}

TEST(Screen, AFrameWrittenAsPngReadsBackTheSameAndRawIsPlainRgb) {
  // A row of 97 pixels is 291 bytes, not a multiple of four, so any row padding would show up in
  // the comparisons.
  sim::Host host(screenOf(sim::Placement::Centre, true, 97, 31));
  callNative(drawRectangle, 0.5f, 0.5f, 0.25f, 0.25f, int32_t{0}, int32_t{0}, int32_t{0}, int32_t{255});
  const sim::Framebuffer& frame = host.framebuffer();
  const support::ScratchDirectory scratch("sim-frame");
  const std::string png = scratch.string() + "/frame.png";
  const reader::ImageView image =
      reader::packedImage(frame.rgb.data(), frame.width, frame.height, reader::PixelFormat::Rgb24);
  reader::writePng(image, png, 1);
  const sim::Framebuffer back = sim::readPng(png);
  EXPECT_EQ(back.width, 97);
  EXPECT_EQ(back.height, 31);
  EXPECT_EQ(back.rgb, frame.rgb);

  const std::string raw = scratch.string() + "/frame.rgb";
  sim::writeRaw(frame, raw);
  std::ifstream file(raw, std::ios::binary);
  // istreambuf_iterator keeps whitespace bytes, which istream_iterator would skip. The extra
  // parentheses stop the line from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Equality also rules out a header: the file is exactly 97 * 31 * 3 = 9021 bytes.
  EXPECT_EQ(bytes, frame.rgb);

  EXPECT_THROW(sim::readPng(raw), std::runtime_error) << "a file that is no PNG is refused";
}

}  // namespace
