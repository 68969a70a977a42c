// truckcast-sim's command line, on our tools' convention (cli/convention.h): CLI11 reads the options,
// their values and the scenario are checked here, and the help text says what each one does.
#include "runner/sim_command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "cli/convention.h"
#include "runner/default_scenario.h"

namespace runner {

namespace {

const char* const help =
    "usage: truckcast-sim [SCENARIO.json] [--frames N] [--out DIR] [--pictures WHICH] [--png] [--module PATH]\n"
    "\n"
    "Runs the truckcast module in the simulated host on a scenario, reads back every frame it painted, and\n"
    "puts each detection beside the truth that the simulated world computes at the census frame.\n"
    "\n"
    "  SCENARIO.json   the scene to play (default: the built-in scenario; scenarios/ has examples)\n"
    "  --frames N      frames to run (default: the scenario's length, or 600)\n"
    "  --out DIR       where the output goes (default: truckcast-out); refused when it cannot be written\n"
    "  --pictures WHICH  the censuses drawn as pictures: auto (default: all up to 300 censuses, then those\n"
    "                  that disagree and a sample of at most 100), all, disagreements or none\n"
    "  --png           also write the frames, DIR/frames/000000.png on (0-based, as truckcast-read counts),\n"
    "                  at libdeflate's fastest level; the last lines say how much was written\n"
    "  --module PATH   the module to load (default: $TRUCKCAST_MODULE, else the one built with this tool)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "An option takes its value as the next argument or after \"=\" (--frames=300); after \"--\" the argument is\n"
    "the scenario.\n"
    "\n"
    "Output, written as the run goes: console.txt (the module's console), report.jsonl (one census a line),\n"
    "summary.json (the run, its tally and its issues), index.html (the summary, plots of the run and the\n"
    "census table; past 300 censuses the table is on pages censuses-001.html ...) and the census pictures,\n"
    "census-0000.svg ... The table on standard output has one row per detection: census, the frame that\n"
    "carried it, the id, the decoded fields, the truth and the agreement (distance and speed within 1,\n"
    "angles within 2 degrees).\n"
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

// The output directory, made now so that a run is refused before it starts when it cannot be written.
void prepareOutput(const std::string& directory) {
  const std::filesystem::path path = directory;
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
    throw cli::UsageError("--out " + directory + ": is a file, not a directory");
  std::filesystem::create_directories(path, error);
  if (error) throw cli::UsageError("--out " + directory + ": cannot make the directory: " + error.message());
  // access() says yes to root for any folder; a file made and removed says what the run will meet
  const auto probe = path / ".truckcast-sim-probe";
  const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0)
    throw cli::UsageError("--out " + directory + ": cannot write into the directory: " + std::strerror(errno));
  ::close(descriptor);
  std::filesystem::remove(probe, error);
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
  std::string pictures = "auto";
  app.add_option("--pictures", pictures);
  app.add_flag("--png", run.writeFrames);
  app.add_option("--module", run.modulePath);

  return commandLine.parse(arguments, out, err, [&] {
    if (app.count("--frames")) run.frames = parseFrames(frames);
    if (run.outputDirectory.empty()) throw cli::UsageError("--out needs a directory");
    if (scenarios.size() > 1)
      throw cli::UsageError("one scenario at a time (" + scenarios[0] + ", " + scenarios[1] + ")");
    const std::optional<PictureChoice> choice = pictureChoiceNamed(pictures);
    if (!choice) throw cli::UsageError("--pictures wants auto, all, disagreements or none, not \"" + pictures + "\"");
    run.pictures = *choice;
    try {
      options.scenario = scenarios.empty() ? defaultScenario() : sim::loadScenario(scenarios[0]);
    } catch (const sim::ScenarioError& error) {
      throw cli::UsageError(error.what());
    }
    prepareOutput(run.outputDirectory);
  });
}

}  // namespace runner
