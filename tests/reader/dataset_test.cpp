// The parts of the dataset export that need no run: how many rows the band covers, what each band mode
// does to an image, and the image names.
#include "reader/dataset.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using reader::BandMode;
using reader::Placement;

TEST(Dataset, BandRowsCoverThePaintedCellsAndTheirBlur) {
  const struct {
    Placement placement;
    int32_t originY, height, rows;
  } cases[] = {
      {Placement::Centre, 0, 1080, 29},    // 27 rows painted (2.5%), two more
      {Placement::Centre, 0, 720, 20},     // the same screen recorded at 720 lines: the band scales
      {Placement::Corner, 0, 1080, 56},    // corner placement shows the whole 5%
      {Placement::Centre, 30, 1110, 59},   // a title bar of 30 rows above the screen
      {Placement::Centre, 0, 1050, 29},    // 26.25 rows: the partly covered row counts
      {Placement::Centre, 0, 10, 3},       // a quarter row painted
      {Placement::Centre, 0, 2, 1},        // a tiny frame keeps a row of scene
      {Placement::Corner, 200, 201, 200},  // a screen of one row far down the image
  };
  for (const auto& c : cases) {
    reader::FrameResult marker;
    marker.status = reader::Status::Marker;
    marker.placement = c.placement;
    marker.origin = {5, c.originY};
    EXPECT_EQ(reader::bandRows(marker, c.height), c.rows) << c.originY << " " << c.height;
  }
}

// A 4x6 image whose row r holds the value 10 * r + column in every channel.
reader::RgbImage rows6() {
  reader::RgbImage image{4, 6, std::vector<uint8_t>(4 * 6 * 3)};
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 4; ++x) std::fill_n(&image.pixels[(y * 4 + x) * 3], 3, static_cast<uint8_t>(10 * y + x));
  return image;
}

std::vector<int> column0(const reader::RgbImage& image) {
  std::vector<int> values;
  for (int32_t y = 0; y < image.height; ++y) values.push_back(image.pixels[y * image.width * 3]);
  return values;
}

TEST(Dataset, BandModesFillCropOrKeepTheTopRows) {
  const struct {
    BandMode mode;
    int32_t rows;
    std::vector<int> column;
  } cases[] = {
      {BandMode::Fill, 2, {20, 20, 20, 30, 40, 50}},
      {BandMode::Crop, 2, {20, 30, 40, 50}},
      {BandMode::Keep, 2, {0, 10, 20, 30, 40, 50}},
      {BandMode::Fill, 0, {0, 10, 20, 30, 40, 50}},
      {BandMode::Crop, 9, {50}},  // never the whole image
  };
  for (const auto& c : cases) {
    reader::RgbImage image = rows6();
    reader::removeBand(image, c.rows, c.mode);
    EXPECT_EQ(column0(image), c.column) << reader::bandModeName(c.mode) << " " << c.rows;
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * image.height * 3);
  }
  reader::RgbImage filled = rows6();
  reader::removeBand(filled, 3, BandMode::Fill);
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(filled.pixels[x * 3], 30 + x) << "column by column";
}

TEST(Dataset, ImageNamesSortInInputOrderAndAreSafe) {
  const struct {
    size_t index;
    const char* input;
    int64_t frame;
    reader::ImageFormat format;
    const char* name;
  } cases[] = {
      {3, "recordings/capture.mkv", 145, reader::ImageFormat::Png, "images/0003-capture-00000145.png"},
      {0, "-", 7, reader::ImageFormat::Jpeg, "images/0000-stdin-00000007.jpg"},
      {1, "my shots/été 1.png", 2, reader::ImageFormat::Png, "images/0001-__t___1-00000002.png"},  // a byte each
      {2, "/tmp/.hidden.raw", 0, reader::ImageFormat::Png, "images/0002-_.hidden-00000000.png"},
      {4, "../", 0, reader::ImageFormat::Png, "images/0004-_..-00000000.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader::imageName(c.index, c.input, c.frame, c.format), c.name) << c.input;
  // Frames of 1 and 10 of one input, and of the next input: byte order is input order.
  std::vector<std::string> names = {reader::imageName(0, "a", 10, reader::ImageFormat::Png),
                                    reader::imageName(0, "a", 9, reader::ImageFormat::Png),
                                    reader::imageName(1, "a", 0, reader::ImageFormat::Png)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names[0], reader::imageName(0, "a", 9, reader::ImageFormat::Png));
  EXPECT_EQ(names[2], reader::imageName(1, "a", 0, reader::ImageFormat::Png));
}

}  // namespace
