// One event end to end: F5 is released, the census finds two trucks, the next two frames carry their
// lines, the frame after them the next census. The rasterised frames are read back by the receiver:
// the screen carries byte for byte the console's detection lines.
#include <gtest/gtest.h>

#include "tests/module/app/scene.h"
#include "reader/decode/cells.h"
#include "tests/module/report/channel.h"

// The line the receiver reads from the host's last frame, newline restored; empty for no signal.
static std::string lineOnScreen(const sim::Host& host) {
  const sim::Framebuffer& frame = host.framebuffer();
  const reader::FrameRows rows = reader::imageRows(frame.rgb.data(), frame.width, frame.height,
                                                   static_cast<size_t>(frame.width) * 3, reader::PixelFormat::Rgb24);
  const reader::FrameResult result = reader::readCells(rows, reader::Origin{});
  if (result.status == reader::Status::NoSignal) return "";
  EXPECT_TRUE(result.status == reader::Status::Marker || result.status == reader::Status::Detection)
      << reader::statusName(result.status) << ": " << result.detail;
  return result.line + "\n";
}

TEST(EndToEnd, TheScreenCarriesTheConsolesDetectionLines) {
  sim::Scenario scenario;
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {0, 4, 0});
  addTruck(scenario.world, 0x3002, {-30, 5, 0});
  releaseKey(scenario, 1, detectorKey, 10);
  Scene scene(scenario);

  scene.runThrough(0);
  EXPECT_EQ(lineOnScreen(scene.host), "");  // detector off: no cells
  scene.runThrough(1);
  EXPECT_EQ(lineOnScreen(scene.host), markerLine());
  const std::vector<std::string> listed = listedLines(scene.consoleOfFrame[1]);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(scene.consoleOfFrame[1].find("Found2 trucks \n"), std::string::npos);
  for (size_t n = 0; n < listed.size(); ++n) {
    scene.runThrough(2 + static_cast<int>(n));
    EXPECT_EQ(lineOnScreen(scene.host), listed[n]) << "frame " << 2 + n;
    EXPECT_EQ(listed[n].size(), 22u);
  }
  scene.runThrough(4);
  EXPECT_EQ(lineOnScreen(scene.host), markerLine());
  EXPECT_EQ(listedLines(scene.consoleOfFrame[4]).size(), 2u);
}
