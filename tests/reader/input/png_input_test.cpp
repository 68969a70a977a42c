// PNG files as capture tools write them read back from the top; files that cannot be trusted are refused
// with a message naming them.
#include "reader/input/png_input.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

using painter::PngLayout;
using reader::Status;

const std::string line = "004242,037,005,270,12\n";

reader::FrameResult readPng(const std::string& path, int32_t* rowsRead = nullptr) {
  reader::TopRows top =
      reader::readPngTop(path, [](int32_t, int32_t height) { return reader::rowsNeeded(height, reader::Origin{}); });
  if (rowsRead) *rowsRead = top.rowCount;
  return reader::readCells(top.view(), {});
}

std::string writeFrame(const std::string& directory, const std::string& name, const PngLayout& layout,
                       reader::Placement placement = reader::Placement::Centre, int32_t width = 320,
                       int32_t height = 120) {
  painter::Picture picture = painter::scene(width, height);
  painter::Cells cells;
  cells.placement = placement;
  painter::paint(picture, line, cells);
  std::string path = directory + "/" + name;
  painter::writePng(picture, path, layout);
  return path;
}

TEST(PngInput, ReadsEveryLayoutFromTheTop) {
  const support::ScratchDirectory scratch("png-layouts");
  const std::string directory = scratch.string();
  const struct {
    const char* name;
    PngLayout layout;
  } cases[] = {
      {"rgb8.png", {PngLayout::Rgb, 8, false}},        {"rgba8.png", {PngLayout::Rgba, 8, false}},
      {"grey8.png", {PngLayout::Grey, 8, false}},      {"greyalpha8.png", {PngLayout::GreyAlpha, 8, false}},
      {"palette.png", {PngLayout::Palette, 8, false}}, {"rgb16.png", {PngLayout::Rgb, 16, false}},
      {"rgba16.png", {PngLayout::Rgba, 16, false}},    {"grey16.png", {PngLayout::Grey, 16, false}},
      {"interlaced.png", {PngLayout::Rgb, 8, true}},   {"interlaced-grey16.png", {PngLayout::Grey, 16, true}},
  };
  for (const auto& c : cases) {
    for (reader::Placement placement : {reader::Placement::Centre, reader::Placement::Corner}) {
      std::string path = writeFrame(directory, c.name, c.layout, placement);
      int32_t rowsRead = 0;
      reader::FrameResult result = readPng(path, &rowsRead);
      EXPECT_EQ(result.status, Status::Detection) << c.name << ": " << result.detail;
      EXPECT_EQ(result.line, "004242,037,005,270,12") << c.name;
      EXPECT_EQ(rowsRead, reader::rowsNeeded(120, reader::Origin{}).count) << c.name;
    }
  }
}

// The whole picture (what a dataset exports) in every layout: colour files give back the picture painted,
// grey files the same picture as 8-bit grey, pixel for pixel (16-bit samples keep their high byte, not
// gamma-encoded; alpha is dropped, not composited; interlaced 16-bit grey as well).
TEST(PngInput, WholePictureIsThePicturePainted) {
  const support::ScratchDirectory scratch("png-whole");
  painter::Picture picture = painter::scene(320, 120);
  painter::paint(picture, line);
  const auto whole = [&](const char* name, const PngLayout& layout) {
    const std::string path = scratch.string() + "/" + name;
    painter::writePng(picture, path, layout);
    return reader::readPngImage(path);
  };
  const reader::RgbImage grey = whole("grey8.png", {PngLayout::Grey, 8, false});
  const struct {
    const char* name;
    PngLayout layout;
    bool colour;
  } cases[] = {
      {"rgb8.png", {PngLayout::Rgb, 8, false}, true},
      {"rgba8.png", {PngLayout::Rgba, 8, false}, true},
      {"rgb16.png", {PngLayout::Rgb, 16, false}, true},
      {"rgba16.png", {PngLayout::Rgba, 16, false}, true},
      {"interlaced.png", {PngLayout::Rgb, 8, true}, true},
      {"grey16.png", {PngLayout::Grey, 16, false}, false},
      {"greyalpha8.png", {PngLayout::GreyAlpha, 8, false}, false},
      {"interlaced-grey16.png", {PngLayout::Grey, 16, true}, false},
  };
  for (const auto& c : cases) {
    const reader::RgbImage image = whole(c.name, c.layout);
    ASSERT_EQ(image.width, 320) << c.name;
    ASSERT_EQ(image.height, 120) << c.name;
    EXPECT_TRUE(image.pixels == (c.colour ? picture.rgb : grey.pixels)) << c.name;
  }
  for (size_t i = 0; i < grey.pixels.size(); i += 3)
    ASSERT_TRUE(grey.pixels[i] == grey.pixels[i + 1] && grey.pixels[i] == grey.pixels[i + 2]) << "grey expanded";
}

TEST(PngInput, RefusesDamagedFilesNamingThem) {
  const support::ScratchDirectory scratch("png-damaged");
  const std::string directory = scratch.string();
  const std::string good = painter::readFile(writeFrame(directory, "good.png", {}));
  // A header that claims a huge image over a handful of data bytes: the top rows are not there.
  std::string lying = good;
  lying.replace(16, 8, std::string("\x00\x00\xea\x60\x00\x00\xea\x60", 8));  // 60000 x 60000
  std::string lyingCrc = lying;
  {
    // Keep the IHDR checksum right, so that the lie is only found in the data.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(lying.data() + 12), 17));
    for (int i = 0; i < 4; ++i) lyingCrc[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  }
  std::string tooWide = good;
  tooWide.replace(16, 4, std::string("\x00\x01\x00\x01", 4));  // 65537 wide
  {
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tooWide.data() + 12), 17));
    for (int i = 0; i < 4; ++i) tooWide[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  }
  std::string flipped = good;
  flipped[good.find("IDAT") + 40] ^= 0x55;  // inside the compressed top rows
  const struct {
    const char* name;
    std::string bytes;
    const char* mentions;
  } cases[] = {
      {"empty.png", "", "empty"},
      {"text.png", "this is not a picture\n", "not a PNG"},
      {"cut-in-header.png", good.substr(0, 30), "IEND"},
      {"cut-in-data.png", good.substr(0, good.size() / 2), "IEND"},
      {"cut-before-end.png", good.substr(0, good.size() - 1), "IEND"},
      {"trailing.png", good + "garbage", "IEND"},
      {"bad-header-crc.png", lying, "corrupt PNG"},
      {"lying-header.png", lyingCrc, "corrupt PNG"},
      {"too-wide.png", tooWide, "absurd dimensions 65537x120"},
      {"flipped.png", flipped, "corrupt PNG"},
  };
  for (const auto& c : cases) {
    std::string path = directory + "/" + c.name;
    painter::writeFile(path, c.bytes);
    try {
      readPng(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const reader::InputError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.mentions), std::string::npos) << c.name << ": " << message;
    }
  }
  EXPECT_THROW(readPng(directory + "/missing.png"), reader::InputError);
}

// A screen low in the image: only the rows from its top are kept. An interlaced file hands every pass to
// those rows, so each kept row must come out whole, pixel for pixel, at any row of the pass pattern.
TEST(PngInput, ReadsAScreenLowInTheImage) {
  const support::ScratchDirectory scratch("png-low");
  const std::string directory = scratch.string();
  const struct {
    const char* name;
    PngLayout layout;
  } layouts[] = {
      {"rgb8.png", {PngLayout::Rgb, 8, false}},
      {"interlaced.png", {PngLayout::Rgb, 8, true}},
      {"interlaced-grey16.png", {PngLayout::Grey, 16, true}},
      {"interlaced-palette.png", {PngLayout::Palette, 8, true}},
  };
  // The band from rows 20 and 57, two rows from 300, one from 398 and 399: rows of every phase of the
  // eight-row pattern, at the bottom too.
  const reader::Origin origins[] = {{5, 20}, {3, 57}, {0, 300}, {0, 398}, {0, 399}};
  for (const auto& l : layouts) {
    for (reader::Origin origin : origins) {
      painter::Picture picture = painter::scene(320, 400);
      painter::Cells cells;
      cells.left = origin.x;
      cells.top = origin.y;
      // The rows the reader looks at, also where a screen of a few rows has cells too thin to paint.
      cells.rows = reader::rowsNeeded(400, origin).count;
      painter::paint(picture, line, cells);
      const std::string path = directory + "/" + l.name;
      painter::writePng(picture, path, l.layout);
      const reader::TopRows top =
          reader::readPngTop(path, [&](int32_t, int32_t height) { return reader::rowsNeeded(height, origin); });
      const std::string where =
          std::string(l.name) + " at " + std::to_string(origin.x) + "," + std::to_string(origin.y);
      EXPECT_EQ(top.firstRow, origin.y) << where;
      EXPECT_EQ(top.rowCount, reader::rowsNeeded(400, origin).count) << where;
      const reader::FrameResult result = reader::readCells(top.view(), origin);
      EXPECT_EQ(result.status, Status::Detection) << where << ": " << result.detail;
      EXPECT_EQ(result.line, "004242,037,005,270,12") << where;
      if (l.layout.colour != PngLayout::Rgb) continue;
      for (int32_t row = 0; row < top.rowCount; ++row)
        EXPECT_EQ(std::memcmp(&top.pixels[row * top.stride], picture.pixel(0, origin.y + row), 320 * 3), 0)
            << where << ", row " << origin.y + row;
    }
  }
}

}  // namespace
