// Judging the censuses read back against the truths recorded as the run goes, the tally, the table and
// the report's lines.
#include "runner/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace runner {
namespace {

struct Judged {
  RunSummary summary;
  std::vector<CensusComparison> censuses;
  std::string table;
};

// Feeds a run's record to a judge: the truths and painted frames first, as the frames run ahead of
// the censuses that close, then the censuses read back.
Judged judge(const std::vector<CensusTruth>& truths, const std::vector<int>& painted,
             const std::vector<ReceivedCensus>& received, std::vector<FrameIssue> readIssues) {
  Judged judged;
  CensusJudge judge([&](const CensusComparison& census) {
    judged.censuses.push_back(census);
    judged.summary.add(census);
    judged.table += tableRows(census);
  });
  for (const auto& truth : truths) judge.addTruth(truth);
  for (int frame : painted) judge.addPaintedFrame(frame);
  for (const auto& census : received) judge.addReceived(census);
  for (auto& issue : judge.finish()) readIssues.push_back(issue);
  std::stable_sort(readIssues.begin(), readIssues.end(),
                   [](const FrameIssue& a, const FrameIssue& b) { return a.frame < b.frame; });
  judged.summary.issues = readIssues;
  judged.table += tableEnd(judged.summary);
  return judged;
}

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

TEST(CensusJudge, CensusesAreJudgedAgainstTheTruthOfTheirFrame) {
  const std::vector<CensusTruth> truths = {truthAt(0, {5, 6}), truthAt(3, {5, 6}), truthAt(6, {5, 6}),
                                           truthAt(9, {5, 6})};
  const std::vector<int> painted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Census at 3 lost its second line; the census at 6 was never read; the run ended one frame after
  // the census at 9, so its second truck is excused.
  const std::vector<ReceivedCensus> received = {{0, 0, {{1, 5, 30, 0, 0, 4}, {2, 6, 30, 0, 0, 4}}},
                                                {1, 3, {{4, 5, 30, 0, 0, 4}}},
                                                {2, 9, {{10, 5, 30, 0, 0, 4}}}};
  const Judged judged = judge(truths, painted, received, {{5, "unreadable", "grey-cells"}});
  const RunSummary& summary = judged.summary;
  ASSERT_EQ(judged.censuses.size(), 3u);
  EXPECT_TRUE(judged.censuses[0].agrees());
  EXPECT_FALSE(judged.censuses[1].agrees());
  EXPECT_TRUE(judged.censuses[2].agrees());
  ASSERT_EQ(summary.issues.size(), 2u);
  EXPECT_EQ(summary.issues[0].frame, 5);
  EXPECT_EQ(summary.issues[1].frame, 6);
  EXPECT_EQ(summary.issues[1].what, "no marker read back");
  EXPECT_EQ(summary.disagreementCount(), 3);
  EXPECT_EQ(summary.disagreeingCensuses, 1);
  EXPECT_FALSE(summary.agrees());

  const std::string& table = judged.table;
  EXPECT_NE(table.find("DISAGREES: counted by the world, not received"), std::string::npos);
  EXPECT_NE(table.find("(not sent before the run ended)"), std::string::npos);
  EXPECT_NE(table.find("frame 6: no marker read back"), std::string::npos);
  EXPECT_NE(table.find("3 censuses, 4 detections: 3 disagreements"), std::string::npos);

  const auto second = nlohmann::json::parse(censusJsonLine(judged.censuses[1]));
  EXPECT_FALSE(second["agrees"].get<bool>());
  EXPECT_EQ(second["missed"][0]["id"], 6);
  EXPECT_EQ(nlohmann::json::parse(censusJsonLine(judged.censuses[2]))["missed"][0]["excused"], true);
  const auto whole = nlohmann::json::parse(summaryJson(summary, {}, {RunState::Finished, "", 7, 7, "", ""}));
  EXPECT_FALSE(whole["agrees"].get<bool>());
  EXPECT_EQ(whole["disagreements"], 3);
  EXPECT_EQ(whole["issues"][1]["frame"], 6);
}

// The last census is judged by the lines the module painted after it: those it never painted (the run
// ended, or the character lay dead until the end) are excused; a painted line that was not read is not.
TEST(CensusJudge, TheLastCensusIsExcusedOnlyForLinesNeverPainted) {
  const std::vector<CensusTruth> truths = {truthAt(0, {5, 6})};
  const std::vector<ReceivedCensus> received = {{0, 0, {{1, 5, 30, 0, 0, 4}}}};

  const Judged held = judge(truths, {0, 1}, received, {});
  EXPECT_TRUE(held.summary.agrees());
  EXPECT_NE(held.table.find("1 censuses, 1 detections: all agree with the world"), std::string::npos);

  EXPECT_FALSE(judge(truths, {0, 1, 2}, received, {}).summary.agrees());
}

// Censuses arrive as the frames run: the painted frames of a census come after it was read, and a
// truth whose census never arrives is an issue as soon as a later census shows up.
TEST(CensusJudge, InterleavedWithTheFramesAsARunFeedsIt) {
  std::vector<CensusComparison> judged;
  CensusJudge judge([&](const CensusComparison& census) { judged.push_back(census); });
  judge.addTruth(truthAt(0, {5}));
  judge.addPaintedFrame(0);
  judge.addTruth(truthAt(2, {5}));
  judge.addReceived({0, 0, {{1, 5, 30, 0, 0, 4}}});
  judge.addPaintedFrame(1);
  EXPECT_TRUE(judged.empty()) << "judged only once the next census or the end shows it complete";
  judge.addTruth(truthAt(4, {5}));
  judge.addPaintedFrame(4);
  judge.addReceived({1, 4, {}});
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_TRUE(judged[0].agrees());
  const auto issues = judge.finish();
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_TRUE(judged[1].agrees()) << "nothing painted after it: excused";
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].frame, 2);
}

}  // namespace
}  // namespace runner
