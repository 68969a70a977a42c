// The painter writes PNG files with libpng's writer, JPEG with TurboJPEG's and WebP with libwebp's
// encoders, so that the reader is tested against other implementations of the formats than its own.
#include "painter.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace painter {

namespace {

// A xorshift step: it updates the caller's state in place and returns it. A state of zero would
// stay zero for good, so the caller has to start from another value.
uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

// The same arguments give the same picture, since the only randomness is the state derived from
// the seed. Pixels are filled row by row, so with an equal width and seed a taller noise picture
// begins with the rows of a shorter one.
Picture scene(int32_t width, int32_t height, Scene kind, uint32_t seed) {
  Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  // The added 1 gives seed 0 a state of 1, where the product alone would leave the generator stuck
  // at zero.
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.pixel(x, y);
      switch (kind) {
        case Scene::Noise:
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(nextRandom(state) & 0xFF);
          break;
        case Scene::Sky:
          // Red and green grow downwards and blue fades to the right, in whole steps. Halfway
          // down, red is 90 + 30 = 120 and green 140 + 25 = 165; halfway across, blue is 230 - 10
          // = 220.
          p[0] = static_cast<uint8_t>(90 + 60 * y / height);
          p[1] = static_cast<uint8_t>(140 + 50 * y / height);
          p[2] = static_cast<uint8_t>(230 - 20 * x / width);
          break;
        case Scene::Black: p[0] = p[1] = p[2] = 0; break;
        case Scene::White: p[0] = p[1] = p[2] = 255; break;
      }
    }
  }
  return picture;
}

// Corner placement leaves one column free before the first cell: with left at 0, cell 8 falls on
// column 9 there and on column 8 otherwise.
int32_t cellColumn(int32_t n, const Cells& cells) {
  return cells.left + n + (cells.placement == reader::Placement::Corner ? 1 : 0);
}

// Writes each character as eight cells, one pixel wide and `rows` high, over whatever the picture
// holds. Without a given row count the height below `top` decides: 1080 rows give 27 for the
// centre placement and 54 for others. A screen too short for the division gives 0 rows, and
// nothing is painted.
void paint(Picture& picture, const std::string& text, const Cells& cells) {
  int32_t screenHeight = picture.height - cells.top;
  int32_t rows = cells.rows > 0                                 ? cells.rows
                 : cells.placement == reader::Placement::Centre ? screenHeight / 40
                                                                : screenHeight / 20;
  for (size_t i = 0; i < text.size(); ++i) {
    for (int j = 0; j < 8; ++j) {
      int32_t column = cellColumn(static_cast<int32_t>(8 * i + j), cells);
      // Columns only grow from here on, so the first one past the right edge ends the whole text.
      if (column >= picture.width) return;
      // The highest bit comes first: "A" is 0x41, binary 01000001, so its cells 1 and 7 are light
      // and the other six dark.
      bool one = (static_cast<unsigned char>(text[i]) >> (7 - j)) & 1;
      for (int32_t row = cells.top; row < cells.top + rows && row < picture.height; ++row)
        picture.set(column, row, one ? cells.light : cells.dark);
    }
  }
}

// The point x, y is the top left of the shape and may lie outside the picture; the parts that
// stick out are clipped pixel by pixel, and dots leave the picture as it was.
void cursor(Picture& picture, int32_t x, int32_t y) {
  static const char* const shape[19] = {
      "B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......", "BWWWWB......", "BWWWWWB.....",
      "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..", "BWWWWWWWWWB.", "BWWWWWWWWWWB", "BWWWWWWBBBBB", "BWWWBWWB....",
      "BWWBBWWB....", "BWB..BWWB...", "BB...BWWB...", "B.....BWWB..", "......BBB...",
  };
  for (int32_t row = 0; row < 19; ++row)
    for (int32_t column = 0; column < 12; ++column) {
      const char c = shape[row][column];
      if (c == '.' || x + column < 0 || x + column >= picture.width || y + row < 0 || y + row >= picture.height)
        continue;
      picture.set(x + column, y + row, c == 'W' ? 255 : 0);
    }
}

// Clips the rectangle to the picture first, so negative positions and oversized boxes are allowed.
void box(Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value, uint8_t alpha) {
  for (int32_t row = std::max(0, y); row < std::min(picture.height, y + height); ++row)
    for (int32_t column = std::max(0, x); column < std::min(picture.width, x + width); ++column) {
      uint8_t* p = picture.pixel(column, row);
      // Adding 127 rounds the blend to the nearest value. Alpha 255 gives `value` itself and alpha
      // 0 keeps the old one; value 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 =
      // 150.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((value * alpha + p[c] * (255 - alpha) + 127) / 255);
    }
}

void writePng(const Picture& picture, const std::string& path, const PngLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a failure by jumping back to this point with a
  // nonzero result. The structures and the file are released here before the exception leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("cannot write " + path);
  }
  png_init_io(png, file);
  int colourType = layout.colour == PngLayout::Rgb         ? PNG_COLOR_TYPE_RGB
                   : layout.colour == PngLayout::Rgba      ? PNG_COLOR_TYPE_RGBA
                   : layout.colour == PngLayout::Grey      ? PNG_COLOR_TYPE_GRAY
                   : layout.colour == PngLayout::GreyAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                           : PNG_COLOR_TYPE_PALETTE;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
               layout.bitDepth, colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette is a 6 by 6 by 6 cube, which holds black and white exactly.
  std::vector<png_color> palette;
  if (layout.colour == PngLayout::Palette) {
    // The nesting puts colour (r, g, b) at index 36r + 6g + b, which the palette samples below
    // rely on.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          palette.push_back(
              {static_cast<png_byte>(r * 51), static_cast<png_byte>(g * 51), static_cast<png_byte>(b * 51)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  // Zero leaves the choice of row filters to libpng. The choice has to be made before the first
  // row is written.
  if (layout.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filters);
  png_write_info(png, info);
  int channels = layout.colour == PngLayout::Rgb         ? 3
                 : layout.colour == PngLayout::Rgba      ? 4
                 : layout.colour == PngLayout::GreyAlpha ? 2
                                                         : 1;
  // Samples take whole bytes: one at bit depth 8, two at 16.
  int sampleBytes = layout.bitDepth / 8;
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * channels * sampleBytes);
  std::vector<png_bytep> rows;
  // All rows are kept until the end because an interlaced image is written in several passes over
  // them. The outer vector has its full size from the start, so the row pointers collected below
  // stay valid.
  std::vector<std::vector<png_byte>> image(static_cast<size_t>(picture.height), row);
  for (int32_t y = 0; y < picture.height; ++y) {
    std::vector<png_byte>& out = image[y];
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      // The weights add up to 256, so white stays 255 and a grey pixel keeps its value; 128 rounds
      // before the shift.
      int grey = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
      std::vector<int> samples;
      switch (layout.colour) {
        case PngLayout::Rgb: samples = {p[0], p[1], p[2]}; break;
        case PngLayout::Rgba: samples = {p[0], p[1], p[2], 255}; break;
        case PngLayout::Grey: samples = {grey}; break;
        case PngLayout::GreyAlpha: samples = {grey, 255}; break;
        // Each channel goes to the nearest of six levels: 130 gives (130 + 25) / 51 = 3, which
        // stands for 153. The colour (130, 0, 255) becomes index 3 * 36 + 0 + 5 = 113, and white
        // 215, the last entry.
        case PngLayout::Palette: samples = {((p[0] + 25) / 51) * 36 + ((p[1] + 25) / 51) * 6 + (p[2] + 25) / 51}; break;
      }
      for (int c = 0; c < channels; ++c) {
        size_t at = (static_cast<size_t>(x) * channels + c) * sampleBytes;
        if (sampleBytes == 2) {
          // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and the high
          // byte is still the 8-bit value. PNG stores the high byte first.
          int wide = samples[c] * 257;
          out[at] = static_cast<png_byte>(wide >> 8);
          out[at + 1] = static_cast<png_byte>(wide & 0xFF);
        } else {
          out[at] = static_cast<png_byte>(samples[c]);
        }
      }
    }
    rows.push_back(out.data());
  }
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

std::string bigEndian(uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

// The length counts the data alone, while the checksum covers type and data. A chunk without data
// therefore has 12 bytes. `type` must hold at least four characters, as exactly four are copied.
std::string pngChunk(const char* type, const std::string& data) {
  const std::string typed = std::string(type, 4) + data;
  return bigEndian(static_cast<uint32_t>(data.size())) + typed +
         bigEndian(static_cast<uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A file that cannot be opened gives an empty string, not an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Set at most one of `grey` and `cmyk`, because each needs its own pixel buffer and format. With
// neither, the picture's RGB bytes go to the encoder directly.
void writeJpeg(const Picture& picture, const std::string& path, const JpegLayout& layout) {
  tjhandle handle = tjInitCompress();
  if (!handle) throw std::runtime_error("TurboJPEG could not start");
  std::vector<uint8_t> pixels;
  int format = TJPF_RGB, subsampling = TJSAMP_420;
  // The layout flags in the condition skip the conversion for plain RGB; `pixels` then stays
  // empty, which later selects the picture's own bytes.
  for (size_t i = 0; i < picture.rgb.size() && (layout.grey || layout.cmyk); i += 3) {
    const uint8_t* p = &picture.rgb[i];
    if (layout.grey) pixels.push_back(static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000));
    else
      pixels.insert(pixels.end(), {static_cast<uint8_t>(255 - p[0]), static_cast<uint8_t>(255 - p[1]),
                                   static_cast<uint8_t>(255 - p[2]), 0});
  }
  if (layout.grey) format = TJPF_GRAY, subsampling = TJSAMP_GRAY;
  if (layout.cmyk) format = TJPF_CMYK;
  // A null buffer of size 0 makes TurboJPEG allocate the output, so it must be given back with
  // tjFree on both paths below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(handle, pixels.empty() ? picture.rgb.data() : pixels.data(), picture.width, 0, picture.height, format,
                  &out, &size, subsampling, layout.quality, layout.progressive ? TJFLAG_PROGRESSIVE : 0);
  tjDestroy(handle);
  if (failed != 0) {
    tjFree(out);
    throw std::runtime_error("TurboJPEG could not compress " + path);
  }
  writeFile(path, std::string(reinterpret_cast<const char*>(out), size));
  tjFree(out);
}

// `quality` counts only for the lossy encoder. Both encoders allocate the output themselves and
// return a size of 0 on failure.
void writeWebp(const Picture& picture, const std::string& path, float quality, bool lossless) {
  uint8_t* out = nullptr;
  const size_t size =
      lossless ? WebPEncodeLosslessRGB(picture.rgb.data(), picture.width, picture.height, picture.width * 3, &out)
               : WebPEncodeRGB(picture.rgb.data(), picture.width, picture.height, picture.width * 3, quality, &out);
  if (size == 0) throw std::runtime_error("libwebp could not encode " + path);
  writeFile(path, std::string(reinterpret_cast<const char*>(out), size));
  WebPFree(out);
}

// Builds the file in memory: a 14-byte file header, a 40-byte info header, masks or palette where
// the layout has them, then the padded rows.
std::string bmpBytes(const Picture& picture, BmpLayout layout) {
  auto little = [](uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
    return text;
  };
  const int bits = layout == BmpLayout::Bgr24BottomUp   ? 24
                   : layout == BmpLayout::Bgrx32TopDown ? 32
                   : layout == BmpLayout::Rgb565        ? 16
                                                        : 8;
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes and take 16.
  const uint32_t stride = (static_cast<uint32_t>(picture.width) * bits + 31) / 32 * 4;
  std::string extra;  // bit fields or palette after the 40-byte header
  if (layout == BmpLayout::Rgb565) extra = little(0xf800, 4) + little(0x07e0, 4) + little(0x001f, 4);
  // Entry i has blue, green and red all equal to i, so a pixel's index is its grey value.
  if (layout == BmpLayout::Grey8Palette)
    for (uint32_t i = 0; i < 256; ++i) extra += little(i * 0x010101, 4);
  // The pixels start at 54 for the layouts without extra data, at 66 after the three masks and at
  // 1078 after the palette.
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(extra.size());
  const bool topDown = layout == BmpLayout::Bgrx32TopDown;
  std::string bytes = "BM" + little(offset + stride * picture.height, 4) + little(0, 4) + little(offset, 4);
  // A negative height announces rows from the top down; it must agree with the row order chosen in
  // the loop below.
  bytes += little(40, 4) + little(picture.width, 4) + little(topDown ? -picture.height : picture.height, 4);
  bytes += little(1, 2) + little(bits, 2) + little(layout == BmpLayout::Rgb565 ? 3 : 0, 4) + little(0, 4);
  bytes += little(2835, 4) + little(2835, 4) + little(0, 4) + little(0, 4) + extra;
  for (int32_t row = 0; row < picture.height; ++row) {
    const int32_t y = topDown ? row : picture.height - 1 - row;
    std::string line;
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      switch (layout) {
        case BmpLayout::Bgr24BottomUp:
          line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
          break;
        case BmpLayout::Bgrx32TopDown:
          line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), '\0'};
          break;
        // Drops the low bits to fit 5, 6 and 5: (255, 128, 0) gives 31 << 11 | 32 << 5 | 0 =
        // 0xFC00, stored as 00 FC.
        case BmpLayout::Rgb565: line += little((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3, 2); break;
        case BmpLayout::Grey8Palette: line += static_cast<char>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000); break;
      }
    }
    line.resize(stride, '\0');
    bytes += line;
  }
  return bytes;
}

}  // namespace painter
