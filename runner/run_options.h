// The command line of truckcast-sim: options, usage text, exit status.
#pragma once

#include <ostream>

// Exit status: every received detection agreed with the world, or not; the command line or the scenario
// was refused (nothing ran); the host or the output failed the run.
enum ExitStatus { exitAgrees = 0, exitDisagrees = 1, exitRefused = 2, exitFailed = 3 };

// Runs the tool; `out` gets the table and where the output went, `err` messages and progress.
// `errIsTerminal` turns the progress display on.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool errIsTerminal);
