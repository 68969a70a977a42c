// The hint of a raw run in which no frame after the first carried the channel. Internal to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reader/decode/cells.h"
#include "reader/pipeline.h"
#include "reader/summary.h"

namespace reader {

// A wrong --raw size or a forgotten --pixel-format shifts every frame after the first: when none of them
// carries the channel, a warning says so, with the usual screen sizes that divide the bytes read. A window
// captured at its own size carries the channel too, below its title bar: a search finds it there at one
// corner frame after frame, where a wrong size would move it from frame to frame, and then the size is not
// what is wrong.
class RawHint {
 public:
  explicit RawHint(const ReadSettings& settings) : mayFindBySearch(!settings.search) {}

  // The rows to read of a frame: while a search may yet show the size right, the rows it needs as well.
  RowRange rows(RowRange needed, int32_t height) const;
  // A frame of `source` as read, with the rows read of it; a find of the search goes to `summary`.
  void frame(const std::string& source, const FrameResult& read, const FrameRows& rows, Summary& summary);
  // The last input ended inside a frame.
  void cutShort() { endedInsideAFrame = true; }
  void read(uint64_t count) { bytes += count; }

  // The warning, once every input is read; none where a frame after the first carried the channel.
  std::optional<std::string> warning(const RawGeometry& given) const;

 private:
  bool searching() const { return mayFindBySearch && channelAfterFirst == 0 && !windowFound; }

  bool mayFindBySearch;  // the run does not search itself
  int64_t frames = 0;
  int64_t channelAfterFirst = 0;  // markers and detections after the first frame
  bool endedInsideAFrame = false;
  uint64_t bytes = 0;
  std::optional<Origin> lastFound;  // where a search last found the channel in a frame that did not carry it
  bool windowFound = false;         // at the same corner in two frames
};

}  // namespace reader
