// One run of a scenario: the module loaded into the simulated host, the timeline played frame by frame,
// the world's truth recorded at every frame in which the module took a census, every frame read back
// through the receiver, and the outputs written as the run goes.
#pragma once

#include <functional>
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
};

struct RunOutcome {
  RunSummary summary;
  RunOutputs outputs;
};

// Runs `scenario` and writes console.txt, report.jsonl (one census a line, as each is judged),
// summary.json, the census pictures, index.html with its table pages and, if asked, the frames into the
// output directory. Throws sim::HostError when the host failed the run (console.txt is written first)
// and std::runtime_error when an output cannot be written.
RunOutcome runScenario(const sim::Scenario& scenario, const RunOptions& options);

}  // namespace runner
