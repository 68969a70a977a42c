// The simulated screen: a scene under everything (a textured gradient, different every frame, never
// black or white, so a missing cell shows) and the rasteriser of the draw-rectangle calls with the
// host's fill rule, or one of the two other placements the receiver is tested against.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "sim/host_state.h"

namespace sim {
namespace detail {

// The scene's texture at one resolution: a gradient with a checker and noise, never black or white.
static void paintSceneBase(Framebuffer& base, int32_t width, int32_t height) {
  base.width = width;
  base.height = height;
  base.rgb.resize(static_cast<size_t>(width) * height * 3);
  uint8_t* pixel = base.rgb.data();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t green = static_cast<uint8_t>(48 + y * 128 / height);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t noise = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
      noise ^= noise >> 15;
      const uint32_t checker = ((static_cast<uint32_t>(x) >> 3) + (static_cast<uint32_t>(y) >> 3)) & 1u;
      *pixel++ = static_cast<uint8_t>(48 + x * 128 / width + (noise & 15u));
      *pixel++ = static_cast<uint8_t>(green + ((noise >> 4) & 15u));
      *pixel++ = static_cast<uint8_t>(96 + checker * 40 + ((noise >> 8) & 15u));
    }
  }
}

void paintScene(Framebuffer& frame, Framebuffer& base, int32_t width, int32_t height, int frameIndex) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (base.width != width || base.height != height || base.rgb.empty()) paintSceneBase(base, width, height);
  frame.width = width;
  frame.height = height;
  frame.rgb.resize(base.rgb.size());
  if (width == 0) return;
  // each frame the texture scrolls three pixels to the right, wrapping round
  const size_t shift = static_cast<size_t>((static_cast<int64_t>(frameIndex) * 3) % width) * 3;
  const size_t row = static_cast<size_t>(width) * 3;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* from = &base.rgb[y * row];
    uint8_t* to = &frame.rgb[y * row];
    std::copy(from, from + row - shift, to + shift);
    std::copy(from + row - shift, from + row, to);
  }
}

namespace {

uint8_t clampChannel(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

double edge(float value, bool snap) {
  return snap ? std::round(static_cast<double>(value) * 256.0) / 256.0 : static_cast<double>(value);
}

// The pixels [first, last) whose centres c + 0.5 lie in [low, high): the top-left fill rule.
void coveredRange(double low, double high, int32_t size, int32_t* first, int32_t* last) {
  const double from = std::ceil(low - 0.5), to = std::ceil(high - 0.5);
  *first = static_cast<int32_t>(std::clamp(from, 0.0, static_cast<double>(size)));
  *last = static_cast<int32_t>(std::clamp(to, 0.0, static_cast<double>(size)));
}

}  // namespace

void paintRectangle(Framebuffer& frame, const Screen& screen, const DrawCall& draw) {
  if (!std::isfinite(draw.x) || !std::isfinite(draw.y) || !std::isfinite(draw.width) || !std::isfinite(draw.height))
    return;
  const float width = static_cast<float>(frame.width), height = static_cast<float>(frame.height);
  float left, right, top, bottom;
  if (screen.placement == Placement::Centre) {
    left = (draw.x - draw.width * 0.5f) * width;
    right = (draw.x + draw.width * 0.5f) * width;
    top = (draw.y - draw.height * 0.5f) * height;
    bottom = (draw.y + draw.height * 0.5f) * height;
  } else {
    left = draw.x * width;
    right = (draw.x + draw.width) * width;
    top = draw.y * height;
    bottom = (draw.y + draw.height) * height;
  }
  int32_t firstColumn, lastColumn, firstRow, lastRow;
  coveredRange(edge(left, screen.snap), edge(right, screen.snap), frame.width, &firstColumn, &lastColumn);
  coveredRange(edge(top, screen.snap), edge(bottom, screen.snap), frame.height, &firstRow, &lastRow);
  if (firstColumn >= lastColumn || firstRow >= lastRow) return;
  const uint32_t alpha = clampChannel(draw.alpha);
  const uint32_t colour[3] = {clampChannel(draw.red), clampChannel(draw.green), clampChannel(draw.blue)};
  for (int32_t row = firstRow; row < lastRow; ++row) {
    uint8_t* pixel = &frame.rgb[(static_cast<size_t>(row) * frame.width + firstColumn) * 3];
    for (int32_t column = firstColumn; column < lastColumn; ++column)
      for (int channel = 0; channel < 3; ++channel, ++pixel)
        *pixel = static_cast<uint8_t>((colour[channel] * alpha + *pixel * (255 - alpha) + 127) / 255);
  }
}

}  // namespace detail

void writeRaw(const Framebuffer& frame, const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(frame.rgb.data()), static_cast<std::streamsize>(frame.rgb.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write the frame " + path);
}

}  // namespace sim
