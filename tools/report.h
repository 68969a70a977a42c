// The report of a run: every census read back beside the world's truth, as a table for the terminal and
// as report.json. A disagreement is always shown; agrees() is what the exit status says.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/comparison.h"

// A frame that the channel should have carried readably but did not.
struct FrameIssue {
  int frame = 0;
  std::string what;  // "unreadable", "no marker read back", "detection before any marker"
  std::string detail;
};

struct RunReport {
  std::string scenario;
  int frames = 0;
  int screenWidth = 0, screenHeight = 0;
  std::vector<CensusComparison> censuses;
  std::vector<FrameIssue> issues;
  bool agrees() const;
  int detectionCount() const;
  int disagreementCount() const;
};

// Puts the received censuses beside the truths recorded at the module's census frames; a census frame
// with no census read back becomes an issue.
RunReport buildReport(const sim::Scenario& scenario, int frames, const std::vector<ReceivedCensus>& received,
                      const std::vector<CensusTruth>& truths, std::vector<FrameIssue> issues);

// The table: one row per received detection and per missed vehicle, then a summary line.
std::string formatTable(const RunReport& report);

nlohmann::ordered_json reportJson(const RunReport& report);
nlohmann::ordered_json vehicleTruthJson(const VehicleTruth& truth);
