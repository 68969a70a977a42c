// truckcast-sim's command line, on our tools' convention (cli/convention.h): CLI11 reads the options,
// their values and the scenario are checked here, and the help text says what each one does.
#include "runner/sim_command_line.h"

#include <charconv>

#include "cli/convention.h"
#include "runner/default_scenario.h"

namespace runner {

namespace {

const char* const help =
    "usage: truckcast-sim [SCENARIO.json] [--frames N] [--out DIR] [--png] [--module PATH]\n"
    "\n"
    "Runs the truckcast module in the simulated host on a scenario, reads back every frame it painted, and\n"
    "puts each detection beside the truth that the simulated world computes at the census frame.\n"
    "\n"
    "  SCENARIO.json   the scene to play (default: the built-in scenario; scenarios/ has examples)\n"
    "  --frames N      frames to run (default: the scenario's length, or 600)\n"
    "  --out DIR       where the output goes (default: truckcast-out)\n"
    "  --png           also write the frames, DIR/frames/000000.png on (0-based, as truckcast-read counts)\n"
    "  --module PATH   the module to load (default: $TRUCKCAST_MODULE, else the one built with this tool)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "An option takes its value as the next argument or after \"=\" (--frames=300); after \"--\" the argument is\n"
    "the scenario.\n"
    "\n"
    "Output: console.txt (the module's console), report.json, census-0000.svg ... and index.html.\n"
    "The table on standard output has one row per detection: census, the frame that carried it, the id,\n"
    "the decoded fields, the truth and the agreement (distance and speed within 1, angles within 2 degrees).\n"
    "\n"
    "Exit status: 0 all agree, 1 a disagreement, 2 the command line or scenario was refused (nothing ran),\n"
    "3 the run failed.\n";

int parseFrames(const std::string& text) {
  int frames = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
  if (error != std::errc() || end != text.data() + text.size() || frames <= 0)
    throw cli::UsageError("--frames wants a whole number above 0, not \"" + text + "\"");
  return frames;
}

}  // namespace

std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, SimOptions& options, std::ostream& out,
                                    std::ostream& err) {
  cli::CommandLine commandLine("truckcast-sim", help);
  CLI::App& app = commandLine.app();
  // The values are taken as text and checked below, so that a refusal says what the option accepts.
  std::vector<std::string> scenarios;
  std::string frames;
  RunOptions& run = options.run;
  app.add_option("scenario", scenarios);
  app.add_option("--frames", frames);
  app.add_option("--out", run.outputDirectory);
  app.add_flag("--png", run.writeFrames);
  app.add_option("--module", run.modulePath);

  return commandLine.parse(arguments, out, err, [&] {
    if (app.count("--frames")) run.frames = parseFrames(frames);
    if (run.outputDirectory.empty()) throw cli::UsageError("--out needs a directory");
    if (scenarios.size() > 1)
      throw cli::UsageError("one scenario at a time (" + scenarios[0] + ", " + scenarios[1] + ")");
    try {
      options.scenario = scenarios.empty() ? defaultScenario() : sim::loadScenario(scenarios[0]);
    } catch (const sim::ScenarioError& error) {
      throw cli::UsageError(error.what());
    }
  });
}

}  // namespace runner
