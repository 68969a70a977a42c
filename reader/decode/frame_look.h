// What a frame looks like, coarsely, so that a frame the capture repeated (the same game frame shown
// twice) can be told from the next game frame with the same line: two marker frames in a row are either a
// repeat or a census that found no truck. Depends on nothing but the frame's rows.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/decode/cells.h"

namespace reader {

// The luma of the given rows, every `columnStep`-th pixel of each.
struct FrameLook {
  int32_t width = 0;  // of the image
  int32_t height = 0;
  int32_t firstRow = 0;
  int32_t rowCount = 0;
  std::vector<uint8_t> luma;
};

// The look of every row in `rows` (the top rows a reader kept, or rows picked across a whole picture).
FrameLook lookOf(const FrameRows& rows, int columnStep = 1);

// Whether two looks show the same game frame: the same, or the same within an encoder's noise. A
// repeated frame of a lossy recording differs in a few dozen pixels of two million, by a few levels;
// the next game frame differs in most of them (the scene moves), or at least in its cells.
bool sameGameFrame(const FrameLook& a, const FrameLook& b);

}  // namespace reader
