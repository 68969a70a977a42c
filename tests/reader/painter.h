// Test frames for the receiver: a textured scene with the channel's cells painted over its top edge the
// way a host places them, and PNG files of such frames in every layout a capture tool may write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/decode/cells.h"

namespace painter {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  uint8_t* pixel(int32_t x, int32_t y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* pixel(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  void set(int32_t x, int32_t y, uint8_t value) {
    uint8_t* p = pixel(x, y);
    p[0] = p[1] = p[2] = value;
  }
};

enum class Scene { Noise, Sky, Black, White };

// A scene of mid-tone noise (the default), a smooth sky gradient, or a flat colour.
Picture scene(int32_t width, int32_t height, Scene kind = Scene::Noise, uint32_t seed = 1);

struct Cells {
  reader::Placement placement = reader::Placement::Centre;
  uint8_t dark = 0;
  uint8_t light = 255;
  int32_t rows = 0;  // 0: as the host paints them, 5% of the height tall (centred on the top edge)
  int32_t left = 0;  // the screen's origin in the picture
  int32_t top = 0;
};

// Paints `text` byte by byte, most significant bit first, one column per bit.
void paint(Picture& picture, const std::string& text, const Cells& cells = {});

// The column of cell `n` for this placement.
int32_t cellColumn(int32_t n, const Cells& cells);

// The system's arrow cursor, 12 by 19 pixels, black outline and white fill, its tip at (x, y); clipped to
// the picture.
void cursor(Picture& picture, int32_t x, int32_t y);
// A box of grey `value` over [x, x + width) by [y, y + height), blended at `alpha` (255: opaque).
void box(Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value, uint8_t alpha = 255);

struct PngLayout {
  enum Colour { Rgb, Rgba, Grey, GreyAlpha, Palette } colour = Rgb;
  int bitDepth = 8;  // 8 or 16 (palette: 8)
  bool interlaced = false;
  int filters = 0;  // libpng's PNG_FILTER_* flags for the rows (one flag: every row so); 0: libpng's default
};

// Writes the picture as a PNG file; throws std::runtime_error when it cannot.
void writePng(const Picture& picture, const std::string& path, const PngLayout& layout = {});
// The picture as a JPEG file through TurboJPEG: `quality` 1 to 100, chroma 4:2:0 or none (grey).
struct JpegLayout {
  int quality = 75;
  bool grey = false;
  bool progressive = false;
  bool cmyk = false;  // as print work is saved (TurboJPEG makes it YCCK)
};
void writeJpeg(const Picture& picture, const std::string& path, const JpegLayout& layout = {});
// The picture as a WebP file through libwebp's encoder: lossy at `quality`, or lossless.
void writeWebp(const Picture& picture, const std::string& path, float quality, bool lossless = false);
// The picture as a BMP file in the layouts capture tools write: 24-bit bottom-up (the usual one), 32-bit
// top-down, 16-bit 5-6-5 bit fields, and 8-bit with a grey palette (the picture is taken as grey).
enum class BmpLayout { Bgr24BottomUp, Bgrx32TopDown, Rgb565, Grey8Palette };
std::string bmpBytes(const Picture& picture, BmpLayout layout);

// Hand-made PNG bytes, for files that no writer would make (a header that lies): four bytes most
// significant first, and a chunk with its length and checksum.
std::string bigEndian(uint32_t value);
std::string pngChunk(const char* type, const std::string& data);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace painter
