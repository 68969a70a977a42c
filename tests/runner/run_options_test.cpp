// truckcast-sim end to end: the module in the simulated host on the built-in scenario, read back and
// judged against the world; scenario and command-line errors refused before anything runs.
#include "runner/sim_command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "cli/convention.h"
#include "runner/default_scenario.h"
#include "tests/support/scratch_directory.h"

namespace runner {
namespace {

// What one call of the tool leaves behind. The two streams are kept apart because the tests also
// check which one a message went to: refusals must leave out empty.
struct ToolRun {
  int status;
  std::string out, err;
};

// As main runs the tool.
ToolRun runTool(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  SimOptions options;
  // A value here means the command line already settled the outcome, as for --help, --version or a
  // refused option, and it becomes the exit status. Only an empty optional lets runSim start with
  // the options filled in.
  const std::optional<int> stop = parseCommandLine(arguments, options, out, err);
  const int status = stop ? *stop : runSim(options, out, err, false);
  return {status, out.str(), err.str()};
}

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string and no
// error, so a missing output shows up in the caller as a failed search or a JSON parse exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// report.jsonl: one census a line.
nlohmann::json readCensuses(const std::filesystem::path& path) {
  nlohmann::json censuses = nlohmann::json::array();
  std::ifstream file(path, std::ios::binary);
  // Each line is parsed by itself, so a blank or cut-off line throws and fails the test. A missing
  // report gives an empty array, so callers need a check of their own that censuses are there.
  for (std::string line; std::getline(file, line);) censuses.push_back(nlohmann::json::parse(line));
  return censuses;
}

TEST(TruckcastSim, DefaultScenarioAgreesWithTheWorldEverywhere) {
  const support::ScratchDirectory scratch("sim-default");
  const auto out = scratch.path() / "out";
  // No scenario is named, so the built-in one runs.
  const ToolRun run = runTool({"--out", out.string()});
  EXPECT_EQ(run.status, exitAgrees) << run.err << run.out;
  EXPECT_EQ(run.out.find("DISAGREES"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("all agree with the world"), std::string::npos);

  const auto summary = nlohmann::json::parse(readFile(out / "summary.json"));
  EXPECT_TRUE(summary["agrees"].get<bool>());
  EXPECT_EQ(summary["frames"], 600);
  const auto censuses = readCensuses(out / "report.jsonl");
  // Stops the test on a short or missing report; the loops below would otherwise pass without
  // having looked at anything.
  ASSERT_GT(censuses.size(), 50u);
  EXPECT_EQ(summary["censuses"], censuses.size());
  // The scene's dropped vehicles are the ones it was built to show, each for its own reason.
  std::set<std::string> reasons;
  size_t detections = 0;
  for (const auto& census : censuses) {
    for (const auto& detection : census["detections"]) {
      EXPECT_TRUE(detection["agrees"].get<bool>()) << detection.dump();
      ++detections;
    }
    // The set folds repeated verdicts together. The check below asks only that each listed reason
    // turns up at least once; further reasons do not fail it.
    for (const auto& dropped : census["dropped"]) reasons.insert(dropped["verdict"].get<std::string>());
  }
  // Asks for more than four detections a census on average, so that the agreement is not won on
  // nearly empty censuses.
  EXPECT_GT(detections, 4 * censuses.size());
  for (const char* reason :
       {"player's vehicle", "beyond 100 m", "above 5 m", "not driveable", "class not counted", "not a truck"})
    EXPECT_TRUE(reasons.count(reason)) << reason;

  const std::string console = readFile(out / "console.txt");
  // rfind from position 0 can match only at the very start, so this is a "starts with" test; the
  // same form is used further down.
  EXPECT_EQ(console.rfind("Hello\n", 0), 0u);
  EXPECT_NE(console.find("Found"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out / "census-0000.svg"));
  EXPECT_TRUE(std::filesystem::exists(out / "index.html"));
  // Pictures of the frames need --png, which this run did not pass.
  EXPECT_FALSE(std::filesystem::exists(out / "frames"));
}

TEST(TruckcastSim, FramesAreWrittenZeroBasedWhenAsked) {
  const support::ScratchDirectory scratch("sim-png");
  const auto out = scratch.path() / "out";
  const ToolRun run = runTool({"--frames", "3", "--png", "--out", out.string()});
  EXPECT_EQ(run.status, exitAgrees) << run.err << run.out;
  for (const char* name : {"000000.png", "000001.png", "000002.png"})
    EXPECT_TRUE(std::filesystem::exists(out / "frames" / name)) << name;
  // Three frames are numbered 0 to 2; a file numbered 3 would mean one frame too many or a count
  // starting at 1.
  EXPECT_FALSE(std::filesystem::exists(out / "frames" / "000003.png"));
  // what was written is said, and counted in the summary
  EXPECT_NE(run.out.find("frames: 3 PNG files"), std::string::npos) << run.out;
  const auto summary = nlohmann::json::parse(readFile(out / "summary.json"));
  // The byte total is added up from the files on disk, so the summary is checked against what was
  // really written.
  uint64_t bytes = 0;
  for (const char* name : {"000000.png", "000001.png", "000002.png"})
    bytes += std::filesystem::file_size(out / "frames" / name);
  EXPECT_EQ(summary["png"]["frames"], 3);
  EXPECT_EQ(summary["png"]["bytes"], bytes);
}

TEST(TruckcastSim, ABadScenarioIsRefusedWithItsPlaceAndNothingRuns) {
  const support::ScratchDirectory scratch("sim-bad");
  const std::filesystem::path& directory = scratch.path();
  const auto scenario = directory / "broken.json";
  auto scene = nlohmann::json::parse(defaultScenarioJson());
  // The rest of the scenario stays valid, so the one thing to refuse is this string where a number
  // belongs. Index 3 is the fourth vehicle, and the message must name it as the JSON pointer
  // /vehicles/3/heading.
  scene["vehicles"][3]["heading"] = "north";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(scenario) << scene.dump(2);

  const auto out = directory / "out";
  const ToolRun run = runTool({scenario.string(), "--out", out.string()});
  EXPECT_EQ(run.status, cli::exitRefused);
  EXPECT_NE(run.err.find(scenario.string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/vehicles/3/heading"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is run";
}

// A syntax error: the file, line and column, and the README that describes the format where it is.
TEST(TruckcastSim, AScenarioSyntaxErrorPointsAtItsPlaceAndTheFormat) {
  const support::ScratchDirectory scratch("sim-syntax");
  const auto scenario = scratch.path() / "broken.json";
  std::ofstream(scenario) << "{\n  \"name\": \"x\",\n  \"frames\" 3\n}\n";
  const ToolRun run = runTool({scenario.string(), "--out", (scratch.path() / "out").string()});
  EXPECT_EQ(run.status, cli::exitRefused);
  const std::string lead = "truckcast-sim: " + scenario.string() + ":3:12: not valid JSON: ";
  EXPECT_EQ(run.err.rfind(lead, 0), 0u) << run.err;
  std::smatch readme;
  // Must be an ASSERT, as the next line uses the captured path. The path is taken up to the first
  // blank before it, and it must name a file that exists.
  ASSERT_TRUE(std::regex_search(run.err, readme, std::regex("; (\\S*README\\.md) describes the format\n"))) << run.err;
  EXPECT_TRUE(std::filesystem::exists(readme[1].str())) << readme[1];
}

// The detector switched off and on mid-census, the character dying and reviving, a measured truck
// vanishing before its line is sent, a spawn and a teleport: each line still meets the truth of the
// frame in which its census was taken.
TEST(TruckcastSim, TimelineEventsKeepEachLineWithItsCensusFrame) {
  const support::ScratchDirectory scratch("sim-timeline");
  const std::filesystem::path& directory = scratch.path();
  auto scene = nlohmann::json::parse(defaultScenarioJson());
  // Runs on past the last key at frame 400, so that censuses are still taken after it.
  scene["frames"] = 460;
  // Replaces the scenario's own keys. F5 toggles the detector: on at 0, off at 50, on again at 80.
  // The JSON library turns a list of pairs that each begin with a string into an object, so this
  // is an array of objects.
  scene["keys"] = {{{"frame", 0}, {"key", "F5"}},
                   {{"frame", 50}, {"key", "F5"}},
                   {{"frame", 80}, {"key", "F5"}},
                   {{"frame", 300}, {"key", "F6"}},
                   {{"frame", 400}, {"key", "F7"}}};
  scene["events"] = {{{"frame", 100}, {"what", "characterDies"}},
                     {{"frame", 130}, {"what", "characterRevives"}},
                     {{"frame", 203}, {"what", "vehicleVanishes"}, {"vehicle", 2052}}};
  std::ofstream(directory / "timeline.json") << scene.dump();

  const ToolRun run = runTool({(directory / "timeline.json").string(), "--out", (directory / "out").string()});
  EXPECT_EQ(run.status, exitAgrees) << run.err << run.out;
  const auto censuses = readCensuses(directory / "out" / "report.jsonl");
  // True if one single census has a line received before the first frame and another at or after
  // the second. spans(50, 80) needs, say, lines at 49 and 80 from the same census; two censuses on
  // either side of the gap do not count, since both flags start afresh for each.
  const auto spans = [&](int before, int after) {
    for (const auto& census : censuses) {
      bool early = false, late = false;
      for (const auto& detection : census["detections"]) {
        const int frame = detection["received"]["frame"];
        early = early || frame < before;
        late = late || frame >= after;
      }
      if (early && late) return true;
    }
    return false;
  };
  EXPECT_TRUE(spans(50, 80)) << "a census sent across the detector's pause";
  EXPECT_TRUE(spans(100, 130)) << "a census sent across the character's death";
  bool spawned = false, teleported = false;
  for (const auto& census : censuses) {
    for (const auto& dropped : census["dropped"]) spawned = spawned || dropped.value("modelName", "") == "CRUISER";
    // Assigned, not accumulated: the last census after frame 400 decides, so the player must still
    // be within 1 m of x = -1336 by then.
    if (census["censusFrame"] > 400) teleported = std::abs(census["player"]["x"].get<double>() + 1336) < 1;
  }
  EXPECT_TRUE(spawned);
  EXPECT_TRUE(teleported);
}

// What cannot work is refused with exit 2 before the module is loaded: an output that cannot be written,
// a directory given as the scenario, a picture choice that does not exist.
TEST(TruckcastSim, AnUnwritableOutputOrADirectoryScenarioIsRefusedBeforeAnyRun) {
  const support::ScratchDirectory scratch("sim-refusals");
  const auto file = scratch.path() / "taken";
  std::ofstream(file) << "not a directory";
  const auto locked = scratch.path() / "locked";
  std::filesystem::create_directories(locked);
  // Without write permission nothing can be created inside, while read permission still lets the
  // is_empty check below list the directory.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto out = (scratch.path() / "out").string();
  const struct {
    std::vector<std::string> arguments;
    std::string message;
    // False only for the locked directory, whose case is skipped under root because permissions
    // would not stop the write.
    bool asRoot = true;  // root writes into any folder
  } cases[] = {
      {{"--out", file.string()}, "--out " + file.string() + ": is a file, not a directory"},
      {{"--out", (file / "sub").string()}, "--out " + (file / "sub").string() + ": cannot make the directory"},
      {{"--out", locked.string()}, "--out " + locked.string() + ": cannot write into the directory", false},
      {{scratch.path().string(), "--out", out}, scratch.path().string() + ": is a directory, not a scenario file"},
      {{"--pictures", "some", "--out", out}, "--pictures wants auto, all, disagreements or none, not \"some\""},
  };
  for (const auto& c : cases) {
    if (!c.asRoot && ::geteuid() == 0) continue;
    const ToolRun run = runTool(c.arguments);
    EXPECT_EQ(run.status, cli::exitRefused) << c.message << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Opening the file for writing would have emptied it, so its text shows that the refusal left it
  // alone.
  EXPECT_EQ(readFile(file), "not a directory");
  EXPECT_FALSE(std::filesystem::exists(out)) << "nothing ran";
  EXPECT_TRUE(std::filesystem::is_empty(locked));
  // Reached even when a check above fails, because EXPECT carries on where ASSERT would return and
  // leave the directory locked.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(TruckcastSim, CommandLineErrorsAreRefused) {
  // Messages are matched as substrings; those ending in a newline also pin the end of their line.
  // Whole numbers are echoed bare, other text in quotes. Of the two long numbers, one overflows 32
  // bits and the other 64, and both must be refused with their digits intact. After "--", "--png"
  // is a scenario name, no longer an option.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--frames", "0"}, "--frames must be a whole number from 1 to 2147483647, not 0\n"},
      {{"--frames", "12x"}, "--frames must be a whole number from 1 to 2147483647, not \"12x\"\n"},
      {{"--frames", "-3"}, "--frames must be a whole number from 1 to 2147483647, not -3\n"},
      {{"--frames"}, "--frames needs a value"},
      {{"--out"}, "--out needs a value"},
      {{"--colour"}, "unknown option --colour"},
      {{"a.json", "b.json"}, "one scenario at a time"},
      {{"/nonexistent/scene.json"}, "/nonexistent/scene.json"},
      {{"--frames=0"}, "--frames must be a whole number from 1 to 2147483647"},
      {{"--frames", "99999999999"}, "--frames must be a whole number from 1 to 2147483647, not 99999999999\n"},
      {{"--frames", "99999999999999999999"},
       "--frames must be a whole number from 1 to 2147483647, not 99999999999999999999\n"},
      {{"--frams", "30"}, "unknown option --frams; did you mean --frames?"},
      {{"--out="}, "--out needs a value"},
      {{"--png=yes"}, "--png takes no value"},
      {{"--", "--png"}, "--png: cannot open the scenario file"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.arguments);
    EXPECT_EQ(run.status, cli::exitRefused) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Whatever the error, the output starts with the tool's name and ends with the hint to --help.
    EXPECT_EQ(run.err.rfind("truckcast-sim: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'truckcast-sim --help'.\n")) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // Help and version are answers, not refusals: they go to standard output and exit with the same
  // status as a run that agrees.
  const ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.status, exitAgrees);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(runTool({"-h"}).out, help.out);
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.status, exitAgrees);
  EXPECT_EQ(version.out.rfind("truckcast-sim ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace runner
