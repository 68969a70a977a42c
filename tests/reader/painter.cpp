// The painter writes PNG files with libpng's writer, so that the reader is tested against another
// implementation of the format than its own.
#include "painter.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace painter {

namespace {

uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

Picture scene(int32_t width, int32_t height, Scene kind, uint32_t seed) {
  Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.pixel(x, y);
      switch (kind) {
        case Scene::Noise:
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(nextRandom(state) & 0xFF);
          break;
        case Scene::Sky:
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

int32_t cellColumn(int32_t n, const Cells& cells) {
  return cells.left + n + (cells.placement == reader::Placement::Corner ? 1 : 0);
}

void paint(Picture& picture, const std::string& text, const Cells& cells) {
  int32_t screenHeight = picture.height - cells.top;
  int32_t rows = cells.rows > 0                                 ? cells.rows
                 : cells.placement == reader::Placement::Centre ? screenHeight / 40
                                                                : screenHeight / 20;
  for (size_t i = 0; i < text.size(); ++i) {
    for (int j = 0; j < 8; ++j) {
      int32_t column = cellColumn(static_cast<int32_t>(8 * i + j), cells);
      if (column >= picture.width) return;
      bool one = (static_cast<unsigned char>(text[i]) >> (7 - j)) & 1;
      for (int32_t row = cells.top; row < cells.top + rows && row < picture.height; ++row)
        picture.set(column, row, one ? cells.light : cells.dark);
    }
  }
}

void writePng(const Picture& picture, const std::string& path, const PngLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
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
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          palette.push_back(
              {static_cast<png_byte>(r * 51), static_cast<png_byte>(g * 51), static_cast<png_byte>(b * 51)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_write_info(png, info);
  int channels = layout.colour == PngLayout::Rgb         ? 3
                 : layout.colour == PngLayout::Rgba      ? 4
                 : layout.colour == PngLayout::GreyAlpha ? 2
                                                         : 1;
  int sampleBytes = layout.bitDepth / 8;
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * channels * sampleBytes);
  std::vector<png_bytep> rows;
  std::vector<std::vector<png_byte>> image(static_cast<size_t>(picture.height), row);
  for (int32_t y = 0; y < picture.height; ++y) {
    std::vector<png_byte>& out = image[y];
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      int grey = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
      std::vector<int> samples;
      switch (layout.colour) {
        case PngLayout::Rgb: samples = {p[0], p[1], p[2]}; break;
        case PngLayout::Rgba: samples = {p[0], p[1], p[2], 255}; break;
        case PngLayout::Grey: samples = {grey}; break;
        case PngLayout::GreyAlpha: samples = {grey, 255}; break;
        case PngLayout::Palette: samples = {((p[0] + 25) / 51) * 36 + ((p[1] + 25) / 51) * 6 + (p[2] + 25) / 51}; break;
      }
      for (int c = 0; c < channels; ++c) {
        size_t at = (static_cast<size_t>(x) * channels + c) * sampleBytes;
        if (sampleBytes == 2) {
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

std::string pngChunk(const char* type, const std::string& data) {
  const std::string typed = std::string(type, 4) + data;
  return bigEndian(static_cast<uint32_t>(data.size())) + typed +
         bigEndian(static_cast<uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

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

}  // namespace painter
