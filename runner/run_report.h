// The report of a run: every census read back beside the world's truth, as a table for the terminal and
// as report.json. A disagreement is always shown; agrees() is what the exit status says.
#pragma once

#include <string>
#include <vector>

#include "runner/comparison.h"

namespace runner {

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

// What the host recorded of a run, besides the frames themselves.
struct RunRecord {
  int frames = 0;
  std::vector<CensusTruth> truths;  // the world at each frame in which the module took a census
  std::vector<int> paintedFrames;   // the frames in which the module painted a line, in order
};

// Puts the received censuses beside the truths recorded at the module's census frames; a census frame
// with no census read back becomes an issue.
RunReport buildReport(const sim::Scenario& scenario, const RunRecord& record,
                      const std::vector<ReceivedCensus>& received, std::vector<FrameIssue> issues);

// The table: one row per received detection and per missed vehicle, then a summary line.
std::string formatTable(const RunReport& report);

// report.json: the report as JSON, indented, ending in a newline.
std::string reportJson(const RunReport& report);

}  // namespace runner
