// What truckcast-sim runs, as its command line gave it, and the run with its table and exit status.
#pragma once

#include <ostream>

#include "runner/scenario_run.h"
#include "sim/sim.h"

namespace runner {

// Exit status of a run: every received detection agreed with the world, or not; the host or the output
// failed the run. 2 is the command line's: it or the scenario was refused and nothing ran.
enum ExitStatus { exitAgrees = 0, exitDisagrees = 1, exitFailed = 3 };

struct SimOptions {
  sim::Scenario scenario;  // the scene to play, loaded and checked
  RunOptions run;
};

// Runs the scenario; `out` gets the table and where the output went, `err` messages and progress.
// `errIsTerminal` turns the progress display on.
int runSim(SimOptions& options, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace runner
