// The report of a run, made as the run goes: each census read back is judged against the world's truth
// at its census frame as soon as it is known to be complete, written out, and forgotten; only the counts
// and the frame issues stay. A disagreement is always shown; agrees() is what the exit status says.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

// The run as a whole: what it was, and the tally of its censuses.
struct RunSummary {
  std::string scenario;
  int frames = 0;
  int screenWidth = 0, screenHeight = 0;
  int censuses = 0;
  int detections = 0;
  int disagreements = 0;  // rows, missed trucks and census problems; the issues come on top
  int disagreeingCensuses = 0;
  std::vector<FrameIssue> issues;  // in frame order once the run is over
  void add(const CensusComparison& census);
  bool agrees() const { return disagreements == 0 && issues.empty(); }
  int disagreementCount() const { return disagreements + static_cast<int>(issues.size()); }
};

// Pairs the censuses read back with the truths recorded at the module's census frames, both in frame
// order. A census is judged when the next one arrives or the run ends: only then is it known whether
// the module sent it in full. A census frame with no census read back becomes an issue.
class CensusJudge {
 public:
  using Judged = std::function<void(const CensusComparison&)>;
  explicit CensusJudge(Judged whenJudged) : judged(std::move(whenJudged)) {}

  void addTruth(CensusTruth truth);
  void addPaintedFrame(int frame);  // a frame in which the module painted a line
  void addReceived(ReceivedCensus census);
  // Judges the last census; returns the issues of census frames that no census answered, in order.
  std::vector<FrameIssue> finish();

 private:
  void judgePending(bool complete);
  Judged judged;
  std::deque<CensusTruth> truths;       // recorded, not yet paired
  std::vector<ReceivedCensus> pending;  // at most one: the last census read back
  std::deque<int> painted;              // painted frames, from the newest census's frame on
  std::vector<FrameIssue> unanswered;
};

// The terminal table, in pieces so that it can be written as the run goes: the header, one row per
// received detection and per missed vehicle, then the issues and the summary line.
std::string tableHeader();
std::string tableRows(const CensusComparison& census);
std::string tableEnd(const RunSummary& summary);

// Where a run stands: the page and the summary say it at every moment, from the run's start on.
enum class RunState { Running, Finished, Interrupted, Failed };

struct RunStatus {
  RunState state = RunState::Running;
  std::string startedAt;  // UTC, as 2026-12-26T06:30:00Z
  int framesAsked = 0;
  int framesRun = 0;
  std::string signal;   // Interrupted: "SIGINT" or "SIGTERM"
  std::string failure;  // Failed: why
  int processId = 0;    // of the run, so that a second run into the directory can tell it is still going
};

// The table's end for a run that may have been cut short: what ran, and no verdict for a failed run.
std::string tableEnd(const RunSummary& summary, const RunStatus& status);

// "running", "finished", "interrupted", "failed"
const char* stateName(RunState state);
// The current time as RunStatus::startedAt writes it.
std::string utcNow();

// What a run wrote besides the report, for summary.json.
struct RunOutputs {
  int pictures = 0;
  std::string pictureChoice;  // "all", "disagreements and a sample", ...
  int pngFrames = 0;          // --png
  uint64_t pngBytes = 0;
  double pngMillisecondsPerFrame = 0;  // encoding and writing, on the writer's threads
  // Every file the run wrote, relative to the output directory and sorted; "frames/" for the folder it
  // made. A rerun into the directory removes these and nothing else.
  std::vector<std::string> files;
};

// report.jsonl: one census a line; summary.json: the run's state, its tally, its issues and what was
// written. While the run goes on, the summary says since when and what, and the names it writes as
// patterns (runFilePatterns), for a rerun after a run that was killed before it could say more.
std::string censusJsonLine(const CensusComparison& census);
std::string summaryJson(const RunSummary& summary, const RunOutputs& outputs, const RunStatus& status);

}  // namespace runner
