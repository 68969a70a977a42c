// Parsing the options of truckcast-sim and running it; every refusal names what was wrong.
#include "runner/run_options.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "runner/default_scenario.h"
#include "runner/scenario_run.h"

namespace {

const char* const usage = "usage: truckcast-sim [SCENARIO.json] [--frames N] [--out DIR] [--png] [--module PATH]\n";

const char* const help =
    "Runs the truckcast module in the simulated host on a scenario, reads back every frame it painted, and\n"
    "puts each detection beside the truth that the simulated world computes at the census frame.\n"
    "\n"
    "  SCENARIO.json   the scene to play (default: the built-in scenario; scenarios/ has examples)\n"
    "  --frames N      frames to run (default: the scenario's length, or 600)\n"
    "  --out DIR       where the output goes (default: truckcast-out)\n"
    "  --png           also write the frames, DIR/frames/000000.png on (0-based, as truckcast-read counts)\n"
    "  --module PATH   the module to load (default: $TRUCKCAST_MODULE, else the one built with this tool)\n"
    "  --help          this text\n"
    "\n"
    "Output: console.txt (the module's console), report.json, census-0000.svg ... and index.html.\n"
    "The table on standard output has one row per detection: census, the frame that carried it, the id,\n"
    "the decoded fields, the truth and the agreement (distance and speed within 1, angles within 2 degrees).\n"
    "\n"
    "Exit status: 0 all agree, 1 a disagreement, 2 the command line or scenario was refused (nothing ran),\n"
    "3 the run failed.\n";

struct Arguments {
  std::optional<std::string> scenarioPath;
  RunOptions options;
  bool help = false;
};

// Throws std::invalid_argument with the reason.
Arguments parseArguments(int argc, const char* const* argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (argument == "--png") {
      arguments.options.writeFrames = true;
    } else if (argument == "--out") {
      arguments.options.outputDirectory = value();
      if (arguments.options.outputDirectory.empty()) throw std::invalid_argument("--out needs a directory");
    } else if (argument == "--module") {
      arguments.options.modulePath = value();
    } else if (argument == "--frames") {
      const std::string text = value();
      int frames = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
      if (error != std::errc() || end != text.data() + text.size() || frames <= 0)
        throw std::invalid_argument("--frames wants a whole number above 0, not \"" + text + "\"");
      arguments.options.frames = frames;
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw std::invalid_argument("unknown option " + argument);
    } else if (arguments.scenarioPath) {
      throw std::invalid_argument("one scenario at a time (" + *arguments.scenarioPath + ", " + argument + ")");
    } else {
      arguments.scenarioPath = argument;
    }
  }
  return arguments;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  Arguments arguments;
  try {
    arguments = parseArguments(argc, argv);
  } catch (const std::invalid_argument& error) {
    err << "truckcast-sim: " << error.what() << "\n" << usage;
    return exitRefused;
  }
  if (arguments.help) {
    out << usage << "\n" << help;
    return exitAgrees;
  }

  sim::Scenario scenario;
  try {
    scenario = arguments.scenarioPath ? sim::loadScenario(*arguments.scenarioPath) : defaultScenario();
  } catch (const sim::ScenarioError& error) {
    err << "truckcast-sim: " << error.what() << "\n";
    return exitRefused;
  }

  RunOptions& options = arguments.options;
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
