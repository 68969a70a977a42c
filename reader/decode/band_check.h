// The check that every row of the band that the module paints shows the cells read from its sampled rows,
// at every column of the line: a column whose rows disagree is damage (a cursor or an overlay over part of
// the band), which cells.cpp refuses as an overlay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/decode/cells.h"

namespace reader {

// The luma levels of a frame's dark and light cells, as the cell reader found them.
struct CellLevels {
  int dark = 0;
  int light = 0;
};

// A cell that was not read (the line failed before it): damaged when the band shows it both dark and light.
constexpr uint8_t unknownCell = 2;

// The refusal's detail for the band of `rows` rows from `top` at the cells from image column `left`, or
// empty when every row agrees. `expected` holds one cell a column: 0 dark, 1 light or unknownCell. Where
// the sampled rows show the two levels exactly (`exact`: a lossless capture), every row must lie within a
// sixth of the contrast of its cell's level; in a lossy one, a codec blends the band's lowest rows with the
// scene below, and only a row past the midpoint, on the other level's side, is damage.
std::string bandDamage(const FrameRows& frame, int32_t top, int32_t rows, int32_t left,
                       const std::vector<uint8_t>& expected, const CellLevels& levels, bool exact);

}  // namespace reader
