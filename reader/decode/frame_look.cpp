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

template <PixelFormat format>
constexpr size_t pixelBytes = format == PixelFormat::Grey8                                   ? 1
                              : format == PixelFormat::Rgb24 || format == PixelFormat::Bgr24 ? 3
                                                                                             : 4;

// The luma of every `step`th pixel of a row, one loop per pixel format: the format known at compile time,
// the loop has no branch and no growing vector in it (the scenario runner takes the look of each marker,
// a band of 1920 by 27 pixels, and that loop took 5% of its run).
template <PixelFormat format>
uint8_t* rowLuma(const uint8_t* row, int32_t width, int step, uint8_t* out) {
  for (int32_t x = 0; x < width; x += step)
    *out++ = static_cast<uint8_t>(pixelLuma(row + x * pixelBytes<format>, format));
  return out;
}

// Every pixel of a row, the step that all but the video reader take: a loop the compiler vectorises. The
// three-byte layouts need a byte shuffle that x86-64's baseline lacks, so where the compiler can build a
// function twice, the loader picks an AVX2 copy on processors that have it: the look of a 1920 by 26 band
// takes some 14 microseconds instead of 55, where a raw file's read spent a third of its time.
// Not under ThreadSanitizer: the loader calls a clone's resolver while it relocates the program, before the
// sanitizer's runtime is up, and the resolver's instrumentation crashes the program before main.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRUCKCAST_NO_VECTOR_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TRUCKCAST_NO_VECTOR_CLONES
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute) && !defined(TRUCKCAST_NO_VECTOR_CLONES)
#if __has_attribute(target_clones)
#define TRUCKCAST_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TRUCKCAST_VECTOR_CLONES
#define TRUCKCAST_VECTOR_CLONES
#endif

template <PixelFormat format>
[[gnu::always_inline]] inline uint8_t* denseLuma(const uint8_t* __restrict row, int32_t width,
                                                 uint8_t* __restrict out) {
  for (int32_t x = 0; x < width; ++x)
    out[x] = static_cast<uint8_t>(pixelLuma(row + static_cast<size_t>(x) * pixelBytes<format>, format));
  return out + (width > 0 ? width : 0);
}

TRUCKCAST_VECTOR_CLONES uint8_t* denseRgb24(const uint8_t* row, int32_t width, uint8_t* out) {
  return denseLuma<PixelFormat::Rgb24>(row, width, out);
}
TRUCKCAST_VECTOR_CLONES uint8_t* denseBgr24(const uint8_t* row, int32_t width, uint8_t* out) {
  return denseLuma<PixelFormat::Bgr24>(row, width, out);
}
TRUCKCAST_VECTOR_CLONES uint8_t* denseRgba(const uint8_t* row, int32_t width, uint8_t* out) {
  return denseLuma<PixelFormat::Rgba>(row, width, out);
}
TRUCKCAST_VECTOR_CLONES uint8_t* denseBgra(const uint8_t* row, int32_t width, uint8_t* out) {
  return denseLuma<PixelFormat::Bgra>(row, width, out);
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
    if (columnStep == 1) {
      switch (rows.format) {
        case PixelFormat::Grey8: out = denseLuma<PixelFormat::Grey8>(row, rows.width, out); break;
        case PixelFormat::Rgb24: out = denseRgb24(row, rows.width, out); break;
        case PixelFormat::Bgr24: out = denseBgr24(row, rows.width, out); break;
        case PixelFormat::Rgba: out = denseRgba(row, rows.width, out); break;
        case PixelFormat::Bgra: out = denseBgra(row, rows.width, out); break;
      }
      continue;
    }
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
