// Cells to text. Each column is sampled on a few rows at the top of the band and the median taken; the text
// read is then checked on every row of the band (band_check.cpp), so that a cursor or an overlay over some
// of its rows is refused, never read. The levels come from the first three characters: every line starts
// with digits or a sign, whose cells hold both colours.
#include "reader/decode/cells.h"

#include "reader/decode/band_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace reader {

namespace {

constexpr int maximumSamples = 6;
// Light minus dark below this (in 8-bit luma) is a flat region of the scene, not cells.
constexpr int minimumContrast = 64;
// The levels are taken from the columns of the first three characters; a few of them may be grey in a
// lossy capture without the frame losing its cells.
constexpr int32_t levelColumns = 24;
constexpr int maximumGreyLevelColumns = 4;

enum class Cell { Dark, Light, Grey };

// The cells are 5% of the screen height tall and centred on the top edge: at least 2.5% of it is visible.
int sampleCount(int32_t screenHeight) { return std::clamp(screenHeight / 40, 1, maximumSamples); }

// The rows that every placement paints (the centre placement's 2.5% of the height), less the last one: a
// host's rasteriser may round it away, and a codec blends it with the scene below.
int32_t bandCount(int32_t screenHeight) { return std::max(sampleCount(screenHeight), screenHeight / 40 - 1); }

// Median luma per column of the sampled rows of a screen whose top row is `top`, computed on demand.
class Columns {
 public:
  Columns(const FrameRows& source, int32_t top, int32_t firstColumn)
      : frame(source),
        left(firstColumn),
        samples(sampleCount(source.height - top)),
        count(std::max(0, std::min(source.width - firstColumn, 2 + 8 * maximumLineLength))) {
    int32_t first = top - source.firstRow;
    if (first < 0 || first + samples > static_cast<int32_t>(source.rows.size()))
      throw std::logic_error("the frame rows handed to the cell reader do not cover the sampled rows");
    for (int sample = 0; sample < samples; ++sample) rows[sample] = source.rows[first + sample];
  }

  int32_t size() const { return count; }

  int at(int32_t column) {
    while (column >= static_cast<int32_t>(medians.size())) computeBlock();
    return medians[column];
  }

 private:
  void computeBlock() {
    int32_t begin = static_cast<int32_t>(medians.size());
    int32_t end = std::min(count, begin + 64);
    if (begin >= end) throw std::logic_error("column beyond the row of cells");
    int bytes = bytesPerPixel(frame.format);
    for (int32_t column = begin; column < end; ++column) {
      std::array<int, maximumSamples> values{};
      size_t offset = static_cast<size_t>(left + column) * bytes;
      for (int sample = 0; sample < samples; ++sample) values[sample] = pixelLuma(rows[sample] + offset, frame.format);
      // Insertion sort: a handful of values, and std::sort trips g++ 12's bounds warning at -O3.
      for (int sorted = 1; sorted < samples; ++sorted)
        for (int at = sorted; at > 0 && values[at - 1] > values[at]; --at) std::swap(values[at - 1], values[at]);
      medians.push_back((values[(samples - 1) / 2] + values[samples / 2] + 1) / 2);
    }
  }

  const FrameRows& frame;
  int32_t left;
  int samples;
  int32_t count;
  std::array<const uint8_t*, maximumSamples> rows{};
  std::vector<int> medians;
};

struct Levels : CellLevels {
  // Dark, light, or grey in the middle third between the levels: enough to tell whether cells are there.
  Cell classify(int value) const {
    int third = (light - dark) / 3;
    if (value <= dark + third) return Cell::Dark;
    if (value >= light - third) return Cell::Light;
    return Cell::Grey;
  }
  // A cell of the line must also lie near its level, within a sixth of the contrast. Further off it is
  // not a clean cell even outside the middle third: a lossy capture, or a column where the host painted
  // no cell and the scene shows through (the neighbour painted two columns instead).
  Cell classifyStrictly(int value) const {
    int sixth = (light - dark) / 6;
    if (std::abs(value - dark) <= sixth) return Cell::Dark;
    if (std::abs(value - light) <= sixth) return Cell::Light;
    return Cell::Grey;
  }
};

// Levels of a two-level run of columns [1, 1 + levelColumns): columns that both placements fill with
// cells. False when the run is not two-level: no cells there.
bool findLevels(Columns& columns, Levels& levels) {
  if (columns.size() < 1 + levelColumns) return false;
  int low = 255, high = 0;
  for (int32_t column = 1; column <= levelColumns; ++column) {
    low = std::min(low, columns.at(column));
    high = std::max(high, columns.at(column));
  }
  if (high - low < minimumContrast) return false;
  int middle = (low + high) / 2;
  int darkSum = 0, darkCount = 0, lightSum = 0, lightCount = 0;
  for (int32_t column = 1; column <= levelColumns; ++column) {
    int value = columns.at(column);
    if (value <= middle) darkSum += value, ++darkCount;
    else lightSum += value, ++lightCount;
  }
  levels.dark = darkSum / darkCount;
  levels.light = lightSum / lightCount;
  if (levels.light - levels.dark < minimumContrast) return false;
  int grey = 0, dark = 0, light = 0;
  for (int32_t column = 1; column <= levelColumns; ++column) {
    Cell cell = levels.classify(columns.at(column));
    grey += cell == Cell::Grey;
    dark += cell == Cell::Dark;
    light += cell == Cell::Light;
  }
  return grey <= maximumGreyLevelColumns && dark >= 2 && light >= 2;
}

std::string hexByte(unsigned value) {
  const char* hex = "0123456789abcdef";
  return std::string("0x") + hex[(value >> 4) & 15] + hex[value & 15];
}

FrameResult unreadable(FrameResult result, Reason reason, std::string detail) {
  result.status = Status::Unreadable;
  result.reason = reason;
  result.detail = std::move(detail);
  return result;
}

std::string greyDetail(int32_t cell, int value, const Levels& levels) {
  std::string where = "cell " + std::to_string(cell) + " (character " + std::to_string(cell / 8) + ", bit " +
                      std::to_string(cell % 8) + ") has luma " + std::to_string(value);
  std::string between =
      "the dark level " + std::to_string(levels.dark) + " and the light level " + std::to_string(levels.light);
  if (levels.classify(value) == Cell::Grey) return where + ", in the middle third between " + between;
  return where + ", more than a sixth of the contrast between " + between + " off its level";
}

// A refusal for damage to the band at the cells from image column `left`, or nothing when there is none.
std::optional<FrameResult> checkBand(const FrameRows& frame, Origin origin, int32_t left,
                                     const std::vector<uint8_t>& expected, Columns& columns, const Levels& levels,
                                     const FrameResult& result) {
  bool exact = true;
  for (int32_t cell = 0; cell < static_cast<int32_t>(expected.size()) && exact; ++cell) {
    const int median = columns.at(left - origin.x + cell);
    exact = median == levels.dark || median == levels.light;
  }
  std::string damage = bandDamage(frame, origin.y, bandCount(frame.height - origin.y), left, expected, levels, exact);
  if (damage.empty()) return std::nullopt;
  return unreadable(result, Reason::Overlay, std::move(damage));
}

// Why the sampled rows do not read as a line: the reason in words, and the cells read before it, from
// image column `left`, where the band may show what covers them.
struct Refusal {
  Reason reason = Reason::None;
  std::string detail;
  int32_t left = 0;
  int32_t cells = 0;
};

// The placement's first cell: every line starts with a digit or a minus sign, bits 0, 0, 1.
std::optional<Refusal> findPhase(Columns& columns, const Levels& levels, int32_t originX, int32_t& phase) {
  const Cell third = levels.classify(columns.at(2)), fourth = levels.classify(columns.at(3));
  if (third == Cell::Light) {
    phase = 0;
  } else if (third == Cell::Dark && fourth == Cell::Light) {
    phase = 1;
  } else if (third == Cell::Grey || fourth == Cell::Grey) {
    const int32_t column = third == Cell::Grey ? 2 : 3;
    return Refusal{Reason::GreyCells,
                   "column " + std::to_string(column) + " has luma " + std::to_string(columns.at(column)) +
                       ", between the dark level " + std::to_string(levels.dark) + " and the light level " +
                       std::to_string(levels.light),
                   originX + 1, levelColumns};
  } else {
    return Refusal{Reason::ColumnMismatch,
                   "the first cells fit neither placement: no column pattern 0, 0, 1 at column 0 or 1", originX + 1,
                   levelColumns};
  }
  return std::nullopt;
}

// The text of the cells from `phase` on, up to the newline, into `text`.
std::optional<Refusal> readText(Columns& columns, const Levels& levels, int32_t phase, int32_t left,
                                std::string& text) {
  for (int32_t character = 0;; ++character) {
    if (character == maximumLineLength)
      return Refusal{Reason::NoNewline, "no newline within " + std::to_string(maximumLineLength) + " characters", left,
                     8 * character};
    const int32_t first = phase + 8 * character;
    if (first + 8 > columns.size())
      return Refusal{Reason::NoNewline,
                     "the row ends after " + std::to_string(character) + " characters without a newline", left,
                     columns.size() - phase};
    unsigned byte = 0;
    for (int32_t bit = 0; bit < 8; ++bit) {
      const int value = columns.at(first + bit);
      const Cell cell = levels.classifyStrictly(value);
      if (cell == Cell::Grey)
        return Refusal{Reason::GreyCells, greyDetail(8 * character + bit, value, levels), left, 8 * character};
      byte = byte << 1 | (cell == Cell::Light ? 1u : 0u);
    }
    // Digits, signs, commas and the newline all start with two dark cells; a character that does not was
    // cut out of the row at the wrong place: a column dropped or doubled before it.
    if (byte & 0xC0)
      return Refusal{Reason::ColumnMismatch,
                     "character " + std::to_string(character) + " reads " + hexByte(byte) +
                         ", which does not start with two dark cells: a column was dropped or doubled",
                     left, 8 * character};
    if (byte == '\n') return std::nullopt;
    text += static_cast<char>(byte);
  }
}

FrameResult decode(const FrameRows& frame, Origin origin, BandCheck check, Columns& columns, const Levels& levels,
                   FrameResult result) {
  // A line that does not decode may still show where something covers it: a band that is both dark and light
  // in one column of the characters read before the one that failed (which may be the scene) makes the
  // refusal an overlay's, with the sampled rows' reason after it.
  auto refuse = [&](const Refusal& refusal) {
    FrameResult refused = unreadable(result, refusal.reason, refusal.detail);
    if (refusal.cells <= 0 || check == BandCheck::SampledRowsOnly) return refused;
    std::optional<FrameResult> covered = checkBand(
        frame, origin, refusal.left, std::vector<uint8_t>(refusal.cells, unknownCell), columns, levels, refused);
    if (!covered) return refused;
    covered->detail += "; the sampled rows alone: " + std::string(reasonName(refusal.reason)) + ", " + refusal.detail;
    return *covered;
  };
  int32_t phase = 0;
  if (std::optional<Refusal> refusal = findPhase(columns, levels, origin.x, phase)) return refuse(*refusal);
  result.placement = phase == 0 ? Placement::Centre : Placement::Corner;
  const int32_t left = origin.x + phase;
  std::string text;
  if (std::optional<Refusal> refusal = readText(columns, levels, phase, left, text)) return refuse(*refusal);

  // The text read must show on every row of the band, at every column of its cells and its newline.
  if (check == BandCheck::Whole) {
    std::vector<uint8_t> cells;
    cells.reserve(8 * (text.size() + 1));
    for (unsigned char byte : text + '\n')
      for (int32_t bit = 0; bit < 8; ++bit) cells.push_back((byte >> (7 - bit)) & 1);
    if (std::optional<FrameResult> covered = checkBand(frame, origin, left, cells, columns, levels, result))
      return *covered;
  }
  std::string problem;
  std::optional<Fields> fields = parseDetectionLine(text, &problem);
  result.line = std::move(text);
  if (!fields) return unreadable(std::move(result), Reason::BadField, problem);
  result.fields = *fields;
  result.status = fields->isMarker() ? Status::Marker : Status::Detection;
  result.reason = Reason::None;
  result.detail.clear();
  return result;
}

FrameResult noCells(Origin origin) {
  FrameResult result;
  result.origin = origin;
  result.status = Status::NoSignal;
  result.reason = Reason::NoCells;
  result.detail = "the top rows show no row of dark and light cells";
  return result;
}

bool withinFrame(const FrameRows& frame, Origin origin) {
  return origin.x >= 0 && origin.y >= 0 && origin.x < frame.width && origin.y < frame.height;
}

}  // namespace

const char* pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey8: return "gray";
    case PixelFormat::Rgb24: return "rgb24";
    case PixelFormat::Bgr24: return "bgr24";
    case PixelFormat::Rgba: return "rgba";
    case PixelFormat::Bgra: return "bgra";
  }
  return "rgb24";
}

int bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey8: return 1;
    case PixelFormat::Rgb24:
    case PixelFormat::Bgr24: return 3;
    case PixelFormat::Rgba:
    case PixelFormat::Bgra: return 4;
  }
  return 3;
}

const char* statusName(Status status) {
  switch (status) {
    case Status::Marker: return "marker";
    case Status::Detection: return "detection";
    case Status::NoSignal: return "no-signal";
    case Status::Unreadable: return "unreadable";
  }
  return "unreadable";
}

const char* reasonName(Reason reason) {
  switch (reason) {
    case Reason::None: return "";
    case Reason::NoCells: return "no-cells";
    case Reason::GreyCells: return "grey-cells";
    case Reason::ColumnMismatch: return "column-mismatch";
    case Reason::NoNewline: return "no-newline";
    case Reason::BadField: return "bad-field";
    case Reason::LowMargin: return "low-margin";
    case Reason::PoorFit: return "poor-fit";
    case Reason::Overlay: return "overlay";
    case Reason::DecodeError: return "decode-error";
  }
  return "";
}

const char* methodName(Method method) { return method == Method::Model ? "model" : "exact"; }

RowRange rowsSampled(int32_t height, Origin origin) {
  if (origin.y < 0 || origin.y >= height) return {};
  return {origin.y, sampleCount(height - origin.y)};
}

RowRange rowsNeeded(int32_t height, Origin origin) {
  if (origin.y < 0 || origin.y >= height) return {};
  return {origin.y, bandCount(height - origin.y)};
}

RowRange rowsNeededForSearch(int32_t height) {
  return {0, std::max(0, std::min(height, searchExtent - 1 + bandCount(height)))};
}

FrameResult readCells(const FrameRows& frame, Origin origin, BandCheck check) {
  if (!withinFrame(frame, origin)) return noCells(origin);
  Columns columns(frame, origin.y, origin.x);
  Levels levels;
  if (!findLevels(columns, levels)) return noCells(origin);
  FrameResult result;
  result.origin = origin;
  result.darkLevel = levels.dark;
  result.lightLevel = levels.light;
  const int32_t bandEnd = origin.y + bandCount(frame.height - origin.y);
  if (check == BandCheck::Whole && bandEnd > frame.firstRow + static_cast<int32_t>(frame.rows.size()))
    throw std::logic_error("the frame rows handed to the cell reader do not cover the band");
  return decode(frame, origin, check, columns, levels, std::move(result));
}

FrameResult searchCells(const FrameRows& frame, Origin first) {
  auto covered = [&](Origin origin) {
    return withinFrame(frame, origin) && origin.y >= frame.firstRow &&
           origin.y + bandCount(frame.height - origin.y) <= frame.firstRow + static_cast<int32_t>(frame.rows.size());
  };
  auto isRecord = [](const FrameResult& result) {
    return result.status == Status::Marker || result.status == Status::Detection;
  };
  // Where the screen was found before, cells that do not read make the frame unreadable; elsewhere in
  // the region they are only a place that looked like cells (a window's edge against the scene).
  std::optional<FrameResult> atFirst;
  if (covered(first)) {
    atFirst = readCells(frame, first);
    if (isRecord(*atFirst)) return *atFirst;
  }
  for (int32_t y = 0; y < searchExtent && covered({0, y}); ++y) {
    // One row of medians serves every x of this y: the contrast test is cheap, the full read rare.
    Columns row(frame, y, 0);
    for (int32_t x = 0; x < searchExtent && x + 1 + levelColumns < row.size(); ++x) {
      if (Origin{x, y} == first) continue;
      int low = 255, high = 0;
      for (int32_t column = x + 1; column <= x + levelColumns; ++column) {
        low = std::min(low, row.at(column));
        high = std::max(high, row.at(column));
      }
      if (high - low < minimumContrast) continue;
      FrameResult result = readCells(frame, {x, y});
      if (isRecord(result)) return result;
    }
  }
  if (atFirst && atFirst->status == Status::Unreadable) return *atFirst;
  return noCells(first);
}

RowRange rowsNeeded(int32_t height, const ReadSettings& settings) {
  return settings.search ? rowsNeededForSearch(height) : rowsNeeded(height, settings.origin);
}

FrameResult readFrame(const FrameRows& frame, const ReadSettings& settings, Origin& hint) {
  if (!settings.search) return readCells(frame, settings.origin);
  FrameResult result = searchCells(frame, hint);
  if (result.status == Status::Marker || result.status == Status::Detection) hint = result.origin;
  return result;
}

FrameResult readImage(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PixelFormat format,
                      Origin origin) {
  FrameRows frame = imageRows(pixels, width, std::min(height, rowsNeeded(height, origin).end()), stride, format);
  frame.height = height;
  return readCells(frame, origin);
}

FrameRows imageRows(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PixelFormat format) {
  FrameRows frame;
  frame.width = width;
  frame.height = height;
  frame.format = format;
  frame.firstRow = 0;
  frame.rows.reserve(height);
  for (int32_t row = 0; row < height; ++row) frame.rows.push_back(pixels + static_cast<size_t>(row) * stride);
  return frame;
}

}  // namespace reader
