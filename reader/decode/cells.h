// Reads the screen channel from a frame's top rows: where the cells start (centre or corner placement),
// the frame's dark and light levels, the bytes up to the newline, and whether they form a detection line.
// Knows nothing of files: the inputs (png_input, raw_input) hand it rows of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module/report/wire.h"
#include "reader/decode/line.h"

namespace reader {

enum class PixelFormat { Grey8, Rgb24, Bgr24, Rgba, Bgra };
int bytesPerPixel(PixelFormat format);
// The luma of one pixel, 0 to 255 (BT.601 weights for colour). Inline: the readers call it per pixel.
inline int pixelLuma(const uint8_t* pixel, PixelFormat format) {
  int red, green, blue;
  switch (format) {
    case PixelFormat::Grey8: return pixel[0];
    case PixelFormat::Rgb24:
    case PixelFormat::Rgba: red = pixel[0], green = pixel[1], blue = pixel[2]; break;
    case PixelFormat::Bgr24:
    case PixelFormat::Bgra:
    default: blue = pixel[0], green = pixel[1], red = pixel[2]; break;
  }
  return (77 * red + 150 * green + 29 * blue + 128) >> 8;
}
const char* pixelFormatName(PixelFormat format);  // as ffmpeg's -pix_fmt names it

// Where the game's screen starts in the image (a window capture may have a title bar above it).
struct Origin {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Origin&) const = default;
};

enum class Status { Marker, Detection, NoSignal, Unreadable };
const char* statusName(Status status);  // "marker", "detection", "no-signal", "unreadable"

// Why a frame is no-signal or unreadable; the names are part of the record schema (docs/records.md).
enum class Reason {
  None,
  NoCells,         // no-signal: the top rows show no two-level row of cells
  GreyCells,       // a cell of the line lies in the middle third between the dark and the light level
  ColumnMismatch,  // the cells are not one column each: no placement fits, or a character loses its frame
  NoNewline,       // the row of cells ends (or runs past the longest line) without a newline
  BadField,        // the text up to the newline is not a detection line
  LowMargin,       // the model read: the best text does not lead the best different one clearly enough
  PoorFit,         // the model read: the band does not fit the recording's calibrated cells
  Overlay,         // rows of the band disagree at some cell columns: a cursor or an overlay covers part of them
  DecodeError,     // a video packet failed to decode, or the decoder flagged the frame corrupt
};
const char* reasonName(Reason reason);  // "no-cells", "grey-cells", ...

// How the host placed the cells: centre placement puts cell n in pixel column n, corner placement in n + 1.
enum class Placement { Centre, Corner };

// How a record was read: the exact read of clean cells, or the model read of a rescaled or lossy capture.
enum class Method { Exact, Model };
const char* methodName(Method method);  // "exact", "model"

struct FrameResult {
  Status status = Status::NoSignal;
  Reason reason = Reason::NoCells;
  std::string detail;  // the reason in words, naming the cell or field
  std::string line;    // the text without its newline: for a marker, a detection and a bad-field line
  Fields fields;       // for a marker and a detection
  Placement placement = Placement::Centre;  // valid once cells were found
  Origin origin;                            // the origin that was read (found by the search, or the one given)
  int darkLevel = 0;                        // luma levels of the cells, valid once cells were found
  int lightLevel = 0;
  Method method = Method::Exact;
  double margin = 0;  // a model read's: the runner-up text's cost minus the best's (see model_read.h)
};

// The longest text that is read from a row before the line counts as having no newline: the longest line of
// 32-bit values (wire::longestLine) and room for wider zero fill.
constexpr int32_t maximumLineLength = 128;
static_assert(maximumLineLength >= wire::longestLine);
// The --search region: the screen's top-left corner lies within this many pixels of the image's.
constexpr int32_t searchExtent = 64;

// The top rows of one frame: rows [firstRow, firstRow + rows.size()) of an image `width` by `height`.
struct FrameRows {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format = PixelFormat::Rgb24;
  int32_t firstRow = 0;
  std::vector<const uint8_t*> rows;
};

// Rows [first, first + count) of an image.
struct RowRange {
  int32_t first = 0;
  int32_t count = 0;
  int32_t end() const { return first + count; }
  bool operator==(const RowRange&) const = default;
};

// The rows the reader looks at, the only ones an input has to keep: the band of cells at `origin` (none
// when it lies below the image), or for a search the region's rows, from the top.
RowRange rowsNeeded(int32_t height, Origin origin);
// The rows at the top of the band whose median per column is read; the rest of the band is checked.
RowRange rowsSampled(int32_t height, Origin origin);
RowRange rowsNeededForSearch(int32_t height);

// Reads the cells of a screen that starts at `origin`: the text of the sampled rows, which every row of the
// band must show. Without the check (only for measuring what it costs) a cursor's rows can make another line.
enum class BandCheck { Whole, SampledRowsOnly };
FrameResult readCells(const FrameRows& frame, Origin origin, BandCheck check = BandCheck::Whole);
// Looks for the screen's origin within the top-left search region, trying `first` before the others;
// a frame where no origin shows cells is no-signal.
FrameResult searchCells(const FrameRows& frame, Origin first);

// The settings of one run: where the screen starts, or whether to look for it.
struct ReadSettings {
  Origin origin;
  bool search = false;
};
RowRange rowsNeeded(int32_t height, const ReadSettings& settings);
// Reads one frame as the settings say; `hint` is the origin that a search tries first, and is updated to
// the origin that a search found.
FrameResult readFrame(const FrameRows& frame, const ReadSettings& settings, Origin& hint);

// A whole frame in memory, rows from the top, `stride` bytes apart.
FrameRows imageRows(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PixelFormat format);
// Reads the cells of a whole frame in memory (a simulated host's framebuffer, a decoded image).
FrameResult readImage(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PixelFormat format,
                      Origin origin = {});

}  // namespace reader
