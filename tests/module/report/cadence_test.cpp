// The report cadence in the simulated host: a census paints the marker line and lists its trucks on the
// console, the following ticks paint one listed line each, and a switch off and on resumes the cycle.
#include <gtest/gtest.h>

#include <string>

#include "tests/module/app/scene.h"
#include "tests/module/report/channel.h"

static bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ReportTick, CensusThenOneListedLinePerTickThenTheNextCensus) {
  sim::Scenario scenario;
  addTruck(scenario.world, 0x3001, {10, 20, 0});
  addTruck(scenario.world, 0x3002, {-30, 5, 0});
  releaseKey(scenario, 1, detectorKey);
  Scene scene(scenario);
  scene.runThrough(4);

  // Census frame: the scan's own lines, then "Found", the header and the two lines, unflushed.
  const std::string& census = scene.consoleOfFrame[1];
  const std::vector<std::string> listed = listedLines(census);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(endsWith(census, "Found2 trucks \n" + censusHeader() + listed[0] + listed[1])) << census;
  EXPECT_LT(census.find("player heading: "), census.find("Found2 trucks "));
  EXPECT_EQ(listed[0].substr(0, 7), "012289,");  // 0x3001, in the host's order
  EXPECT_EQ(listed[1].substr(0, 7), "012290,");
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(1)), markerLine());

  // Send frames: one line each, in list order, and nothing on the console.
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(2)), listed[0]);
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(3)), listed[1]);
  EXPECT_EQ(scene.consoleOfFrame[2], "");
  EXPECT_EQ(scene.consoleOfFrame[3], "");

  // The list is sent: the next tick is a census again.
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(4)), markerLine());
  EXPECT_TRUE(endsWith(scene.consoleOfFrame[4], "Found2 trucks \n" + censusHeader() + listed[0] + listed[1]));
}

TEST(ReportTick, WithoutTrucksEveryTickIsACensus) {
  sim::Scenario scenario;
  releaseKey(scenario, 1, detectorKey);
  Scene scene(scenario);
  scene.runThrough(4);
  for (int frame = 1; frame <= 4; ++frame) {
    EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(frame)), markerLine()) << "frame " << frame;
    EXPECT_TRUE(endsWith(scene.consoleOfFrame[frame], "Found0 trucks \n" + censusHeader())) << "frame " << frame;
  }
}

// Off in the middle of a cycle and on again later: the waiting detection of the old census goes out
// unchanged (the trucks have moved since), then the next census runs. The scene is set up afresh.
TEST(ReportTick, ResumesTheCycleAfterASwitchOffAndOn) {
  sim::Scenario scenario;
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {40, 0, 0});
  addTruck(scenario.world, 0x3002, {-30, 5, 0}, {0, 30, 0});
  releaseKey(scenario, 1, detectorKey);  // on: census
  releaseKey(scenario, 3, detectorKey);  // off, one detection waiting
  scenario.changes.push_back({4, [](sim::World& world) {
                                world.clockHour = 17;
                                world.clockPaused = false;
                              }});
  releaseKey(scenario, 8, detectorKey);  // on again
  Scene scene(scenario);
  scene.runThrough(9);

  const std::vector<std::string> listed = listedLines(scene.consoleOfFrame[1]);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(2)), listed[0]);
  for (int frame = 3; frame <= 7; ++frame) {
    EXPECT_TRUE(scene.host.drawsInFrame(frame).empty()) << "frame " << frame;
    EXPECT_EQ(scene.consoleOfFrame[frame], "") << "frame " << frame;
  }
  // Only the calibration is printed in the switch-on frame; the tick sends the old line.
  EXPECT_EQ(scene.consoleOfFrame[8],
            "screen:1920|1080\nPixelWidth:0.000520833\nLineWidth:0.000520833\nCharWidth:0.00416667\n");
  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(8)), listed[1]);
  EXPECT_EQ(scene.host.world().clockHour, 12);
  EXPECT_TRUE(scene.host.world().clockPaused);

  EXPECT_EQ(textOfDraws(scene.host.drawsInFrame(9)), markerLine());
  const std::vector<std::string> next = listedLines(scene.consoleOfFrame[9]);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_NE(next[0], listed[0]);  // the trucks have moved: a fresh census
}
