// A run of truckcast-sim as its command line asked for it: the progress display, the table and where the
// output went, and the exit status.
#include "runner/run_options.h"

#include <filesystem>
#include <string>

#include "runner/text.h"

namespace runner {

int runSim(SimOptions& simOptions, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  const sim::Scenario& scenario = simOptions.scenario;
  RunOptions& options = simOptions.run;
  if (options.modulePath.empty()) options.modulePath = sim::defaultModulePath();
  // The table goes out as the censuses are judged; a progress line on the terminal is cleared first.
  bool progressShown = false;
  options.table = [&](const std::string& text) {
    if (progressShown) err << "\r\033[K" << std::flush;
    progressShown = false;
    out << text << std::flush;
  };
  if (errIsTerminal)
    options.progress = [&err, &progressShown](int done, int total) {
      if (done % 10 != 0 && done != total) return;
      err << "\rtruckcast-sim: frame " << done << "/" << total << std::flush;
      progressShown = true;
    };

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, options);
  } catch (const sim::HostError& error) {
    if (progressShown) err << "\r\033[K";
    err << "truckcast-sim: the run of " << scenario.name << " failed: " << error.what() << "\n"
        << "the module's console is in " << (std::filesystem::path(options.outputDirectory) / "console.txt").string()
        << "\n";
    return exitFailed;
  } catch (const std::exception& error) {
    if (progressShown) err << "\r\033[K";
    err << "truckcast-sim: " << error.what() << "\n";
    return exitFailed;
  }
  if (progressShown) err << "\r\033[K" << std::flush;

  const auto directory = std::filesystem::absolute(options.outputDirectory).lexically_normal();
  const RunOutputs& outputs = outcome.outputs;
  out << "output in " << directory.string() << ": console.txt, report.jsonl, summary.json, " << outputs.pictures
      << " census pictures (" << outputs.pictureChoice << ")\n";
  if (options.writeFrames)
    out << formatText("frames: %d PNG files in %s, %.1f MB, %.1f KB and %.1f ms a frame\n", outputs.pngFrames,
                      (directory / "frames").string().c_str(), static_cast<double>(outputs.pngBytes) / 1e6,
                      outputs.pngFrames ? static_cast<double>(outputs.pngBytes) / 1e3 / outputs.pngFrames : 0.0,
                      outputs.pngMillisecondsPerFrame);
  out << "module: " << std::filesystem::absolute(options.modulePath).lexically_normal().string() << "\n"
      << "the run at a glance: " << (directory / "index.html").string() << "\n";
  return outcome.summary.agrees() ? exitAgrees : exitDisagrees;
}

}  // namespace runner
