// Screenshots as players save them: PNG (png_input), JPEG, WebP and BMP files, told apart by their first
// bytes whatever their names, each read from the top only as far down as its format allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reader/input/input_error.h"
#include "reader/input/top_rows.h"

namespace reader {

enum class ScreenshotFormat { Png, Jpeg, WebP, Bmp };
const char* imageFormatName(ScreenshotFormat format);  // "PNG", "JPEG", "WebP", "BMP"

// The format that a file's first bytes (at least 16 of them, fewer at a short file's end) show, if one
// of those read.
std::optional<ScreenshotFormat> imageFormatOf(const uint8_t* head, size_t size);
// What the first bytes of a file show when it is an image of a format that is not read ("a TIFF image"),
// or empty.
std::string otherImageName(const uint8_t* head, size_t size);

using RowsWanted = std::function<RowRange(int32_t width, int32_t height)>;

// Reads the rows rowsWanted(width, height) of the screenshot at `path`, in whichever of the four formats
// its bytes are. Throws NotImageError when they are none of them nor another image format (the pipeline
// then reads the file as a video), and InputError naming the file and its format for anything else.
TopRows readScreenshotTop(const std::string& path, const RowsWanted& rowsWanted);
// The whole picture of the screenshot at `path` as 8-bit RGB; throws as readScreenshotTop does.
RgbImage readScreenshotImage(const std::string& path);

// The formats one by one. A JPEG is read as its luma (as an 8-bit luma plane is read from a video) unless
// it holds RGB samples; a WebP as RGB; a BMP as its pixels lie (BGR) where it can. Each first checks that
// the file is whole, as far as its format says how long it is.
TopRows readJpegTop(const std::string& path, const RowsWanted& rowsWanted);
RgbImage readJpegImage(const std::string& path);
TopRows readWebpTop(const std::string& path, const RowsWanted& rowsWanted);
RgbImage readWebpImage(const std::string& path);
TopRows readBmpTop(const std::string& path, const RowsWanted& rowsWanted);
RgbImage readBmpImage(const std::string& path);

// Rows of any layout as 8-bit RGB, rows from the top with no padding.
RgbImage rgbImage(const TopRows& rows);

}  // namespace reader
