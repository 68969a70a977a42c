// ScreenMetrics, their calibration to the screen resolution, and the painter that turns a text into a
// row of one-pixel cells at the top of the screen through the draw-rectangle native.
#include "module/report/screen.h"

#include <iostream>

#include "module/host/natives.h"
#include "module/report/wire.h"

// Written only by calibrateScreen (at each switch-on of the detector), read by paintText and drawCell.
static ScreenMetrics calibratedMetrics{0.001f, 0.0f, 0.0f};

constexpr float cellTop = 0.0f;
constexpr float cellHeight = static_cast<float>(wire::cellHeight);
static_assert(cellHeight == 0.05f, "the height the channel has always been drawn with");
// 256, not 255: the colour and alpha values the channel has always drawn with.
constexpr int32_t white = 256;
constexpr int32_t black = 0;
constexpr int32_t cellAlpha = 256;

const ScreenMetrics& screenMetrics() { return calibratedMetrics; }

float cellX(int32_t character, int32_t bit, const ScreenMetrics& metrics) {
  // The two products are summed before the offset is added, all in single precision.
  const float withinText =
      static_cast<float>(bit) * metrics.LineWidth + static_cast<float>(character) * metrics.CharWidth;
  return withinText + metrics.PixelWidth;
}

void calibrateScreen() {
  // Zero first: if the native writes nothing, the line shows 0|0 and the metrics are kept.
  int32_t width = 0;
  int32_t height = 0;
  callNative(natives::ScreenResolution, &width, &height);
  std::cout << "screen:" << width << "|" << height << std::endl;
  // A width of zero or less would make every metric infinite or negative; the previous ones stay.
  if (width > 0) {
    const float pixel = 1.0f / static_cast<float>(width);
    calibratedMetrics = ScreenMetrics{pixel, pixel, pixel * static_cast<float>(wire::cellsPerCharacter)};
  }
  std::cout << "PixelWidth:" << calibratedMetrics.PixelWidth << std::endl;
  std::cout << "LineWidth:" << calibratedMetrics.LineWidth << std::endl;
  std::cout << "CharWidth:" << calibratedMetrics.CharWidth << std::endl;
}

void paintText(const std::string& text) {
  for (size_t character = 0; character < text.size(); ++character) {
    const unsigned char code = static_cast<unsigned char>(text[character]);
    for (int32_t bit = 0; bit < wire::cellsPerCharacter; ++bit) {
      const int32_t grey = (code & (0x80u >> bit)) != 0 ? white : black;
      drawCell(cellX(static_cast<int32_t>(character), bit, calibratedMetrics), grey, grey, grey);
    }
  }
}

void drawCell(float x, int32_t red, int32_t green, int32_t blue) {
  callNative(natives::DrawRect, x, cellTop, calibratedMetrics.LineWidth, cellHeight, red, green, blue, cellAlpha);
}
