// One run of a scenario: the module loaded into the simulated host, the timeline played frame by frame,
// the world's truth recorded at every frame in which the module took a census, every frame read back
// through the receiver, and the outputs written as the run goes.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "runner/page.h"
#include "runner/run_report.h"
#include "sim/sim.h"

namespace runner {

struct RunOptions {
  int frames = 0;  // 0: the scenario's own length
  std::string outputDirectory = "truckcast-out";
  bool writeFrames = false;  // frames/000000.png ...
  PictureChoice pictures = PictureChoice::Auto;
  std::string modulePath;  // the module to load
  // Called after each frame with the frames run and the total, for a progress display.
  std::function<void(int done, int total)> progress;
  // Called with the terminal table, piece by piece as the censuses are judged.
  std::function<void(const std::string& text)> table;
  // Asked after each frame: the signal that asks the run to stop ("SIGINT"), or empty to go on.
  std::function<std::string()> stopRequested;
};

struct RunOutcome {
  RunSummary summary;
  RunOutputs outputs;
  RunStatus status;  // finished, interrupted or failed
};

// The module cannot be loaded: nothing ran and nothing was written.
struct ModuleRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `scenario` and writes console.txt, report.jsonl (one census a line, as each is judged),
// summary.json, the census pictures, index.html with its table pages and, if asked, the frames into the
// output directory. The module is loaded first and the directory checked (ModuleRefused, OutputRefused:
// nothing is written); then the earlier run's files go, and the page and the summary say that the run is
// in progress until they say how it ended. A run the host failed, or whose outputs could not be written,
// ends Failed with its page saying why; std::runtime_error only when even that cannot be written.
RunOutcome runScenario(const sim::Scenario& scenario, const RunOptions& options);

}  // namespace runner
