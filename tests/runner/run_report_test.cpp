// Building the run's report from the censuses read back and the truths recorded, and the table.
#include "runner/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace runner {
namespace {

CensusTruth truthAt(int frame, std::vector<int32_t> countedIds) {
  CensusTruth truth;
  truth.frame = frame;
  for (int32_t id : countedIds) {
    VehicleTruth vehicle;
    vehicle.id = id;
    vehicle.distance = 30.5;
    vehicle.speed = 4.2;
    truth.vehicles.push_back(vehicle);
  }
  return truth;
}

TEST(BuildReport, CensusesAreJudgedAgainstTheTruthOfTheirFrame) {
  sim::Scenario scenario;
  scenario.name = "two trucks";
  RunRecord record;
  record.frames = 11;
  record.truths = {truthAt(0, {5, 6}), truthAt(3, {5, 6}), truthAt(6, {5, 6}), truthAt(9, {5, 6})};
  record.paintedFrames = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Census at 3 lost its second line; the census at 6 was never read; the run ended one frame after
  // the census at 9, so its second truck is excused.
  const std::vector<ReceivedCensus> received = {{0, 0, {{1, 5, 30, 0, 0, 4}, {2, 6, 30, 0, 0, 4}}},
                                                {1, 3, {{4, 5, 30, 0, 0, 4}}},
                                                {2, 9, {{10, 5, 30, 0, 0, 4}}}};
  const RunReport report = buildReport(scenario, record, received, {{5, "unreadable", "grey-cells"}});
  ASSERT_EQ(report.censuses.size(), 3u);
  EXPECT_TRUE(report.censuses[0].agrees());
  EXPECT_FALSE(report.censuses[1].agrees());
  EXPECT_TRUE(report.censuses[2].agrees());
  ASSERT_EQ(report.issues.size(), 2u);
  EXPECT_EQ(report.issues[0].frame, 5);
  EXPECT_EQ(report.issues[1].frame, 6);
  EXPECT_EQ(report.issues[1].what, "no marker read back");
  EXPECT_EQ(report.disagreementCount(), 3);
  EXPECT_FALSE(report.agrees());

  const std::string table = formatTable(report);
  EXPECT_NE(table.find("DISAGREES: counted by the world, not received"), std::string::npos);
  EXPECT_NE(table.find("(not sent before the run ended)"), std::string::npos);
  EXPECT_NE(table.find("frame 6: no marker read back"), std::string::npos);
  EXPECT_NE(table.find("3 censuses, 4 detections: 3 disagreements"), std::string::npos);

  const auto json = nlohmann::json::parse(reportJson(report));
  EXPECT_FALSE(json["agrees"].get<bool>());
  EXPECT_EQ(json["censuses"][1]["missed"][0]["id"], 6);
  EXPECT_EQ(json["censuses"][2]["missed"][0]["excused"], true);
}

// The last census is judged by the lines the module painted after it: those it never painted (the run
// ended, or the character lay dead until the end) are excused; a painted line that was not read is not.
TEST(BuildReport, TheLastCensusIsExcusedOnlyForLinesNeverPainted) {
  sim::Scenario scenario;
  RunRecord record;
  record.frames = 10;
  record.truths = {truthAt(0, {5, 6})};
  const std::vector<ReceivedCensus> received = {{0, 0, {{1, 5, 30, 0, 0, 4}}}};

  record.paintedFrames = {0, 1};
  const RunReport held = buildReport(scenario, record, received, {});
  EXPECT_TRUE(held.agrees());
  EXPECT_NE(formatTable(held).find("1 censuses, 1 detections: all agree with the world"), std::string::npos);

  record.paintedFrames = {0, 1, 2};
  EXPECT_FALSE(buildReport(scenario, record, received, {}).agrees());
}

}  // namespace
}  // namespace runner
