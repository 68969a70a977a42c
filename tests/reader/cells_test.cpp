// Cells to records on painted frames: both placements at several sizes, the levels of limited-range and
// washed-out captures, and the damage that must make a frame unreadable rather than a wrong record.
#include "reader/cells.h"

#include <gtest/gtest.h>

#include <cstring>

#include "painter.h"

namespace {

using painter::Cells;
using painter::Picture;
using painter::Scene;
using reader::FrameResult;
using reader::Placement;
using reader::Reason;
using reader::Status;

constexpr Placement bothPlacements[] = {Placement::Centre, Placement::Corner};

FrameResult read(const Picture& picture, reader::Origin origin = {}) {
  return reader::readImage(picture.rgb.data(), picture.width, picture.height, static_cast<size_t>(picture.width) * 3,
                           reader::PixelFormat::Rgb24, origin);
}

Picture painted(const std::string& text, const Cells& cells = {}, int32_t width = 640, int32_t height = 360,
                Scene kind = Scene::Noise) {
  Picture picture = painter::scene(width, height, kind);
  painter::paint(picture, text, cells);
  return picture;
}

TEST(Cells, ReadBackEveryLineInBothPlacementsAndSizes) {
  const struct { int32_t width, height; } sizes[] = {{1920, 1080}, {2560, 1440}, {1280, 720}, {640, 360}, {320, 100}};
  const char* lines[] = {"000000,000,000,000,00\n", "004242,037,005,270,12\n", "000-42,1250,359,000,100\n",
                         "1234567,099,180,045,-3\n"};
  for (auto size : sizes) {
    const Picture scene = painter::scene(size.width, size.height);
    for (Placement placement : bothPlacements) {
      for (const char* line : lines) {
        Cells cells;
        cells.placement = placement;
        Picture picture = scene;
        painter::paint(picture, line, cells);
        FrameResult result = read(picture);
        std::string expected(line, std::strlen(line) - 1);
        SCOPED_TRACE(expected + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
        EXPECT_EQ(result.status, expected == "000000,000,000,000,00" ? Status::Marker : Status::Detection)
            << result.detail;
        EXPECT_EQ(result.line, expected);
        EXPECT_EQ(result.placement, placement);
        EXPECT_EQ(reader::formatDetectionLine(result.fields), expected);
      }
    }
  }
}

TEST(Cells, ScenesWithoutCellsAreNoSignal) {
  for (Scene kind : {Scene::Noise, Scene::Sky, Scene::Black, Scene::White}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      FrameResult result = read(painter::scene(640, 360, kind, seed));
      EXPECT_EQ(result.status, Status::NoSignal) << static_cast<int>(kind) << " seed " << seed << ": " << result.detail;
      EXPECT_EQ(result.reason, Reason::NoCells);
    }
  }
}

TEST(Cells, LevelsComeFromTheFrame) {
  const struct {
    uint8_t dark, light;
    Scene scene;
  } cases[] = {
      {16, 235, Scene::Noise},   // limited range
      {60, 180, Scene::Sky},     // washed out
      {0, 90, Scene::Black},     // dim
      {170, 255, Scene::White},  // bright
  };
  for (auto c : cases) {
    for (Placement placement : bothPlacements) {
      Cells cells;
      cells.placement = placement;
      cells.dark = c.dark;
      cells.light = c.light;
      FrameResult result = read(painted("004242,037,005,270,12\n", cells, 640, 360, c.scene));
      EXPECT_EQ(result.status, Status::Detection) << int(c.dark) << "-" << int(c.light) << ": " << result.detail;
      EXPECT_EQ(result.line, "004242,037,005,270,12");
    }
  }
}

TEST(Cells, StrayPixelsInTheBandChangeNothing) {
  Picture picture = painted("004242,037,005,270,12\n");
  // One flipped pixel per column in each of the first rows: the median of the sampled rows ignores them.
  for (int32_t column = 0; column < 200; ++column) {
    uint8_t* p = picture.pixel(column, column % 3);
    p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - p[0]);
  }
  FrameResult result = read(picture);
  EXPECT_EQ(result.status, Status::Detection) << result.detail;
  EXPECT_EQ(result.line, "004242,037,005,270,12");
}

TEST(Cells, DamagedRowsAreUnreadable) {
  const std::string line = "004242,037,005,270,12\n";
  const struct {
    const char* what;
    std::string text;
    int32_t width;
    Scene scene;
    Reason reason;
  } cases[] = {
      {"a field too narrow", "04242,037,005,270,12\n", 640, Scene::Noise, Reason::BadField},
      {"a full stop", "004242,0.7,005,270,12\n", 640, Scene::Noise, Reason::BadField},
      {"no newline, dark beyond", "004242,037,005,270,12,004242,037", 640, Scene::Black, Reason::NoNewline},
      {"no newline, the scene beyond", "004242,037,005,270,12,004242,037", 640, Scene::Noise, Reason::GreyCells},
      {"the row ends first", line, 100, Scene::Noise, Reason::NoNewline},
      {"a letter", "004242,O37,005,270,12\n", 640, Scene::Noise, Reason::ColumnMismatch},
      {"a newline first", "\n004242,037,005,270,12\n", 640, Scene::Noise, Reason::ColumnMismatch},
  };
  for (const auto& c : cases) {
    FrameResult result = read(painted(c.text, {}, c.width, 360, c.scene));
    EXPECT_EQ(result.status, Status::Unreadable) << c.what;
    EXPECT_EQ(result.reason, c.reason) << c.what << ": " << result.detail;
    EXPECT_FALSE(result.detail.empty()) << c.what;
  }
  Picture grey = painted(line);
  for (int32_t row = 0; row < 360 / 40; ++row) grey.set(8 * 3 + 5, row, 128);
  FrameResult result = read(grey);
  EXPECT_EQ(result.reason, Reason::GreyCells) << result.detail;
  EXPECT_NE(result.detail.find("cell 29"), std::string::npos) << result.detail;
}

// A host that rounds differently may drop a cell's column or paint a cell two columns wide. Wherever that
// happens, the frame reads as the painted line or is unreadable, never as another line.
TEST(Cells, DroppedOrDoubledColumnsNeverMakeAnotherLine) {
  const std::string line = "004242,037,005,270,12\n";
  const std::string expected = "004242,037,005,270,12";
  const int32_t width = 320, height = 120, rows = height / 40;
  for (Placement placement : bothPlacements) {
    Cells cells;
    cells.placement = placement;
    for (Scene kind : {Scene::Black, Scene::White, Scene::Noise}) {
      const Picture clean = painted(line, cells, width, height, kind);
      for (int32_t n = 0; n < 8 * static_cast<int32_t>(line.size()); ++n) {
        for (bool doubled : {false, true}) {
          Picture picture = clean;
          int32_t column = painter::cellColumn(n, cells);
          // Shift the columns right of n one to the right (cell n doubled) or one to the left (dropped).
          for (int32_t row = 0; row < rows; ++row) {
            const Picture& from = clean;
            if (doubled) {
              for (int32_t x = width - 1; x > column; --x) picture.set(x, row, from.pixel(x - 1, row)[0]);
            } else {
              for (int32_t x = column; x < width - 1; ++x) picture.set(x, row, from.pixel(x + 1, row)[0]);
            }
          }
          FrameResult result = read(picture);
          if (result.status == Status::Unreadable) continue;
          EXPECT_EQ(result.line, expected) << (doubled ? "doubled" : "dropped") << " cell " << n;
        }
      }
    }
  }
}

TEST(Cells, CellsWiderThanOneColumnAreUnreadable) {
  // Every cell two columns wide, as a host that scales the rectangles would paint them.
  Picture picture = painter::scene(640, 360);
  const std::string line = "004242,037,005,270,12\n";
  for (size_t i = 0; i < line.size(); ++i)
    for (int j = 0; j < 8; ++j)
      for (int32_t row = 0; row < 9; ++row) {
        uint8_t value = ((static_cast<unsigned char>(line[i]) >> (7 - j)) & 1) ? 255 : 0;
        picture.set(static_cast<int32_t>(2 * (8 * i + j)), row, value);
        picture.set(static_cast<int32_t>(2 * (8 * i + j) + 1), row, value);
      }
  FrameResult result = read(picture);
  EXPECT_EQ(result.status, Status::Unreadable);
  EXPECT_EQ(result.reason, Reason::ColumnMismatch) << result.detail;
}

TEST(Cells, OriginGivenOrFound) {
  // A window capture: a grey title bar 31 rows tall and a 7-pixel frame left of the screen.
  Picture picture = painter::scene(660, 400, Scene::Sky);
  for (int32_t y = 0; y < 400; ++y)
    for (int32_t x = 0; x < 660; ++x)
      if (y < 31 || x < 7) picture.set(x, y, static_cast<uint8_t>(y < 31 ? 200 : 40));
  for (Placement placement : bothPlacements) {
    Cells cells;
    cells.placement = placement;
    cells.left = 7;
    cells.top = 31;
    Picture window = picture;
    painter::paint(window, "004242,037,005,270,12\n", cells);
    EXPECT_EQ(read(window).status, Status::NoSignal);
    FrameResult given = read(window, {7, 31});
    EXPECT_EQ(given.line, "004242,037,005,270,12") << given.detail;

    auto frame = reader::imageRows(window.rgb.data(), window.width, window.height, window.width * 3u,
                                   reader::PixelFormat::Rgb24);
    reader::Origin hint;
    FrameResult found = reader::readFrame(frame, {{}, true}, hint);
    EXPECT_EQ(found.status, Status::Detection) << found.detail;
    EXPECT_EQ(found.line, "004242,037,005,270,12");
    // Rows of the title bar may share the median with the cells: the origin found is at most a few rows high.
    EXPECT_GE(hint.y, 28);
    EXPECT_LE(hint.y, 31);
    // The next frame tries the origin found first.
    FrameResult again = reader::readFrame(frame, {{}, true}, hint);
    EXPECT_EQ(again.line, "004242,037,005,270,12");
  }
  EXPECT_EQ(reader::readFrame(reader::imageRows(picture.rgb.data(), 660, 400, 660 * 3u, reader::PixelFormat::Rgb24),
                              {{}, true}, *std::make_unique<reader::Origin>())
                .status,
            Status::NoSignal);
}

TEST(Cells, OnlyTheTopRowsAreNeeded) {
  // Only the rows sampled at the origin: none above it, so a screen far down costs no more.
  const struct {
    int32_t height;
    reader::ReadSettings settings;
    int32_t first, count;
  } cases[] = {
      {1080, {{0, 0}, false}, 0, 6},    {100, {{0, 0}, false}, 0, 2},           {10, {{0, 0}, false}, 0, 1},
      {1080, {{0, 40}, false}, 40, 6},  {65536, {{0, 65000}, false}, 65000, 6}, {1080, {{0, 1060}, false}, 1060, 1},
      {1080, {{0, 1080}, false}, 0, 0}, {1080, {{5, 20}, true}, 0, 69},         {40, {{}, true}, 0, 40},
  };
  for (const auto& c : cases) {
    const reader::RowRange rows = reader::rowsNeeded(c.height, c.settings);
    EXPECT_EQ(rows.first, c.first) << c.height << " " << c.settings.origin.y;
    EXPECT_EQ(rows.count, c.count) << c.height << " " << c.settings.origin.y;
  }
  // The reader touches no row below those: a frame that ends there reads the same.
  Picture picture = painted("004242,037,005,270,12\n", {}, 1920, 1080);
  auto rows = reader::imageRows(picture.rgb.data(), 1920, 6, 1920 * 3u, reader::PixelFormat::Rgb24);
  rows.height = 1080;
  EXPECT_EQ(reader::readCells(rows, reader::Origin{}).line, "004242,037,005,270,12");
  // Nor any row above the origin: the rows handed over may start there.
  Cells low;
  low.top = 40;
  Picture lowPicture = painted("004242,037,005,270,12\n", low, 1920, 1080);
  auto lowRows = reader::imageRows(lowPicture.pixel(0, 40), 1920, 6, 1920 * 3u, reader::PixelFormat::Rgb24);
  lowRows.height = 1080;
  lowRows.firstRow = 40;
  EXPECT_EQ(reader::readCells(lowRows, reader::Origin{0, 40}).line, "004242,037,005,270,12");
}

}  // namespace
