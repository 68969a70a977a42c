// The PNG layouts that capture tools write, read without libpng: every filter, at the top, low in the
// image and whole, gives the rows libpng decodes; broken data is refused as libpng refuses it.
#include "reader/input/png_rows.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/input/png_input.h"
#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

using painter::PngLayout;

// Every row of the file as libpng's row reader gives it, alpha stripped: the reference.
std::vector<uint8_t> libpngRows(const std::string& path, size_t& stride) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    throw std::runtime_error("libpng cannot read " + path);
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(stride * height);
  for (png_uint_32 row = 0; row < height; ++row) png_read_row(png, &pixels[row * stride], nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return pixels;
}

TEST(PngRows, EveryFilterAndLayoutGivesTheRowsLibpngDecodes) {
  const support::ScratchDirectory scratch("png-rows");
  // An odd width, so that a filter that takes the wrong neighbour shows at once.
  painter::Picture picture = painter::scene(321, 120);
  painter::paint(picture, "004242,037,005,270,12\n");
  const PngLayout::Colour colours[] = {PngLayout::Rgb, PngLayout::Rgba, PngLayout::Grey, PngLayout::GreyAlpha};
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const reader::RowRange ranges[] = {{0, 2}, {0, 26}, {57, 9}, {119, 1}, {0, 120}};
  for (PngLayout::Colour colour : colours) {
    for (int filter : filters) {
      PngLayout layout;
      layout.colour = colour;
      layout.filters = filter;
      const std::string path = scratch.string() + "/rows.png";
      painter::writePng(picture, path, layout);
      size_t stride = 0;
      const std::vector<uint8_t> reference = libpngRows(path, stride);
      for (reader::RowRange range : ranges) {
        const std::string where = "colour " + std::to_string(colour) + ", filters " + std::to_string(filter) +
                                  ", rows from " + std::to_string(range.first);
        const reader::TopRows top = reader::readPngTop(path, [&](int32_t, int32_t) { return range; });
        ASSERT_EQ(top.stride, stride) << where;
        ASSERT_EQ(top.firstRow, range.first) << where;
        ASSERT_EQ(top.rowCount, range.count) << where;
        EXPECT_TRUE(std::equal(top.pixels.begin(), top.pixels.end(), reference.begin() + range.first * stride,
                               reference.begin() + range.end() * stride))
            << where;
      }
    }
  }
}

// A PNG of the painted frame in chunks, to be taken apart: the IHDR, the IDATs, the IEND.
struct Chunks {
  std::string signature, header;
  std::vector<std::string> data;  // each chunk whole: length, type, data, CRC
  std::string end;
  std::string join(const std::string& before = "") const {
    std::string bytes = signature + header + before;
    for (const std::string& chunk : data) bytes += chunk;
    return bytes + end;
  }
};

Chunks chunksOf(const std::string& png) {
  Chunks chunks;
  chunks.signature = png.substr(0, 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
                            static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]);
    const std::string chunk = png.substr(at, length + 12), type = png.substr(at + 4, 4);
    if (type == "IHDR") chunks.header = chunk;
    else if (type == "IDAT") chunks.data.push_back(chunk);
    else if (type == "IEND") chunks.end = chunk;
    at += length + 12;
  }
  return chunks;
}

TEST(PngRows, BrokenDataIsRefusedAndAncillaryChunksSkipped) {
  const support::ScratchDirectory scratch("png-rows-broken");
  // Tall enough that the band's data runs past libpng's first IDAT chunk of 8 KB, whose CRC is then checked.
  painter::Picture picture = painter::scene(320, 1080);
  painter::paint(picture, "004242,037,005,270,12\n");
  const std::string path = scratch.string() + "/frame.png";
  painter::writePng(picture, path, {});
  const Chunks good = chunksOf(painter::readFile(path));
  ASSERT_GE(good.data.size(), 2u) << "libpng writes IDAT chunks of 8 KB";

  Chunks crc = good;
  crc.data[0].back() ^= 1;
  // Two rows of the image compressed whole: the stream ends before the band does.
  const std::string twoRows(2 * (320 * 3 + 1), '\0');
  std::vector<uint8_t> deflated(compressBound(twoRows.size()));
  uLongf deflatedSize = deflated.size();
  compress(deflated.data(), &deflatedSize, reinterpret_cast<const Bytef*>(twoRows.data()), twoRows.size());
  Chunks shortData = good;
  shortData.data = {painter::pngChunk("IDAT", std::string(deflated.begin(), deflated.begin() + deflatedSize))};
  Chunks badFilter = good;
  badFilter.data = {painter::pngChunk("IDAT", [] {
    std::string rows(26 * (320 * 3 + 1), '\0');
    rows[320 * 3 + 1] = 5;  // the second row's filter
    std::vector<uint8_t> out(compressBound(rows.size()));
    uLongf size = out.size();
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    return std::string(out.begin(), out.begin() + size);
  }())};
  Chunks zlibHeader = good;
  {
    std::string first = good.data[0].substr(8, good.data[0].size() - 12);
    first[1] ^= 1;  // the header's check bits no longer make it a multiple of 31
    zlibHeader.data[0] = painter::pngChunk("IDAT", first);
  }
  std::string badText = painter::pngChunk("tEXt", std::string("Software\0capture", 16));
  badText.back() ^= 1;

  const struct {
    const char* name;
    std::string bytes;
    const char* mentions;  // nothing: the file reads
  } cases[] = {
      {"crc.png", crc.join(), "IDAT: CRC error"},
      {"short.png", shortData.join(), "Not enough image data"},
      {"filter.png", badFilter.join(), "filter"},
      {"zlib-header.png", zlibHeader.join(), "zlib header"},
      {"no-data.png", good.signature + good.header + good.end, "corrupt PNG"},
      {"critical.png", good.join(painter::pngChunk("ABCD", "x")), "corrupt PNG"},
      {"text.png", good.join(badText + painter::pngChunk("gAMA", painter::bigEndian(45455))), nullptr},
  };
  for (const auto& c : cases) {
    const std::string file = scratch.string() + "/" + c.name;
    painter::writeFile(file, c.bytes);
    try {
      const reader::TopRows top = reader::readPngTop(
          file, [](int32_t, int32_t height) { return reader::rowsNeeded(height, reader::Origin{}); });
      EXPECT_EQ(c.mentions, nullptr) << c.name << " was read";
      EXPECT_EQ(reader::readCells(top.view(), {}).line, "004242,037,005,270,12") << c.name;
    } catch (const reader::InputError& error) {
      const std::string message = error.what();
      ASSERT_NE(c.mentions, nullptr) << c.name << ": " << message;
      EXPECT_NE(message.find(file + ": corrupt PNG"), std::string::npos) << message;
      EXPECT_NE(message.find(c.mentions), std::string::npos) << c.name << ": " << message;
    }
  }
}

// Capture tools and hand-made files split the compressed data anywhere: chunks of one byte (the zlib header
// across two of them), empty chunks between the others. However it is split, the rows are libpng's; a chunk
// of another type between the data chunks ends the data, as libpng has it.
TEST(PngRows, DataSplitAnyWayBetweenChunksGivesTheSameRows) {
  const support::ScratchDirectory scratch("png-rows-split");
  painter::Picture picture = painter::scene(321, 120);
  painter::paint(picture, "004242,037,005,270,12\n");
  const std::string path = scratch.string() + "/whole.png";
  painter::writePng(picture, path, {});
  size_t stride = 0;
  const std::vector<uint8_t> reference = libpngRows(path, stride);
  const Chunks good = chunksOf(painter::readFile(path));
  std::string stream;
  for (const std::string& chunk : good.data) stream += chunk.substr(8, chunk.size() - 12);
  auto split = [&](const std::vector<size_t>& sizes, const std::string& between = "") {
    Chunks chunks = good;
    chunks.data.clear();
    for (size_t at = 0, piece = 0; at < stream.size(); ++piece) {
      const size_t size = std::min(sizes[piece % sizes.size()], stream.size() - at);
      if (piece == 1 && !between.empty()) chunks.data.push_back(between);
      chunks.data.push_back(painter::pngChunk("IDAT", stream.substr(at, size)));
      at += size;
    }
    return chunks.join();
  };
  const struct {
    const char* name;
    std::string bytes;
  } layouts[] = {
      {"one chunk", split({stream.size()})},
      {"one-byte chunks", split({1})},
      {"empty chunks between", split({0, 997, 0})},
      {"the zlib header split", split({1, 1, 5000})},
  };
  const reader::RowRange ranges[] = {{0, 26}, {57, 9}, {0, 120}};
  for (const auto& layout : layouts) {
    const std::string file = scratch.string() + "/split.png";
    painter::writeFile(file, layout.bytes);
    for (reader::RowRange range : ranges) {
      const reader::TopRows top = reader::readPngTop(file, [&](int32_t, int32_t) { return range; });
      ASSERT_EQ(top.stride, stride) << layout.name;
      EXPECT_TRUE(std::equal(top.pixels.begin(), top.pixels.end(), reference.begin() + range.first * stride,
                             reference.begin() + range.end() * stride))
          << layout.name << ", rows from " << range.first;
    }
  }
  const std::string file = scratch.string() + "/text-between.png";
  painter::writeFile(file, split({64}, painter::pngChunk("tEXt", std::string("Comment\0between", 15))));
  try {
    reader::readPngTop(file, [](int32_t, int32_t height) { return reader::RowRange{0, height}; });
    ADD_FAILURE() << "a text chunk between the data chunks was read past";
  } catch (const reader::InputError& error) {
    EXPECT_NE(std::string(error.what()).find("Not enough image data"), std::string::npos) << error.what();
  }
}

}  // namespace
