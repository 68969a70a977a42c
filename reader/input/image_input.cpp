// Which screenshot a file holds, by its signature: a PNG is tried first as it always was (most captures
// are PNG, and its reader takes the head in the same block as its first rows), anything else is told
// apart from the head read once more.
#include "reader/input/image_input.h"

#include <cstring>

#include "reader/input/image_file.h"
#include "reader/input/png_input.h"

namespace reader {

namespace {

bool startsWith(const uint8_t* head, size_t size, size_t at, const char* bytes, size_t length) {
  return size >= at + length && std::memcmp(head + at, bytes, length) == 0;
}

constexpr size_t headSize = 16;

// The head of the file at `path`, for a message naming what it is when it is no image that is read.
size_t readHead(const std::string& path, uint8_t (&head)[headSize]) {
  ImageFile file(path);
  return file.readAt(head, headSize, 0);
}

}  // namespace

const char* imageFormatName(ScreenshotFormat format) {
  switch (format) {
    case ScreenshotFormat::Png: return "PNG";
    case ScreenshotFormat::Jpeg: return "JPEG";
    case ScreenshotFormat::WebP: return "WebP";
    case ScreenshotFormat::Bmp: return "BMP";
  }
  return "?";
}

std::optional<ScreenshotFormat> imageFormatOf(const uint8_t* head, size_t size) {
  if (startsWith(head, size, 0, "\x89PNG\r\n\x1a\n", 8)) return ScreenshotFormat::Png;
  if (startsWith(head, size, 0, "\xff\xd8\xff", 3)) return ScreenshotFormat::Jpeg;
  if (startsWith(head, size, 0, "RIFF", 4) && startsWith(head, size, 8, "WEBP", 4)) return ScreenshotFormat::WebP;
  // "BM" and the reserved zeros of the file header: two letters alone begin many a text file.
  if (startsWith(head, size, 0, "BM", 2) && size >= 14 && head[6] == 0 && head[7] == 0 && head[8] == 0 && head[9] == 0)
    return ScreenshotFormat::Bmp;
  return std::nullopt;
}

std::string otherImageName(const uint8_t* head, size_t size) {
  const struct {
    size_t at;
    const char* bytes;
    size_t length;
    const char* name;
  } signatures[] = {
      {0, "GIF8", 4, "a GIF image"},
      {0, "II*\0", 4, "a TIFF image"},
      {0, "MM\0*", 4, "a TIFF image"},
      {0, "II\xbc\x01", 4, "a JPEG XR image (as HDR screenshots are saved)"},
      {4, "ftypavif", 8, "an AVIF image"},
      {4, "ftypavis", 8, "an AVIF image"},
      {4, "ftypheic", 8, "a HEIF image"},
      {4, "ftypheix", 8, "a HEIF image"},
      {4, "ftypmif1", 8, "a HEIF image"},
      {0, "\xff\x0a", 2, "a JPEG XL image"},
      {4, "JXL \r\n\x87\n", 8, "a JPEG XL image"},
      {4, "jP  \r\n\x87\n", 8, "a JPEG 2000 image"},
      {0, "qoif", 4, "a QOI image"},
      {0, "DDS ", 4, "a DDS texture"},
      {0, "v/1\x01", 4, "an OpenEXR image"},
  };
  for (const auto& signature : signatures)
    if (startsWith(head, size, signature.at, signature.bytes, signature.length)) return signature.name;
  return "";
}

TopRows readScreenshotTop(const std::string& path, const RowsWanted& rowsWanted) {
  try {
    return readPngTop(path, rowsWanted);
  } catch (const NotPngError&) {
  }
  uint8_t head[headSize];
  const size_t size = readHead(path, head);
  if (std::optional<ScreenshotFormat> format = imageFormatOf(head, size)) {
    switch (*format) {
      case ScreenshotFormat::Png: break;  // a PNG signature that png_input refused cannot come back
      case ScreenshotFormat::Jpeg: return readJpegTop(path, rowsWanted);
      case ScreenshotFormat::WebP: return readWebpTop(path, rowsWanted);
      case ScreenshotFormat::Bmp: return readBmpTop(path, rowsWanted);
    }
  }
  if (std::string name = otherImageName(head, size); !name.empty())
    throw InputError(path + ": " + name +
                     ", a format that is not read (screenshots are read as PNG, JPEG, WebP or BMP)");
  throw NotImageError(path + ": not an image");
}

RgbImage readScreenshotImage(const std::string& path) {
  uint8_t head[headSize];
  const size_t size = readHead(path, head);
  if (std::optional<ScreenshotFormat> format = imageFormatOf(head, size)) {
    switch (*format) {
      case ScreenshotFormat::Png: return readPngImage(path);
      case ScreenshotFormat::Jpeg: return readJpegImage(path);
      case ScreenshotFormat::WebP: return readWebpImage(path);
      case ScreenshotFormat::Bmp: return readBmpImage(path);
    }
  }
  throw InputError(path + ": not a PNG, JPEG, WebP or BMP file");
}

RgbImage rgbImage(const TopRows& rows) {
  RgbImage image;
  image.width = rows.width;
  image.height = rows.rowCount;
  image.pixels.resize(static_cast<size_t>(rows.width) * rows.rowCount * 3);
  const int bytes = bytesPerPixel(rows.format);
  const bool bgr = rows.format == PixelFormat::Bgr24 || rows.format == PixelFormat::Bgra;
  uint8_t* out = image.pixels.data();
  for (int32_t y = 0; y < rows.rowCount; ++y) {
    const uint8_t* in = rows.pixels.data() + static_cast<size_t>(y) * rows.stride;
    for (int32_t x = 0; x < rows.width; ++x, in += bytes, out += 3) {
      if (rows.format == PixelFormat::Grey8) out[0] = out[1] = out[2] = in[0];
      else out[0] = in[bgr ? 2 : 0], out[1] = in[1], out[2] = in[bgr ? 0 : 2];
    }
  }
  return image;
}

}  // namespace reader
