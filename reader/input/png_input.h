// PNG files read from the top: the file is first checked to end in its IEND chunk, then inflated row by
// row down to the last row the cell reader needs, keeping only the rows it needs (an interlaced file has
// to be inflated whole, pass by pass, still into those few rows).
#pragma once

#include <functional>
#include <string>

#include "reader/input/input_error.h"
#include "reader/input/top_rows.h"

namespace reader {

// Reads the rows rowsWanted(width, height) of the PNG file at `path`, as grey or RGB, 8 bits a channel
// (16-bit samples keep their high byte; palettes are expanded; alpha is dropped). Throws InputError naming
// the file when it is missing, not a PNG (NotPngError), cut off, corrupt in the rows read, or of absurd dimensions.
TopRows readPngTop(const std::string& path, const std::function<RowRange(int32_t width, int32_t height)>& rowsWanted);

// The whole picture of the PNG file at `path` as 8-bit RGB; throws InputError as readPngTop does.
RgbImage readPngImage(const std::string& path);

}  // namespace reader
