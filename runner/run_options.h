// What truckcast-sim runs, as its command line gave it, and the run with its table and exit status.
#pragma once

#include <ostream>

#include "runner/scenario_run.h"
#include "sim/sim.h"

namespace runner {

// Exit status of a run: every received detection agreed with the world, or not; refused before anything
// ran (the command line, the scenario, the output directory, the module); the host or the output failed
// the run; stopped by SIGINT or SIGTERM (128 and the signal's number, as a shell reports a kill).
enum ExitStatus {
  exitAgrees = 0,
  exitDisagrees = 1,
  exitRefusedRun = 2,
  exitFailed = 3,
  exitInterrupted = 130,
  exitTerminated = 143
};

struct SimOptions {
  sim::Scenario scenario;  // the scene to play, loaded and checked
  RunOptions run;
};

// Runs the scenario; `out` gets the table and where the output went, `err` messages and progress.
// `errIsTerminal` turns the progress display on. While it runs, SIGINT and SIGTERM stop the run at the
// end of the frame, and a second one ends the process at once; the handlers before are restored after.
int runSim(SimOptions& options, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace runner
