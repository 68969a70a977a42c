// Cells to records on painted frames: both placements at several sizes, the levels of limited-range and
// washed-out captures, and the damage that must make a frame unreadable rather than a wrong record.
#include "reader/decode/cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "reader/painter.h"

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

// What lies over the game's top edge in a screenshot: the system's cursor and the boxes of overlays, over
// the cells and beside them, in both placements. A frame reads the painted line or is refused; where the
// sampled rows alone would read another line, it is refused as an overlay.
TEST(Cells, OverlaysAreRefusedOrReadRightNeverWrong) {
  const std::string line = "243610,094,167,292,35";
  enum Expect { Right, Overlay, Refused };
  const auto cursorAt = [](int32_t x, int32_t y) { return [x, y](Picture& p) { painter::cursor(p, x, y); }; };
  const auto boxAt = [](int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value, uint8_t alpha = 255) {
    return [=](Picture& p) { painter::box(p, x, y, w, h, value, alpha); };
  };
  // Columns right of the line's last cell (its newline's) for each placement: the scene.
  const int32_t beside = 8 * static_cast<int32_t>(line.size() + 1) + 1;
  const struct {
    const char* what;
    std::function<void(Picture&)> cover;
    Expect expect;
  } cases[] = {
      {"the cursor's tip at column 77, row 2", cursorAt(77, 2), Overlay},
      {"the cursor at the top-left corner", cursorAt(0, 0), Refused},
      {"the cursor over the first character", cursorAt(3, 1), Refused},
      {"the cursor over the id", cursorAt(40, 0), Refused},
      {"the cursor over a digit's low bits", cursorAt(101, 5), Overlay},
      {"the cursor over the last field", cursorAt(160, 1), Refused},
      {"the cursor's outline over the newline", cursorAt(170, 0), Refused},
      {"the cursor over the lowest rows of the band", cursorAt(77, 22), Overlay},
      {"the cursor below the band", cursorAt(77, 30), Right},
      {"the cursor right beside the line", cursorAt(beside, 0), Right},
      {"the cursor far right of the line", cursorAt(600, 3), Right},
      {"a dark box over the start", boxAt(0, 0, 40, 60, 0), Refused},
      {"a dark box over the middle", boxAt(80, 0, 40, 60, 0), Refused},
      {"a dark box over the end", boxAt(150, 0, 60, 60, 0), Refused},
      {"a bright box over the start", boxAt(0, 0, 40, 60, 255), Refused},
      {"a bright box over the middle", boxAt(80, 0, 40, 60, 255), Refused},
      {"a bright box over the end", boxAt(150, 0, 60, 60, 255), Refused},
      {"a dark box over the sampled rows of the middle", boxAt(80, 2, 40, 8, 0), Overlay},
      {"a bright box over the lower rows of the middle", boxAt(80, 9, 40, 30, 255), Overlay},
      {"a half-transparent white box over the middle", boxAt(60, 0, 80, 60, 255, 128), Refused},
      {"a half-transparent black box over the lower rows", boxAt(60, 12, 80, 60, 0, 128), Overlay},
      {"a box below the band", boxAt(0, 30, 300, 40, 255), Right},
      {"a box right of the line", boxAt(beside, 0, 200, 60, 0), Right},
  };
  for (Placement placement : bothPlacements) {
    Cells cells;
    cells.placement = placement;
    const Picture clean = painted(line + "\n", cells, 1920, 1080);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (placement == Placement::Corner ? ", corner" : ", centre"));
      Picture picture = clean;
      c.cover(picture);
      const FrameResult result = read(picture);
      if (c.expect == Right) {
        EXPECT_EQ(result.status, Status::Detection) << result.detail;
        EXPECT_EQ(result.line, line);
        continue;
      }
      EXPECT_TRUE(result.status == Status::Unreadable || result.status == Status::NoSignal) << result.line;
      if (c.expect == Overlay) {
        EXPECT_EQ(result.reason, Reason::Overlay) << result.detail;
        EXPECT_NE(result.detail.find("disagree at column"), std::string::npos) << result.detail;
      }
    }
  }
  // The detail names the damaged columns, then the rows of the first one in two groups, the covered rows
  // first: those of the cursor when it covers the sampled rows (the text read is then the cursor's), those
  // below when it covers the lowest rows.
  const struct {
    const char* what;
    std::function<void(Picture&)> cover;
    const char* detail;
  } details[] = {
      {"the issue's screenshot", cursorAt(77, 2),
       "the rows of the band disagree at columns 77 to 87: column 77 has luma 0 in rows 2 to 19 and 255 in rows 0, 1 "
       "and 20 to 25 ("},
      {"the cursor over the lowest rows", cursorAt(77, 22),
       ": column 77 has luma 0 in rows 22 to 25 and 255 in rows 0 to 21 ("},
      {"a dark box between rows of the band", boxAt(80, 9, 40, 12, 0),
       ": column 82 has luma 0 in rows 9 to 20 and 255 in rows 0 to 8 and 21 to 25 ("},
      {"a half-transparent black box over the lower rows", boxAt(60, 12, 80, 60, 0, 128),
       ": column 66 has luma 127 in rows 12 to 25 and 255 in rows 0 to 11 ("},
  };
  for (const auto& c : details) {
    Picture picture = painted(line + "\n", {}, 1920, 1080);
    c.cover(picture);
    const FrameResult result = read(picture);
    EXPECT_EQ(result.reason, Reason::Overlay) << c.what << ": " << result.detail;
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << c.what << ": " << result.detail;
  }
}

// The band is checked a row at a time in every pixel layout, clean and lossy (every pixel of the top rows
// moved by up to 12, so that no row repeats the one above). The light cells are orange, whose luma is 194
// and would be 146 with red and blue weighed the wrong way round: outside the check's bounds.
TEST(Cells, TheBandIsCheckedInEveryPixelLayout) {
  const std::string line = "243610,094,167,292,35";
  Picture clean = painted(line + "\n", {}, 640, 360);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 8 * 23; ++x)
      if (uint8_t* p = clean.pixel(x, y); p[0] == 255 && p[1] == 255 && p[2] == 255) p[1] = 200, p[2] = 0;
  Picture lossy = clean;
  uint32_t noise = 7;
  for (size_t at = 0; at < static_cast<size_t>(640) * 3 * 12; ++at) {
    noise = noise * 1664525u + 1013904223u;
    lossy.rgb[at] = static_cast<uint8_t>(std::clamp(lossy.rgb[at] + static_cast<int>((noise >> 24) % 25) - 12, 0, 255));
  }
  const struct {
    reader::PixelFormat format;
    int order[4];  // the picture's channel (0 red, 1 green, 2 blue, 3 opaque alpha) at each byte of a pixel
  } layouts[] = {
      {reader::PixelFormat::Rgb24, {0, 1, 2}},   {reader::PixelFormat::Bgr24, {2, 1, 0}},
      {reader::PixelFormat::Rgba, {0, 1, 2, 3}}, {reader::PixelFormat::Bgra, {2, 1, 0, 3}},
      {reader::PixelFormat::Grey8, {}},
  };
  for (const auto& layout : layouts) {
    for (bool covered : {false, true}) {
      for (const Picture* source : {&clean, &lossy}) {
        Picture picture = *source;
        if (covered) painter::cursor(picture, 77, 2);
        const int bytes = reader::bytesPerPixel(layout.format);
        std::vector<uint8_t> pixels(picture.rgb.size() / 3 * bytes);
        for (size_t at = 0; at < picture.rgb.size() / 3; ++at) {
          const uint8_t* p = &picture.rgb[3 * at];
          for (int k = 0; k < bytes; ++k)
            pixels[at * bytes + k] = layout.format == reader::PixelFormat::Grey8
                                         ? static_cast<uint8_t>(reader::pixelLuma(p, reader::PixelFormat::Rgb24))
                                     : layout.order[k] == 3 ? 255
                                                            : p[layout.order[k]];
        }
        const FrameResult result = reader::readImage(pixels.data(), 640, 360, 640u * bytes, layout.format);
        const std::string where = std::string(reader::pixelFormatName(layout.format)) +
                                  (source == &lossy ? ", lossy" : ", clean") + (covered ? ", the cursor over it" : "");
        if (!covered) {
          EXPECT_EQ(result.line, line) << where << ": " << result.detail;
          continue;
        }
        EXPECT_EQ(result.reason, Reason::Overlay) << where << ": " << result.detail;
        EXPECT_NE(result.detail.find("column 77 has luma"), std::string::npos) << where << ": " << result.detail;
        EXPECT_NE(result.detail.find(" in rows 2 to 7 and "), std::string::npos) << where << ": " << result.detail;
      }
    }
  }
}

// A pixel flipped here and there among the cells is damage; among the scene right of the line, nothing.
TEST(Cells, StrayPixelsAmongTheCellsAreRefusedAndBesideThemIgnored) {
  const std::string line = "004242,037,005,270,12\n";
  const int32_t end = 8 * static_cast<int32_t>(line.size());
  for (int32_t from : {0, 40, end - 4, end + 1}) {
    Picture picture = painted(line);
    for (int32_t column = from; column < from + 3; ++column) {
      uint8_t* p = picture.pixel(column, column % 3);
      p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - p[0]);
    }
    FrameResult result = read(picture);
    if (from > end) {
      EXPECT_EQ(result.line, "004242,037,005,270,12") << result.detail;
    } else {
      EXPECT_EQ(result.reason, Reason::Overlay) << from << ": " << result.detail;
    }
  }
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
  // The band at the origin (the centre placement's rows, less the last): none above it, so a screen far
  // down costs no more.
  const struct {
    int32_t height;
    reader::ReadSettings settings;
    int32_t first, count;
  } cases[] = {
      {1080, {{0, 0}, false}, 0, 26},
      {100, {{0, 0}, false}, 0, 2},
      {10, {{0, 0}, false}, 0, 1},
      {1080, {{0, 40}, false}, 40, 25},
      {65536, {{0, 65000}, false}, 65000, 12},
      {1080, {{0, 1060}, false}, 1060, 1},
      {1080, {{0, 1080}, false}, 0, 0},
      {1080, {{5, 20}, true}, 0, 89},
      {40, {{}, true}, 0, 40},
  };
  for (const auto& c : cases) {
    const reader::RowRange rows = reader::rowsNeeded(c.height, c.settings);
    EXPECT_EQ(rows.first, c.first) << c.height << " " << c.settings.origin.y;
    EXPECT_EQ(rows.count, c.count) << c.height << " " << c.settings.origin.y;
  }
  // The reader touches no row below those: a frame that ends there reads the same.
  Picture picture = painted("004242,037,005,270,12\n", {}, 1920, 1080);
  auto rows = reader::imageRows(picture.rgb.data(), 1920, 26, 1920 * 3u, reader::PixelFormat::Rgb24);
  rows.height = 1080;
  EXPECT_EQ(reader::readCells(rows, reader::Origin{}).line, "004242,037,005,270,12");
  // Nor any row above the origin: the rows handed over may start there.
  Cells low;
  low.top = 40;
  Picture lowPicture = painted("004242,037,005,270,12\n", low, 1920, 1080);
  auto lowRows = reader::imageRows(lowPicture.pixel(0, 40), 1920, 25, 1920 * 3u, reader::PixelFormat::Rgb24);
  lowRows.height = 1080;
  lowRows.firstRow = 40;
  EXPECT_EQ(reader::readCells(lowRows, reader::Origin{0, 40}).line, "004242,037,005,270,12");
}

}  // namespace
