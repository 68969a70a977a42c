// The screen channel's physical layer: each byte of a text painted as eight one-pixel cells along the
// top edge of the screen, most significant bit first, white for 1. ScreenMetrics are the cell sizes,
// calibrated to the resolution at each switch-on.
#pragma once

#include <cstdint>
#include <string>

struct ScreenMetrics {
  float PixelWidth;  // x of the first cell, as a fraction of the screen width
  float LineWidth;   // width of a cell, and the step from one bit to the next
  float CharWidth;   // step from one character to the next
};

// The metrics in use (initially 0.001, 0, 0).
const ScreenMetrics& screenMetrics();

// x of the cell for bit `bit` of character `character`, in single precision.
float cellX(int32_t character, int32_t bit, const ScreenMetrics& metrics);

// Reads the resolution, sets the metrics and prints them (four console lines).
void calibrateScreen();

// Paints every byte of `text`, newline included, as cells.
void paintText(const std::string& text);

// One cell at `x`, full height of the channel, in the given grey.
void drawCell(float x, int32_t red, int32_t green, int32_t blue);
