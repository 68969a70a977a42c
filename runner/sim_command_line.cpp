// truckcast-sim's command line, on our tools' convention (cli/convention.h): CLI11 reads the options,
// their values and the scenario are checked here, and the help text says what each one does.
#include "runner/sim_command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>

#include "cli/convention.h"
#include "cli/project_files.h"
#include "runner/default_scenario.h"
#include "runner/output_directory.h"
#include "runner/page.h"
#include "runner/text.h"

namespace runner {

namespace {

// The numbers come from the constants that the run and the page use.
std::string helpText() {
  const auto number = [](double value) { return formatText("%g", value); };
  return "usage: truckcast-sim [SCENARIO.json] [--frames N] [--out DIR] [--pictures WHICH] [--png] [--module PATH]\n"
         "\n"
         "Runs the truckcast module in the simulated host on a scenario, reads back every frame it painted, and\n"
         "puts each detection beside the truth that the simulated world computes at the census frame.\n"
         "\n"
         "  SCENARIO.json   the scene to play (default: the built-in scenario; examples at the end)\n"
         "  --frames N      frames to run (default: the scenario's length, or 600)\n"
         "  --out DIR       where the output goes (default: truckcast-out); refused when it cannot be written\n"
         "  --pictures WHICH  the censuses drawn as pictures: auto (default: all up to " +
         std::to_string(allPicturesUpTo) +
         " censuses, then those\n"
         "                  that disagree and a sample of at most " +
         std::to_string(sampledPictures) +
         "), all, disagreements or none\n"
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
         "summary.json (the run's state, its tally, its issues and the files it wrote), index.html (the summary,\n"
         "plots of the run and the census table; past " +
         std::to_string(censusesPerPage) +
         " censuses the table is on pages censuses-001.html ...)\n"
         "and the census pictures, census-0000.svg ... From the start, index.html and summary.json say that the\n"
         "run is in progress, then how it ended. A rerun into DIR replaces the files its summary.json lists and\n"
         "nothing else; a DIR that holds other files and no such summary is refused. The table on standard\n"
         "output has one row per detection: census, the frame that carried it, the id, the decoded fields, the\n"
         "truth and the agreement (distance and speed within " +
         number(wholeUnitTolerance) + ", angles within " + number(angleTolerance) +
         " degrees).\n"
         "\n"
         "Ctrl-C (SIGINT) or SIGTERM stops the run after the frame it is in, and the page says what ran; a\n"
         "second one ends it at once.\n"
         "\n"
         "Exit status: 0 all agree, 1 a disagreement, 2 refused: the command line, the scenario, the output\n"
         "directory or the module (nothing ran, nothing was written), 3 the run failed, 130 stopped by SIGINT,\n"
         "143 stopped by SIGTERM.\n";
}

int parseFrames(const std::string& text) {
  return static_cast<int>(cli::parseWholeNumber(text, "--frames", 1, std::numeric_limits<int>::max()));
}

// The output directory, checked now so that a run is refused before it starts when it cannot be
// written or holds what is not an earlier run's; it is made only once the module has loaded.
void checkOutput(const std::string& directory, const RunFiles& run) {
  const std::filesystem::path path = directory;
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
    throw cli::UsageError("--out " + directory + ": is a file, not a directory");
  if (!std::filesystem::exists(path, error)) {
    // the nearest folder that exists is where it will be made
    std::filesystem::path parent = std::filesystem::absolute(path, error);
    while (!parent.empty() && !std::filesystem::exists(parent, error) && parent != parent.parent_path())
      parent = parent.parent_path();
    if (!std::filesystem::is_directory(parent, error))
      throw cli::UsageError("--out " + directory + ": cannot make the directory: " + parent.string() +
                            " is not a directory");
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
      throw cli::UsageError("--out " + directory + ": cannot make the directory in " + parent.string() + ": " +
                            std::strerror(errno));
    return;
  }
  try {
    inspectOutput(path, directory, run);
  } catch (const OutputRefused& refusal) {
    throw cli::UsageError(refusal.what());
  }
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
  // the scenarios are where this tool was installed, or in the tree it was built from
  cli::CommandLine commandLine("truckcast-sim",
                               helpText() + std::string("\nExample scenarios, and their format in README.md: ") +
                                   cli::projectFile("scenarios") + "/\n");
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
      // the format's description where this tool finds it, installed or in its source tree
      std::string message = error.what();
      const std::string readme = "scenarios/README.md";
      if (const size_t at = message.rfind(readme); at != std::string::npos)
        message.replace(at, readme.size(), cli::projectFile(readme));
      throw cli::UsageError(message);
    }
    checkOutput(run.outputDirectory, {run.frames > 0 ? run.frames : options.scenario.frames, run.writeFrames});
  });
}

}  // namespace runner
