// The usual screen sizes that the bytes read divide into, and the search that tells a window captured at its
// own size from a wrong size.
#include "reader/raw_hint.h"

#include <algorithm>

namespace reader {

namespace {

// An unreadable frame does not count as carrying the channel, so it is still searched.
bool carriesChannel(const FrameResult& read) {
  return read.status == Status::Marker || read.status == Status::Detection;
}

}  // namespace

RowRange RawHint::rows(RowRange needed, int32_t height) const {
  if (!searching()) return needed;
  const RowRange search = rowsNeededForSearch(height);
  const int32_t first = std::min(needed.first, search.first);
  // One range spans both, with any rows between them: needed rows 0 to 20 and search rows 10 to 60
  // give first 0 and 60 rows.
  return {first, std::max(needed.end(), search.end()) - first};
}

void RawHint::frame(const std::string& source, const FrameResult& read, const FrameRows& rows, Summary& summary) {
  const bool carries = carriesChannel(read);
  // The first frame is counted but never as evidence, because it starts at the right byte even
  // when the size is wrong. This comes before the searching() test, which a channel found here
  // already turns off.
  if (frames++ > 0 && carries) ++channelAfterFirst;
  if (carries || !searching()) return;
  Origin corner;
  const FrameResult found = readFrame(rows, ReadSettings{Origin{}, true}, corner);
  if (!carriesChannel(found)) return;
  // An empty `lastFound` equals no origin, so the first find only sets it. Frames without a find
  // leave it alone: corner A, nothing, A settles the window, while A, B, A does not.
  if (lastFound == found.origin) {
    windowFound = true;
    summary.addFoundBySearch(source, found.origin);
  }
  lastFound = found.origin;
}

std::optional<std::string> RawHint::warning(const RawGeometry& given) const {
  // A single whole frame proves nothing about the size, but an input ending inside a frame does
  // hint at it. Zero bytes would divide by every size below.
  if (channelAfterFirst > 0 || windowFound || (frames < 2 && !endedInsideAFrame) || bytes == 0) return std::nullopt;
  std::string line = "no frame after the first carries the channel: the size " + std::to_string(given.width) + "x" +
                     std::to_string(given.height) + " or the pixel format " + pixelFormatName(given.format) +
                     " may be wrong";
  static const int32_t sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},  {1280, 1024},
                                     {1366, 768},  {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200},
                                     {2560, 1080}, {2560, 1440}, {3440, 1440}, {3840, 2160}};
  std::string fits;
  for (const auto& size : sizes)
    for (int pixelBytes : {3, 4}) {
      // Widening the first factor makes the whole product 64-bit. Several sizes may fit one count:
      // 62208000 bytes are 10 frames of 1920x1080 at 3 bytes a pixel, but also 16 of 1440x900.
      const uint64_t frameBytes = uint64_t(size[0]) * size[1] * pixelBytes;
      if (bytes % frameBytes != 0) continue;
      fits += (fits.empty() ? "" : ", ") + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
              (pixelBytes == 3 ? " rgb24/bgr24" : " rgba/bgra") + " (" + std::to_string(bytes / frameBytes) +
              " frames)";
    }
  return line + "; " + std::to_string(bytes) + " bytes read" +
         (fits.empty() ? ": no usual screen size divides them" : "; they divide into " + fits);
}

}  // namespace reader
