// Round trips through the simulated host: the module paints its lines, the host rasterises them over its
// scene, and the receiver reads every painted line back byte for byte, at many resolutions and in both
// placements. A host that does not snap the edges may lose or double a column: such a frame reads as the
// painted line or is unreadable, unless the pixels themselves are a faithful painting of another line.
#include <gtest/gtest.h>

#include "tests/module/app/scene.h"
#include "reader/decode/cells.h"
#include "reader/decode/sequence.h"
#include "tests/module/report/channel.h"

namespace {

struct Resolution {
  int32_t width, height;
};

constexpr Resolution resolutions[] = {{1920, 1080}, {1280, 720}, {2560, 1440}, {3840, 2160},
                                      {1366, 768},  {1600, 900}, {800, 600},   {1024, 768}};

sim::Scenario truckScene(Resolution resolution, sim::Placement placement, bool snap) {
  sim::Scenario scenario;
  scenario.world.screen = {resolution.width, resolution.height, placement, snap};
  // Ids and speeds of every width: a line of 22 characters, longer ids, a three-digit speed.
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {0, 4, 0});
  addTruck(scenario.world, 1234567, {-30, 5, 0}, {150, 0, 0});
  addTruck(scenario.world, 0x7FFFFFFF, {3, -60, 0}, {-2, -2, 0});
  releaseKey(scenario, 1, detectorKey, 10);
  releaseKey(scenario, 11, detectorKey, 10);  // off again: frames without cells
  return scenario;
}

struct Counts {
  int painted = 0, readBack = 0, unreadable = 0, indistinguishable = 0;
};

// Whether the sampled rows of `frame` hold exactly the cells of `text` in `placement`, one column a cell:
// then no reader can tell this frame from one that carries `text`.
bool paintsExactly(const sim::Framebuffer& frame, const std::string& text, reader::Placement placement) {
  const int32_t offset = placement == reader::Placement::Corner ? 1 : 0;
  const int32_t rows = reader::rowsNeeded(frame.height, reader::Origin{}).end();
  for (size_t n = 0; n < 8 * text.size(); ++n) {
    const bool one = (static_cast<unsigned char>(text[n / 8]) >> (7 - n % 8)) & 1;
    for (int32_t row = 0; row < rows; ++row) {
      const uint8_t* pixel = frame.pixel(static_cast<int32_t>(n) + offset, row);
      for (int channel = 0; channel < 3; ++channel)
        if (pixel[channel] != (one ? 255 : 0)) return false;
    }
  }
  return true;
}

Counts roundTrip(Resolution resolution, sim::Placement placement, bool snap) {
  Scene scene(truckScene(resolution, placement, snap));
  Counts counts;
  reader::Sequence sequence;
  int markers = 0;
  for (int frame = 0; frame < 14; ++frame) {
    scene.runThrough(frame);
    const sim::Framebuffer& pixels = scene.host.framebuffer();
    const std::string painted = textOfDraws(scene.host.drawsInFrame(frame));
    reader::FrameResult result = reader::readImage(pixels.rgb.data(), pixels.width, pixels.height,
                                                   static_cast<size_t>(pixels.width) * 3, reader::PixelFormat::Rgb24);
    std::string where = std::to_string(resolution.width) + "x" + std::to_string(resolution.height) +
                        (placement == sim::Placement::Centre ? " centre" : " corner") + (snap ? "" : " unsnapped") +
                        ", frame " + std::to_string(frame) + ": " + result.detail;
    if (painted.empty()) {
      EXPECT_EQ(result.status, reader::Status::NoSignal) << where;
      sequence.add("sim", result);
      continue;
    }
    ++counts.painted;
    if (result.status == reader::Status::Unreadable) {
      ++counts.unreadable;
      EXPECT_FALSE(snap) << where;
    } else if (result.line + "\n" == painted) {
      ++counts.readBack;
      EXPECT_EQ(result.placement == reader::Placement::Centre, placement == sim::Placement::Centre) << where;
      markers += result.status == reader::Status::Marker;
    } else {
      // A cell that covers no column next to one that covers two: the row is another line's, exactly.
      ++counts.indistinguishable;
      EXPECT_FALSE(snap) << where << " reads " << result.line << " for " << painted;
      EXPECT_TRUE(paintsExactly(pixels, result.line + "\n", result.placement))
          << where << " reads " << result.line << " for " << painted;
    }
    reader::Record record = sequence.add("sim", result);
    // Three trucks: a census every fourth report tick, from frame 1.
    if (snap) {
      EXPECT_EQ(record.censusFrame, 1 + (frame - 1) / 4 * 4) << where;
    }
  }
  if (snap) {
    EXPECT_EQ(markers, 3);
  }
  return counts;
}

TEST(SimRoundTrip, EveryPaintedLineReadsBackInBothPlacements) {
  for (Resolution resolution : resolutions) {
    for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
      Counts counts = roundTrip(resolution, placement, true);
      EXPECT_EQ(counts.painted, 10);
      EXPECT_EQ(counts.readBack, 10);
    }
  }
}

TEST(SimRoundTrip, UnsnappedEdgesGiveThePaintedLineOrUnreadable) {
  for (Resolution resolution : resolutions) {
    for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
      Counts counts = roundTrip(resolution, placement, false);
      EXPECT_EQ(counts.readBack + counts.unreadable + counts.indistinguishable, counts.painted);
      // Corner placement puts the cell edges on pixel boundaries, where a rounding error changes nothing.
      if (placement == sim::Placement::Corner) {
        EXPECT_EQ(counts.readBack, counts.painted);
      }
      std::printf(
          "unsnapped %dx%d %s: %d of %d painted lines read back, %d unreadable, %d rows that are exactly "
          "another line's\n",
          resolution.width, resolution.height, placement == sim::Placement::Centre ? "centre" : "corner",
          counts.readBack, counts.painted, counts.unreadable, counts.indistinguishable);
    }
  }
}

}  // namespace
