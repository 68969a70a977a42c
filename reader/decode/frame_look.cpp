// Two thresholds decide: the mean difference (an encoder's noise on a repeated frame stays near 0.1 level
// in H.264 at crf 23, a moving scene gives several) and the share of samples that differ by more than
// the noise does (a changed line alone moves hundreds of the band's samples).
#include "reader/decode/frame_look.h"

#include <cstdlib>

namespace reader {

namespace {

constexpr int meanDifferenceAllowed = 1;     // levels, on average over the samples
constexpr int largeDifference = 24;          // levels: more than an encoder's noise moves a repeated pixel
constexpr int largeDifferencesPerMille = 2;  // samples that may differ by that much, per thousand

}  // namespace

namespace {

// The luma of every `step`th pixel of a row, one loop per pixel format: the format known at compile time,
// the loop has no branch and no growing vector in it (the scenario runner takes the look of each marker,
// a band of 1920 by 27 pixels, and that loop took 5% of its run).
template <PixelFormat format>
uint8_t* rowLuma(const uint8_t* row, int32_t width, int step, uint8_t* out) {
  constexpr size_t bytes = format == PixelFormat::Grey8                                   ? 1
                           : format == PixelFormat::Rgb24 || format == PixelFormat::Bgr24 ? 3
                                                                                          : 4;
  for (int32_t x = 0; x < width; x += step) *out++ = static_cast<uint8_t>(pixelLuma(row + x * bytes, format));
  return out;
}

}  // namespace

FrameLook lookOf(const FrameRows& rows, int columnStep) {
  FrameLook look;
  look.width = rows.width;
  look.height = rows.height;
  look.firstRow = rows.firstRow;
  look.rowCount = static_cast<int32_t>(rows.rows.size());
  if (columnStep < 1) columnStep = 1;
  const size_t perRow = rows.width > 0 ? static_cast<size_t>((rows.width + columnStep - 1) / columnStep) : 0;
  look.luma.resize(rows.rows.size() * perRow);
  uint8_t* out = look.luma.data();
  for (const uint8_t* row : rows.rows) {
    switch (rows.format) {
      case PixelFormat::Grey8: out = rowLuma<PixelFormat::Grey8>(row, rows.width, columnStep, out); break;
      case PixelFormat::Rgb24: out = rowLuma<PixelFormat::Rgb24>(row, rows.width, columnStep, out); break;
      case PixelFormat::Bgr24: out = rowLuma<PixelFormat::Bgr24>(row, rows.width, columnStep, out); break;
      case PixelFormat::Rgba: out = rowLuma<PixelFormat::Rgba>(row, rows.width, columnStep, out); break;
      case PixelFormat::Bgra: out = rowLuma<PixelFormat::Bgra>(row, rows.width, columnStep, out); break;
    }
  }
  return look;
}

bool sameGameFrame(const FrameLook& a, const FrameLook& b) {
  if (a.luma.empty() || a.luma.size() != b.luma.size() || a.width != b.width || a.height != b.height ||
      a.firstRow != b.firstRow || a.rowCount != b.rowCount)
    return false;
  uint64_t total = 0, large = 0;
  for (size_t i = 0; i < a.luma.size(); ++i) {
    const int difference = std::abs(int{a.luma[i]} - int{b.luma[i]});
    total += static_cast<uint64_t>(difference);
    large += difference > largeDifference;
  }
  const uint64_t samples = a.luma.size();
  return total <= samples * meanDifferenceAllowed && large * 1000 <= samples * largeDifferencesPerMille;
}

}  // namespace reader
