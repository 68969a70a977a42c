// The check that every row of the band shows the cells that the sampled rows read (cells.cpp): a row at a
// time in byte lanes, so that a lossy frame's 26 rows at 1080p cost a fraction of the read; and the words
// of a refusal, which name the damaged columns and the rows of the first.
#include "reader/decode/band_check.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace reader {

namespace {

constexpr int32_t maximumBandCells = 8 * (maximumLineLength + 1);

// The lumas that each cell's rows may show, as an offset and a width, so that one unsigned comparison of
// bytes tells a luma outside them.
struct CellBounds {
  int32_t count = 0;
  std::array<uint8_t, maximumBandCells> low{}, range{};
  bool anyUnknown = false;
  bool outside(int32_t cell, int value) const { return static_cast<uint8_t>(value - low[cell]) > range[cell]; }
};

CellBounds cellBounds(const std::vector<uint8_t>& expected, int32_t available, const CellLevels& levels, bool exact) {
  CellBounds bounds;
  bounds.count = std::clamp(std::min(static_cast<int32_t>(expected.size()), available), 0, maximumBandCells);
  const int sixth = (levels.light - levels.dark) / 6;
  // Past the midpoint: a luma exactly on it is the dark side's, as 2 * value > dark + light would say.
  const int darkSide = (levels.dark + levels.light) / 2, lightSide = (levels.dark + levels.light + 1) / 2;
  auto bound = [&](int32_t cell, int from, int to) {
    from = std::clamp(from, 0, 255), to = std::clamp(to, 0, 255);
    bounds.low[cell] = static_cast<uint8_t>(from), bounds.range[cell] = static_cast<uint8_t>(to - from);
  };
  for (int32_t cell = 0; cell < bounds.count; ++cell) {
    if (expected[cell] == unknownCell) {
      bound(cell, 0, 255);
      bounds.anyUnknown = true;
    } else if (exact) {
      const int level = expected[cell] ? levels.light : levels.dark;
      bound(cell, level - sixth, level + sixth);
    } else if (expected[cell]) {
      bound(cell, lightSide, 255);
    } else {
      bound(cell, 0, darkSide);
    }
  }
  return bounds;
}

// The luma of `count` pixels of three or four bytes into bytes, in 16-bit lanes (the weighted sum stays
// below 65,536) so that the compiler vectorises the loop.
template <int bytes>
[[gnu::always_inline]] inline void lumaBody(const uint8_t* __restrict pixels, int32_t count, int redAt,
                                            uint8_t* __restrict out) {
  const uint16_t redWeight = redAt == 0 ? 77 : 29, blueWeight = redAt == 0 ? 29 : 77;
  for (int32_t at = 0; at < count; ++at) {
    const uint8_t* pixel = pixels + static_cast<ptrdiff_t>(at) * bytes;
    const auto sum = static_cast<uint16_t>(redWeight * pixel[0] + 150 * pixel[1] + blueWeight * pixel[2] + 128);
    out[at] = static_cast<uint8_t>(sum >> 8);
  }
}

// Three-byte pixels need shuffles that the x86-64 baseline lacks: an AVX2 build of the loop, chosen at run
// time, vectorises them too (some three times quicker on lossy rgb24 frames).
void lumaOf3Baseline(const uint8_t* __restrict pixels, int32_t count, int redAt, uint8_t* __restrict out) {
  lumaBody<3>(pixels, count, redAt, out);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void lumaOf3Avx2(const uint8_t* __restrict pixels, int32_t count, int redAt,
                                         uint8_t* __restrict out) {
  lumaBody<3>(pixels, count, redAt, out);
}
const auto lumaOf3 = [] {
  __builtin_cpu_init();  // this runs among the static initialisers, perhaps before libgcc's own
  return __builtin_cpu_supports("avx2") ? lumaOf3Avx2 : lumaOf3Baseline;
}();
#else
const auto lumaOf3 = lumaOf3Baseline;
#endif

template <PixelFormat format>
void lumaRow(const uint8_t* pixels, int32_t count, uint8_t* out) {
  constexpr int redAt = format == PixelFormat::Rgb24 || format == PixelFormat::Rgba ? 0 : 2;
  if constexpr (format == PixelFormat::Rgb24 || format == PixelFormat::Bgr24) lumaOf3(pixels, count, redAt, out);
  else lumaBody<4>(pixels, count, redAt, out);
}

// Marks the cells that some row of the band shows outside their bounds. Each row costs a pass of byte
// comparisons (after a luma conversion for colour); a row that repeats the one above it byte for byte
// (every row of a lossless band) is skipped.
template <PixelFormat format>
void markRows(const FrameRows& frame, int32_t top, int32_t rows, int32_t left, const CellBounds& bounds,
              uint8_t* __restrict damaged) {
  constexpr int bytes = format == PixelFormat::Grey8                                   ? 1
                        : format == PixelFormat::Rgb24 || format == PixelFormat::Bgr24 ? 3
                                                                                       : 4;
  const int32_t count = bounds.count;
  const size_t span = static_cast<size_t>(count) * bytes;
  const uint8_t* __restrict low = bounds.low.data();
  const uint8_t* __restrict range = bounds.range.data();
  std::array<uint8_t, maximumBandCells> lumas;
  const uint8_t* previous = nullptr;
  for (int32_t row = top; row < top + rows; ++row) {
    const uint8_t* pixels = frame.rows[row - frame.firstRow] + static_cast<size_t>(left) * bytes;
    if (previous && std::memcmp(pixels, previous, span) == 0) continue;
    previous = pixels;
    const uint8_t* values = pixels;
    if constexpr (format != PixelFormat::Grey8) {
      lumaRow<format>(pixels, count, lumas.data());
      values = lumas.data();
    }
    for (int32_t cell = 0; cell < count; ++cell)
      damaged[cell] |= static_cast<uint8_t>(static_cast<uint8_t>(values[cell] - low[cell]) > range[cell]);
  }
}

std::vector<int32_t> findDamage(const FrameRows& frame, int32_t top, int32_t rows, int32_t left,
                                const std::vector<uint8_t>& expected, const CellBounds& bounds,
                                const CellLevels& levels) {
  std::array<uint8_t, maximumBandCells> damaged{};
  switch (frame.format) {
    case PixelFormat::Grey8: markRows<PixelFormat::Grey8>(frame, top, rows, left, bounds, damaged.data()); break;
    case PixelFormat::Rgb24: markRows<PixelFormat::Rgb24>(frame, top, rows, left, bounds, damaged.data()); break;
    case PixelFormat::Bgr24: markRows<PixelFormat::Bgr24>(frame, top, rows, left, bounds, damaged.data()); break;
    case PixelFormat::Rgba: markRows<PixelFormat::Rgba>(frame, top, rows, left, bounds, damaged.data()); break;
    case PixelFormat::Bgra: markRows<PixelFormat::Bgra>(frame, top, rows, left, bounds, damaged.data()); break;
  }
  if (bounds.anyUnknown) {
    // Cells not read: damaged where some row is dark and another light. Only refusals come here.
    const int bytes = bytesPerPixel(frame.format), third = (levels.light - levels.dark) / 3;
    for (int32_t cell = 0; cell < bounds.count; ++cell) {
      if (expected[cell] != unknownCell) continue;
      int seen = 0;
      for (int32_t row = top; row < top + rows && seen != 3; ++row) {
        const int value =
            pixelLuma(frame.rows[row - frame.firstRow] + static_cast<size_t>(left + cell) * bytes, frame.format);
        seen |= value <= levels.dark + third ? 1 : value >= levels.light - third ? 2 : 0;
      }
      damaged[cell] = seen == 3;
    }
  }
  std::vector<int32_t> cells;
  for (int32_t cell = 0; cell < bounds.count; ++cell)
    if (damaged[cell]) cells.push_back(cell);
  return cells;
}

// "columns 77 to 88, 90, 91 and 95": `values` (ascending) counted from `offset`, as runs.
std::string runList(const char* singular, const char* plural, const std::vector<int32_t>& values, int32_t offset) {
  constexpr size_t shownRuns = 6;
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (int32_t value : values) {
    if (!runs.empty() && runs.back().second + 1 == value) runs.back().second = value;
    else runs.emplace_back(value, value);
  }
  std::string text = std::string(runs.size() == 1 && runs[0].first == runs[0].second ? singular : plural) + " ";
  for (size_t i = 0; i < runs.size() && i < shownRuns; ++i) {
    if (i > 0) text += i + 1 == runs.size() ? " and " : ", ";
    text += std::to_string(offset + runs[i].first);
    if (runs[i].second > runs[i].first)
      text += (runs[i].second == runs[i].first + 1 ? ", " : " to ") + std::to_string(offset + runs[i].second);
  }
  if (runs.size() > shownRuns) text += " and " + std::to_string(runs.size() - shownRuns) + " more runs";
  return text;
}

// The rows of one damaged column in two groups, those that show its cell as read and those that do not
// (dark and light ones for a cell not read), the group that looks covered first: the one between rows of
// the other, or else the one that reaches the band's lowest row (the sampled rows, at the top, are the
// other's). Both are named, since a cursor at the screen's top edge covers the rows from the top.
std::string describeColumn(const FrameRows& frame, int32_t top, int32_t rows, int32_t column, int32_t cell, bool known,
                           const CellBounds& bounds, const CellLevels& levels) {
  struct Group {
    std::vector<int32_t> rows;
    int low = 255, high = 0;
  } groups[2];
  const int bytes = bytesPerPixel(frame.format), third = (levels.light - levels.dark) / 3;
  for (int32_t row = top; row < top + rows; ++row) {
    const int value = pixelLuma(frame.rows[row - frame.firstRow] + static_cast<size_t>(column) * bytes, frame.format);
    int which = known                           ? bounds.outside(cell, value)
                : value <= levels.dark + third  ? 0
                : value >= levels.light - third ? 1
                                                : -1;
    if (which < 0) continue;
    Group& group = groups[which];
    group.rows.push_back(row);
    group.low = std::min(group.low, value), group.high = std::max(group.high, value);
  }
  const int32_t last = top + rows - 1;
  auto holds = [&](const Group& group, int32_t row) {
    return std::find(group.rows.begin(), group.rows.end(), row) != group.rows.end();
  };
  auto holdsBothEdges = [&](const Group& group) { return holds(group, top) && holds(group, last); };
  const bool secondFirst = holdsBothEdges(groups[0]) || (!holdsBothEdges(groups[1]) && holds(groups[1], last));
  const Group& first = groups[secondFirst ? 1 : 0];
  const Group& second = groups[secondFirst ? 0 : 1];
  auto lumas = [](const Group& group) {
    return std::to_string(group.low) + (group.high > group.low ? " to " + std::to_string(group.high) : "");
  };
  std::string text =
      "column " + std::to_string(column) + " has luma " + lumas(first) + " in " + runList("row", "rows", first.rows, 0);
  if (!second.rows.empty()) text += " and " + lumas(second) + " in " + runList("row", "rows", second.rows, 0);
  return text;
}

}  // namespace

std::string bandDamage(const FrameRows& frame, int32_t top, int32_t rows, int32_t left,
                       const std::vector<uint8_t>& expected, const CellLevels& levels, bool exact) {
  const CellBounds bounds = cellBounds(expected, frame.width - left, levels, exact);
  const std::vector<int32_t> damage = findDamage(frame, top, rows, left, expected, bounds, levels);
  if (damage.empty()) return "";
  const int32_t cell = damage.front();
  return "the rows of the band disagree at " + runList("column", "columns", damage, left) + ": " +
         describeColumn(frame, top, rows, left + cell, cell, expected[cell] != unknownCell, bounds, levels) +
         " (something covers part of the cells: a cursor or an overlay)";
}

}  // namespace reader
