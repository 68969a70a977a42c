// A run of truckcast-sim as its command line asked for it: the progress display, the table and where the
// output went, and the exit status.
#include "runner/run_options.h"

#include <filesystem>
#include <string>

namespace runner {

int runSim(SimOptions& simOptions, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  const sim::Scenario& scenario = simOptions.scenario;
  RunOptions& options = simOptions.run;
  if (options.modulePath.empty()) options.modulePath = sim::defaultModulePath();
  if (errIsTerminal)
    options.progress = [&err](int done, int total) {
      if (done % 10 == 0 || done == total) err << "\rtruckcast-sim: frame " << done << "/" << total << std::flush;
      if (done == total) err << "\r\033[K" << std::flush;
    };

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, options);
  } catch (const sim::HostError& error) {
    if (errIsTerminal) err << "\r\033[K";
    err << "truckcast-sim: the run of " << scenario.name << " failed: " << error.what() << "\n"
        << "the module's console is in " << (std::filesystem::path(options.outputDirectory) / "console.txt").string()
        << "\n";
    return exitFailed;
  } catch (const std::exception& error) {
    if (errIsTerminal) err << "\r\033[K";
    err << "truckcast-sim: " << error.what() << "\n";
    return exitFailed;
  }

  out << formatTable(outcome.report);
  const auto directory = std::filesystem::absolute(options.outputDirectory).lexically_normal();
  out << "output in " << directory.string() << ": console.txt, report.json, " << outcome.report.censuses.size()
      << " census pictures" << (options.writeFrames ? ", frames/" : "") << "\n"
      << "pictures and tables: " << (directory / "index.html").string() << "\n";
  return outcome.report.agrees() ? exitAgrees : exitDisagrees;
}

}  // namespace runner
