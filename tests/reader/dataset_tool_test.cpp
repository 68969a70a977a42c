// truckcast-read --dataset as a user runs it: recordings painted here and runs of the module in the
// simulated host (truckcast-sim --png) exported, the labels checked against what was painted and against
// the runner's per-census report, each band mode read back, damaged censuses skipped and counted, and the
// directory rules (a directory that is not empty, --overwrite, a failure midway).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "painter.h"
#include "reader/input/png_input.h"
#include "reader/encode/png_output.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ToolRun {
  int status = -1;
  std::string err;
};

// Runs `program` with `arguments` (shell words), standard error kept; `prefix` goes before the command
// in the shell (a ulimit).
ToolRun run(const std::string& directory, const std::string& program, const std::string& arguments,
            const std::string& prefix = "") {
  const std::string command =
      prefix + "'" + program + "' " + arguments + " > '" + directory + "/stdout' 2> '" + directory + "/stderr'";
  const int raw = std::system(("sh -c \"" + command + "\"").c_str());
  ToolRun result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.err = painter::readFile(directory + "/stderr");
  return result;
}

ToolRun read(const std::string& directory, const std::string& arguments, const std::string& prefix = "") {
  return run(directory, TRUCKCAST_READ_PATH, arguments, prefix);
}

std::vector<json> jsonLines(const fs::path& path) {
  std::vector<json> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
  return lines;
}

json jsonFile(const fs::path& path) { return json::parse(std::ifstream(path)); }

// The channel read from an exported PNG image, as truckcast-read reads a capture.
reader::FrameResult readBack(const std::string& path, reader::Origin origin = {}) {
  reader::TopRows top =
      reader::readPngTop(path, [&](int32_t, int32_t height) { return reader::rowsNeeded(height, origin); });
  return reader::readCells(top.view(), origin);
}

// A recording painted here, one PNG file per letter: 'M' a marker, '1' to '9' the truck of that id,
// '.' no signal, '?' an unreadable line, '=' the previous frame again, byte for byte.
void paintRecording(const fs::path& directory, const std::string& frames) {
  fs::create_directories(directory);
  for (size_t i = 0; i < frames.size(); ++i) {
    const fs::path path = directory / ("f-" + std::to_string(i) + ".png");
    if (frames[i] == '=') {
      fs::copy_file(directory / ("f-" + std::to_string(i - 1) + ".png"), path);
      continue;
    }
    const char c = frames[i];
    // Noise may happen to look like cells; a frame without signal shows a sky.
    painter::Picture picture =
        painter::scene(320, 120, c == '.' ? painter::Scene::Sky : painter::Scene::Noise, static_cast<uint32_t>(i + 1));
    if (c == 'M') painter::paint(picture, "000000,000,000,000,00\n");
    if (c >= '1' && c <= '9') painter::paint(picture, "00000" + std::string(1, c) + ",01" + c + ",005,270,12\n");
    if (c == '?') painter::paint(picture, "0424,037,005,270,12\n");
    painter::writePng(picture, path.string());
  }
}

using DatasetTool = support::ScratchTest;

TEST_F(DatasetTool, ExportsCompleteCensusesAndCountsTheRest) {
  // c0 whole, a repeated frame in it; c1 whole, its marker repeated by the capture; c2 an empty census, a
  // different picture from the next; c3 whole; c4 cut by an unreadable frame; c5 lost a truck to a frame
  // without signal; c6 two censuses merged by a lost marker; c7 cut off by the recording's end.
  paintRecording(directory + "/rec", "M122M=12MM34.M1?2M1.2M121.M1");
  const ToolRun result = read(directory, "'" + directory + "/rec' --dataset '" + directory + "/out'");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(painter::readFile(directory + "/stdout"), "") << "nothing on standard output";

  const std::vector<json> labels = jsonLines(directory + "/out/labels.jsonl");
  const struct {
    int64_t frame, census;
    std::vector<int> ids;
  } expected[] = {{0, 0, {1, 2}}, {4, 1, {1, 2}}, {8, 2, {}}, {9, 3, {3, 4}}};
  ASSERT_EQ(labels.size(), std::size(expected)) << painter::readFile(directory + "/out/labels.jsonl")
                                                << painter::readFile(directory + "/out/summary.json") << result.err;
  for (size_t i = 0; i < labels.size(); ++i) {
    const json& label = labels[i];
    EXPECT_EQ(label["frame"], expected[i].frame);
    EXPECT_EQ(label["census"], expected[i].census);
    EXPECT_EQ(label["source"], directory + "/rec/f-" + std::to_string(expected[i].frame) + ".png");
    EXPECT_EQ(label["image"], "images/0000-rec-" + std::string(8 - std::to_string(expected[i].frame).size(), '0') +
                                  std::to_string(expected[i].frame) + ".png");
    EXPECT_EQ(label["width"], 320);
    EXPECT_EQ(label["height"], 120);
    EXPECT_EQ(label["band"], "fill");
    EXPECT_EQ(label["bandRows"], 5);
    std::vector<int> ids;
    for (const json& truck : label["trucks"]) {
      ids.push_back(truck["id"]);
      EXPECT_EQ(truck["distance"], 10 + truck["id"].get<int>());
      EXPECT_EQ(truck["angleToPlayer"], 5);
      EXPECT_EQ(truck["heading"], 270);
      EXPECT_EQ(truck["speed"], 12);
    }
    EXPECT_EQ(ids, expected[i].ids) << "label " << i;
    EXPECT_TRUE(fs::is_regular_file(directory + "/out/" + label["image"].get<std::string>()));
  }
  size_t images = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory + "/out/images")) ++images;
  EXPECT_EQ(images, labels.size()) << "no image without its label";

  const json summary = jsonFile(directory + "/out/summary.json");
  EXPECT_EQ(summary["frames"], 28);
  EXPECT_EQ(summary["censuses"], 8);
  EXPECT_EQ(summary["exported"], 4);
  EXPECT_EQ(summary["skipped"], json({{"incomplete", 1},
                                      {"unreadable-frame", 1},
                                      {"cut-off", 1},
                                      {"merged", 1},
                                      {"repeated-marker", 0},
                                      {"suspect", 0}}));
  EXPECT_EQ(summary["suspect"], 1) << "the merged census";
  EXPECT_EQ(summary["inputs"], json::array({directory + "/rec"}));
  EXPECT_EQ(summary["commandLine"].back(), directory + "/out");
  EXPECT_NE(result.err.find("4 images of 8 censuses"), std::string::npos) << result.err;
}

TEST_F(DatasetTool, CsvLabelsHaveARowPerTruckAndOneForAnEmptyCensus) {
  paintRecording(directory + "/rec", "M12MM3.");
  const ToolRun result = read(directory, "--format csv '" + directory + "/rec' --dataset '" + directory + "/out'");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(directory + "/out/labels.jsonl"));
  const std::string r = directory + "/rec/";
  EXPECT_EQ(
      painter::readFile(directory + "/out/labels.csv"),
      "image,source,frame,census,pts,time,width,height,band,bandRows,id,distance,angleToPlayer,heading,speed,method,"
      "margin,suspect\n"
      "images/0000-rec-00000000.png," +
          r +
          "f-0.png,0,0,,,320,120,fill,5,1,11,5,270,12,,,\n"
          "images/0000-rec-00000000.png," +
          r +
          "f-0.png,0,0,,,320,120,fill,5,2,12,5,270,12,,,\n"
          "images/0000-rec-00000003.png," +
          r +
          "f-3.png,3,1,,,320,120,fill,5,,,,,,,,\n"
          "images/0000-rec-00000004.png," +
          r + "f-4.png,4,2,,,320,120,fill,5,3,13,5,270,12,,,\n");
}

// The files below `root`, as relative paths with their contents, directories marked with a slash.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  if (!fs::is_directory(root)) return {{"", painter::readFile(root.string())}};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) files[name + "/"] = "";
    else files[name] = painter::readFile(entry.path().string());
  }
  return files;
}

// Each tool removes only what it wrote: --overwrite replaces the files that an earlier export's
// summary.json lists and nothing else; a directory that holds no such summary is refused, overwrite or
// not, and so is one that an input lies in. A refused directory is left byte for byte.
TEST_F(DatasetTool, TheDirectoryIsReplacedOnlyWhereAnExportWroteIt) {
  paintRecording(directory + "/rec", "M12.M1");
  paintRecording(directory + "/again", "M2.");
  const std::string out = directory + "/out";
  const auto earlierExport = [&] {
    ASSERT_EQ(read(directory, "'" + directory + "/rec' --dataset '" + out + "'").status, 0);
  };
  // What an export leaves when it is killed: the summary it starts with, an image, its labels unfinished.
  const auto killedExport = [&] {
    earlierExport();
    const json complete = jsonFile(out + "/summary.json");
    painter::writeFile(out + "/summary.json", json({{"writtenBy", complete["writtenBy"]},
                                                    {"state", "in progress"},
                                                    {"inputs", complete["inputs"]},
                                                    {"files", json::array()}})
                                                  .dump());
    fs::rename(out + "/labels.jsonl", out + "/.labels.jsonl.partial-1-0");
  };
  const auto userFiles = [&] {
    fs::create_directories(out + "/images/sub");
    painter::writeFile(out + "/notes.txt", "mine");
    painter::writeFile(out + "/images/my-own-photo.jpg", "photo");
    painter::writeFile(out + "/images/sub/a.txt", "a");
  };
  const struct {
    const char* name;
    std::function<void()> fixture;
    const char* options;
    int status;
    std::string said;  // the message on standard error after "truckcast-read: "
  } cases[] = {
      {"a user's files", userFiles, "--overwrite", 2,
       out + "/: is not empty, and holds no summary.json of an earlier export that lists the files it wrote: it holds "
             "images/ and notes.txt; choose a new or empty directory\nTry"},
      {"another tool's summary.json",
       [&] {
         fs::create_directories(out + "/images");
         painter::writeFile(out + "/summary.json", "{\"agrees\": true}");
         painter::writeFile(out + "/images/0000-rec-00000000.png", "theirs");
       },
       "--overwrite", 2, out + "/: is not empty, and holds no summary.json"},
      {"a summary that names a file outside",
       [&] {
         earlierExport();
         json summary = jsonFile(out + "/summary.json");
         summary["files"].push_back("images/../../rec/f-0.png");
         painter::writeFile(out + "/summary.json", summary.dump());
       },
       "--overwrite", 2, out + "/: is not empty, and holds no summary.json"},
      {"a user's files of names the export writes, beside an earlier export",
       [&] {
         earlierExport();
         painter::writeFile(out + "/images/0000-again-00000000.png", "mine");
         painter::writeFile(out + "/labels.csv", "mine");
       },
       "--overwrite --format csv", 2,
       out + "/: holds images/0000-again-00000000.png, labels.csv, named as an export names its files, which the "
             "earlier export's summary.json does not list as its own: move them away, or choose a new or empty "
             "directory\n"},
      {"an export that was killed", [&] { killedExport(); }, "", 2,
       out + "/: holds an export that did not finish (1 image); give --overwrite to replace it\n"},
      {"an earlier export without --overwrite", earlierExport, "", 2,
       out + "/: holds an earlier export (1 image); give --overwrite to replace it\nTry 'truckcast-read --help'.\n"},
      {"an input inside",
       [&] {
         fs::create_directories(out);
         fs::copy(directory + "/again", out + "/again");
       },
       "--overwrite", 2,
       out + "/: the input " + out + "/again/ lies in it, and an export writes and removes files there"},
      {"not a directory", [&] { painter::writeFile(out, "a file"); }, "--overwrite", 2,
       out + "/: exists and is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    c.fixture();
    const std::map<std::string, std::string> before = tree(out);
    const std::string input = std::string(c.name) == "an input inside" ? out + "/again" : directory + "/again";
    // with the slashes that a shell's completion adds
    const ToolRun result = read(directory, "'" + input + "/' --dataset '" + out + "/' " + c.options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err.rfind("truckcast-read: " + c.said, 0), 0u) << result.err;
    EXPECT_EQ(tree(out), before) << "a refused directory is left as it was";
    EXPECT_EQ(painter::readFile(directory + "/rec/f-0.png").substr(1, 3), "PNG");
  }

  // An earlier export beside a user's files: --overwrite removes the export's labels and images, and
  // leaves the user's files, images/ included.
  fs::remove_all(out);
  earlierExport();
  userFiles();
  const std::string earlierImage = jsonLines(out + "/labels.jsonl")[0]["image"];
  const ToolRun again = read(directory, "'" + directory + "/again' --dataset '" + out + "' --overwrite --format csv");
  ASSERT_EQ(again.status, 0) << again.err;
  std::map<std::string, std::string> after = tree(out);
  EXPECT_EQ(after["notes.txt"], "mine");
  EXPECT_EQ(after["images/my-own-photo.jpg"], "photo");
  EXPECT_EQ(after["images/sub/a.txt"], "a");
  EXPECT_FALSE(after.count(earlierImage)) << earlierImage;
  EXPECT_FALSE(after.count("labels.jsonl"));
  const json summary = jsonFile(out + "/summary.json");
  EXPECT_EQ(summary["writtenBy"], "truckcast-read --dataset");
  EXPECT_EQ(summary["files"], json({"labels.csv", "images/0000-again-00000000.png"}));
  for (const auto& [name, content] : after)
    EXPECT_EQ(name.find(".partial-"), std::string::npos) << name << ": a temporary file left";

  // What a killed export left is replaced as well, by the names it gives its images.
  fs::remove_all(out);
  killedExport();
  userFiles();
  ASSERT_EQ(read(directory, "'" + directory + "/again' --dataset '" + out + "' --overwrite").status, 0);
  after = tree(out);
  EXPECT_EQ(after["images/my-own-photo.jpg"], "photo");
  EXPECT_FALSE(after.count(earlierImage)) << earlierImage;
  EXPECT_FALSE(after.count(".labels.jsonl.partial-1-0"));
  EXPECT_EQ(jsonFile(out + "/summary.json")["state"], "complete");

  // --overwrite with an input that does not exist, a mistyped name, would replace the export with an empty
  // one: it is refused, the earlier export kept.
  fs::remove_all(out);
  earlierExport();
  const std::map<std::string, std::string> kept = tree(out);
  const ToolRun typo = read(directory, "'" + directory + "/agian' --dataset '" + out + "' --overwrite");
  EXPECT_EQ(typo.status, 2) << typo.err;
  EXPECT_EQ(typo.err.rfind("truckcast-read: " + out + ": holds an earlier export, which is left as it was: the input " +
                               directory + "/agian does not exist\n",
                           0),
            0u)
      << typo.err;
  EXPECT_EQ(tree(out), kept);
}

TEST_F(DatasetTool, AFailureMidwayLeavesNoLabels) {
  // Files are limited to 8 KiB, and an image of 320x120 noise is larger: the first image cannot be
  // written whole (EFBIG once the signal that would end the process is ignored).
  paintRecording(directory + "/rec", "M12M21M1.");
  const ToolRun result =
      read(directory, "'" + directory + "/rec' --dataset '" + directory + "/out'", "trap '' XFSZ; ulimit -f 16; exec ");
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_NE(result.err.find("no labels written"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("images/0000-rec-0000000"), std::string::npos) << "names the image: " << result.err;
  // Nothing of the export is left, its images included, so the directory takes the next export.
  EXPECT_EQ(tree(directory + "/out"), (std::map<std::string, std::string>()));
  EXPECT_EQ(read(directory, "'" + directory + "/rec' --dataset '" + directory + "/out'").status, 0);
}

// Ended by a signal while it waits for frames on a pipe, some images written: nothing of the export is
// left, no hidden temporary file of its labels nor of an image.
TEST_F(DatasetTool, ASignalLeavesNothingOfTheExport) {
  std::string frames;
  for (char c : std::string("M12M21M12M21M12")) {
    painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, static_cast<uint32_t>(frames.size()));
    painter::paint(picture, c == 'M' ? "000000,000,000,000,00\n" : "00000" + std::string(1, c) + ",010,005,270,12\n");
    frames.append(picture.rgb.begin(), picture.rgb.end());
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string out = directory + "/out-" + std::to_string(signal);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (directory + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // as a terminal's Ctrl-C finds it, whatever this test inherited
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string program = TRUCKCAST_READ_PATH;
    std::vector<std::string> words = {program, "--no-progress", "--raw", "320x120", "--dataset", out, "-"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[0]);
    ASSERT_EQ(::write(pipeEnds[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    // the pipe stays open: the export waits for the next frame once it has written its first images
    bool written = false;
    for (int wait = 0; wait < 300 && !written; ++wait) {
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(out + "/images", error))
        written = written || entry.path().extension() == ".png";
      if (!written) ::usleep(20000);
    }
    EXPECT_TRUE(written) << signal << ": " << painter::readFile(directory + "/stderr");
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipeEnds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
    std::string left;
    for (const auto& [name, bytes] : tree(out)) left += " " + name;
    EXPECT_EQ(left, "") << signal;
  }
}

TEST_F(DatasetTool, OptionsThatMakeNoSenseAreRefused) {
  paintRecording(directory + "/rec", "M1.");
  for (const char* arguments : {"--band crop", "--overwrite", "--dataset out --quality 80", "--dataset out --censuses",
                                "--dataset out --band none", "--dataset out --image-format gif",
                                "--dataset out --image-format jpg --quality 0"}) {
    const ToolRun result = read(directory, "'" + directory + "/rec' " + arguments);
    EXPECT_EQ(result.status, 2) << arguments << ": " << result.err;
  }
}

// truckcast-sim's built-in scene at a small screen, in either placement, with its frames as PNG files.
class SimulatedRun : public support::ScratchTest {
 protected:
  // Runs the scene; returns the directory of its output (frames/, summary.json, report.jsonl).
  std::string simulate(const std::string& placement, int frames) {
    json scenario = jsonFile(TRUCKCAST_DEFAULT_SCENARIO);
    scenario["screen"] = {{"width", 480}, {"height", 270}, {"placement", placement}};
    painter::writeFile(directory + "/scenario.json", scenario.dump());
    const std::string out = directory + "/sim-" + placement;
    const ToolRun result =
        run(directory, TRUCKCAST_SIM_PATH,
            "'" + directory + "/scenario.json' --png --frames " + std::to_string(frames) + " --out '" + out + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    return out;
  }
};

TEST_F(SimulatedRun, LabelsAgreeWithTheRunnersReport) {
  const std::string sim = simulate("centre", 61);
  const ToolRun result = read(directory, "'" + sim + "/frames' --dataset '" + directory + "/out'");
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(jsonFile(sim + "/summary.json")["agrees"]) << "the module measured what the world holds";
  const std::vector<json> censuses = jsonLines(sim + "/report.jsonl");
  const std::vector<json> labels = jsonLines(directory + "/out/labels.jsonl");
  // 61 frames: the last census's marker is frame 60, the recording's last, so it may have been cut off.
  ASSERT_EQ(censuses.size(), 11u);
  ASSERT_EQ(labels.size(), 10u);
  for (size_t i = 0; i < labels.size(); ++i) {
    const json& census = censuses[i];
    EXPECT_EQ(labels[i]["frame"], census["censusFrame"]);
    json painted = json::array();
    for (const json& detection : census["detections"]) {
      json truck = detection["received"];
      truck.erase("frame");
      painted.push_back(truck);
    }
    EXPECT_EQ(labels[i]["trucks"], painted) << "census " << i;
    EXPECT_EQ(labels[i]["width"], 480);
    EXPECT_EQ(labels[i]["height"], 270);
  }
  EXPECT_EQ(jsonFile(directory + "/out/summary.json")["skipped"]["cut-off"], 1);
}

TEST_F(SimulatedRun, EveryBandModeAndPlacementReadsAsTheyShould) {
  const struct {
    const char* placement;
    const char* arguments;
    int32_t bandRows, height;
    reader::Status readBack;
  } cases[] = {
      {"centre", "", 9, 270, reader::Status::NoSignal},
      {"centre", "--band crop", 9, 261, reader::Status::NoSignal},
      {"centre", "--band keep", 9, 270, reader::Status::Marker},
      {"corner", "--band fill", 16, 270, reader::Status::NoSignal},
      {"corner", "--band crop", 16, 254, reader::Status::NoSignal},
      // recorded at 1.5 times the game's size (bicubic): the band grows with it, its blur is covered
      {"centre-scaled", "--band fill", 13, 405, reader::Status::NoSignal},
  };
  const bool ffmpeg = std::system("command -v ffmpeg > /dev/null") == 0;
  std::map<std::string, std::string> simulated;
  for (const auto& c : cases) {
    const std::string placement = c.placement;
    if (placement == "centre-scaled" && !ffmpeg) continue;
    if (!simulated.count(placement)) {
      if (placement != "centre-scaled") {
        simulated[placement] = simulate(placement, 13) + "/frames";
      } else {
        const std::string scaled = directory + "/scaled";
        fs::create_directories(scaled);
        ASSERT_EQ(run(directory, "ffmpeg",
                      "-loglevel error -i '" + simulated["centre"] + "/%06d.png' -vf scale=720:405:flags=bicubic '" +
                          scaled + "/%06d.png'")
                      .status,
                  0);
        simulated[placement] = scaled;
      }
    }
    const std::string sim = simulated[placement];
    const std::string out = directory + "/out";
    const ToolRun result = read(directory, "'" + sim + "' --overwrite --dataset '" + out + "' " + c.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<json> labels = jsonLines(out + "/labels.jsonl");
    ASSERT_EQ(labels.size(), 2u) << c.placement << " " << c.arguments;
    for (const json& label : labels) {
      EXPECT_EQ(label["bandRows"], c.bandRows) << c.placement << " " << c.arguments;
      EXPECT_EQ(label["height"], c.height) << c.placement << " " << c.arguments;
      const std::string image = out + "/" + label["image"].get<std::string>();
      const reader::FrameResult back = readBack(image);
      EXPECT_EQ(back.status, c.readBack) << image << ": " << back.detail;
      // Below the band the image is the capture, pixel for pixel.
      const reader::RgbImage exported = reader::readPngImage(image);
      const reader::RgbImage source = reader::readPngImage(label["source"]);
      ASSERT_EQ(exported.height, c.height);
      const size_t row = static_cast<size_t>(source.width) * 3, below = static_cast<size_t>(c.bandRows) * row;
      const size_t offset = c.height == source.height ? below : 0;
      EXPECT_TRUE(std::equal(source.pixels.begin() + below, source.pixels.end(), exported.pixels.begin() + offset))
          << image;
    }
  }
}

TEST_F(SimulatedRun, ALosslessVideoExportsAsItsFramesDo) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string sim = simulate("centre", 25);
  ASSERT_EQ(run(directory, "ffmpeg",
                "-loglevel error -framerate 60 -i '" + sim + "/frames/%06d.png' -c:v ffv1 '" + directory + "/run.mkv'")
                .status,
            0);
  ASSERT_EQ(read(directory, "'" + sim + "/frames' --dataset '" + directory + "/from-png'").status, 0);
  // Through a pipe as BGRA, the frames' whole bytes kept for the markers only.
  const ToolRun piped =
      run(directory, "ffmpeg",
          "-loglevel error -i '" + directory + "/run.mkv' -f rawvideo -pix_fmt bgra - | '" + TRUCKCAST_READ_PATH +
              "' --raw 480x270 --pixel-format bgra - --dataset '" + directory + "/from-video'");
  ASSERT_EQ(piped.status, 0) << piped.err;
  const std::vector<json> fromPng = jsonLines(directory + "/from-png/labels.jsonl");
  const std::vector<json> fromVideo = jsonLines(directory + "/from-video/labels.jsonl");
  ASSERT_EQ(fromVideo.size(), 4u);
  ASSERT_EQ(fromVideo.size(), fromPng.size());
  for (size_t i = 0; i < fromVideo.size(); ++i) {
    EXPECT_EQ(fromVideo[i]["source"], "-");
    EXPECT_EQ(fromVideo[i]["trucks"], fromPng[i]["trucks"]);
    EXPECT_EQ(fromVideo[i]["frame"], fromPng[i]["frame"]);
    EXPECT_EQ(painter::readFile(directory + "/from-video/" + fromVideo[i]["image"].get<std::string>()),
              painter::readFile(directory + "/from-png/" + fromPng[i]["image"].get<std::string>()))
        << "the same picture, byte for byte";
  }

  // Read directly, the labels carry the frames' times; nothing warns at 60 frames per second.
  const ToolRun direct = read(directory, "'" + directory + "/run.mkv' --dataset '" + directory + "/from-mkv'");
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.err.find("warning"), std::string::npos) << direct.err;
  const std::vector<json> fromMkv = jsonLines(directory + "/from-mkv/labels.jsonl");
  ASSERT_EQ(fromMkv.size(), fromPng.size());
  for (size_t i = 0; i < fromMkv.size(); ++i) {
    EXPECT_EQ(fromMkv[i]["trucks"], fromPng[i]["trucks"]);
    EXPECT_EQ(fromMkv[i]["image"].get<std::string>().substr(0, 16), "images/0000-run-");
    EXPECT_NEAR(fromMkv[i]["time"].get<double>(), fromPng[i]["frame"].get<double>() / 60, 1e-3);
    EXPECT_TRUE(fromMkv[i].contains("pts"));
    EXPECT_EQ(painter::readFile(directory + "/from-mkv/" + fromMkv[i]["image"].get<std::string>()),
              painter::readFile(directory + "/from-png/" + fromPng[i]["image"].get<std::string>()));
  }

  // The same frames as a 30 frames per second video: half the game's frames would be missing, and the
  // run says so on standard error and in summary.json.
  ASSERT_EQ(run(directory, "ffmpeg",
                "-loglevel error -framerate 30 -i '" + sim + "/frames/%06d.png' -c:v ffv1 '" + directory + "/slow.mkv'")
                .status,
            0);
  const ToolRun slow = read(directory, "'" + directory + "/slow.mkv' --dataset '" + directory + "/slow'");
  ASSERT_EQ(slow.status, 0) << slow.err;
  EXPECT_NE(slow.err.find("warning: " + directory + "/slow.mkv: the video's average frame rate is 30 frames per"),
            std::string::npos)
      << slow.err;
  const json warnings = jsonFile(directory + "/slow/summary.json")["warnings"];
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].get<std::string>().find("frame rate is 30"), std::string::npos) << warnings;
}

TEST_F(SimulatedRun, ALossyVideoCarriesHowEachTruckWasRead) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string sim = simulate("centre", 37);
  ASSERT_EQ(read(directory, "'" + sim + "/frames' --dataset '" + directory + "/from-png'").status, 0);
  const ToolRun piped =
      run(directory, "ffmpeg",
          "-loglevel error -framerate 60 -i '" + sim + "/frames/%06d.png' -c:v libx264 -crf 30 -pix_fmt yuv420p " +
              "-f matroska - | ffmpeg -loglevel error -i - -f rawvideo -pix_fmt rgb24 - | '" + TRUCKCAST_READ_PATH +
              "' --raw 480x270 - --dataset '" + directory + "/lossy'");
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::map<int64_t, json> fromPng;
  for (const json& label : jsonLines(directory + "/from-png/labels.jsonl")) fromPng[label["frame"]] = label;
  int modelReads = 0;
  const std::vector<json> lossy = jsonLines(directory + "/lossy/labels.jsonl");
  ASSERT_GE(lossy.size(), 3u) << piped.err;
  for (const json& label : lossy) {
    ASSERT_TRUE(fromPng.count(label["frame"])) << label.dump();
    const json& exact = fromPng[label["frame"]]["trucks"];
    ASSERT_EQ(label["trucks"].size(), exact.size());
    for (size_t i = 0; i < exact.size(); ++i) {
      json truck = label["trucks"][i];
      if (truck.contains("method")) {
        ++modelReads;
        EXPECT_EQ(truck["method"], "model");
        EXPECT_GT(truck["margin"].get<double>(), 0);
        truck.erase("method");
        truck.erase("margin");
      }
      EXPECT_EQ(truck, exact[i]) << "frame " << label["frame"];
    }
  }
  EXPECT_GT(modelReads, 0) << "the lossy lines are read by the model, and the labels say so";
}

TEST_F(SimulatedRun, JpegImagesAtTheQualityAsked) {
  const std::string sim = simulate("centre", 13);
  std::vector<size_t> sizes;
  for (int quality : {40, 95}) {
    const std::string out = directory + "/jpg-" + std::to_string(quality);
    const ToolRun result = read(directory, "'" + sim + "/frames' --dataset '" + out +
                                               "' --image-format jpg --quality " + std::to_string(quality));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<json> labels = jsonLines(out + "/labels.jsonl");
    ASSERT_EQ(labels.size(), 2u);
    const std::string image = painter::readFile(out + "/" + labels[0]["image"].get<std::string>());
    EXPECT_EQ(labels[0]["image"].get<std::string>().substr(labels[0]["image"].get<std::string>().size() - 4), ".jpg");
    ASSERT_GT(image.size(), 4u);
    EXPECT_EQ(image.substr(0, 3), "\xFF\xD8\xFF") << "a JPEG file";
    sizes.push_back(image.size());
  }
  EXPECT_LT(sizes[0], sizes[1]) << "a lower quality makes a smaller file";
}

}  // namespace
