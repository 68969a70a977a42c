// Recordings whose frame rate is not the game's, made as a player's recorder makes them: the module's
// frames in the simulated host, resampled by ffmpeg's fps filter, encoded losslessly and lossily, read
// back with truckcast-read. A game slower than the recorder repeats frames (markers too), which must
// never open an empty census; a game faster than it loses frames, whose censuses must be flagged and
// kept out of a dataset.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "painter.h"
#include "tests/module/app/scene.h"
#include "tests/module/report/channel.h"
#include "tests/support/scratch_directory.h"

namespace {

using nlohmann::json;

constexpr int32_t width = 480, height = 270;
constexpr int gameFrames = 64;

// The module's run: per game frame the text it painted, and the frames as raw rgb24.
std::vector<std::string> record(const std::string& rawPath) {
  sim::Scenario scenario;
  scenario.world.screen = {width, height, sim::Placement::Centre, true};
  // three trucks well inside the range, moving, so that their lines change from census to census
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {0, 4, 0});
  addTruck(scenario.world, 0x3002, {-30, 5, 0}, {6, 0, 0});
  addTruck(scenario.world, 0x3003, {25, -40, 0}, {-2, 3, 0});
  releaseKey(scenario, 1, detectorKey, 10);
  Scene scene(scenario);
  std::vector<std::string> painted;
  std::ofstream raw(rawPath, std::ios::binary);
  for (int frame = 0; frame < gameFrames; ++frame) {
    scene.runThrough(frame);
    painted.push_back(textOfDraws(scene.host.drawsInFrame(frame)));
    const sim::Framebuffer& pixels = scene.host.framebuffer();
    raw.write(reinterpret_cast<const char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  }
  return painted;
}

void shell(const std::string& command) {
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::vector<json> jsonLines(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// The game frame that each recorded frame shows: the fps filter keeps the frame nearest each tick.
int64_t shownAt(int64_t recorded, double game, double recorder) {
  return static_cast<int64_t>(std::floor(static_cast<double>(recorded) * game / recorder + 0.5));
}

// What the game painted in each census, by its marker's game frame: the detection lines in order.
std::map<int64_t, std::vector<std::string>> censusesPainted(const std::vector<std::string>& painted) {
  std::map<int64_t, std::vector<std::string>> censuses;
  int64_t marker = -1;
  for (size_t frame = 0; frame < painted.size(); ++frame) {
    if (painted[frame] == markerLine()) censuses[marker = static_cast<int64_t>(frame)];
    else if (!painted[frame].empty() && marker >= 0) censuses[marker].push_back(painted[frame]);
  }
  return censuses;
}

std::string lineOf(const json& truck) {
  char text[64];
  std::snprintf(text, sizeof text, "%06d,%03d,%03d,%03d,%02d\n", truck["id"].get<int>(), truck["distance"].get<int>(),
                truck["angleToPlayer"].get<int>(), truck["heading"].get<int>(), truck["speed"].get<int>());
  return text;
}

const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
const std::string readTool = std::string("'") + TRUCKCAST_READ_PATH + "' --no-progress ";

struct Resampled {
  const char* name;
  double game;
  const char* codec;
};

using Repeats = support::ScratchTest;

TEST_F(Repeats, AGameSlowerThanTheRecorderGivesNoEmptyCensus) {
  const std::vector<std::string> painted = record(directory + "/game.rgb");
  const auto truth = censusesPainted(painted);
  for (const Resampled& c :
       {Resampled{"ffv1", 50, "-c:v ffv1"}, Resampled{"x264", 50, "-c:v libx264 -pix_fmt yuv420p -crf 18"}}) {
    SCOPED_TRACE(c.name);
    const std::string video = directory + "/" + c.name + ".mkv";
    shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s 480x270 -framerate 50 -i '" + directory + "/game.rgb' -vf fps=60 " +
          c.codec + " '" + video + "'");
    shell(readTool + "'" + video + "' > '" + directory + "/frames.jsonl' 2> '" + directory + "/err'");
    int repeatedMarkers = 0;
    for (const json& record : jsonLines(directory + "/frames.jsonl"))
      repeatedMarkers += record["status"] == "marker" && record["duplicate"] == true;
    EXPECT_GT(repeatedMarkers, 0) << "50 on 60 repeats one game frame in five, markers among them";

    shell(readTool + "--censuses '" + video + "' > '" + directory + "/censuses.jsonl' 2> '" + directory + "/err'");
    const std::vector<json> censuses = jsonLines(directory + "/censuses.jsonl");
    EXPECT_EQ(censuses.size(), truth.size());
    for (const json& census : censuses) {
      if (census.contains("cutOff")) continue;
      EXPECT_EQ(census["detections"].size(), 3u) << census;
      EXPECT_FALSE(census.contains("suspect")) << census;
    }
    EXPECT_EQ(painter::readFile(directory + "/err").find("look incomplete"), std::string::npos)
        << painter::readFile(directory + "/err");

    shell(readTool + "'" + video + "' --dataset '" + directory + "/" + c.name + "' 2> '" + directory + "/err'");
    const std::vector<json> labels = jsonLines(directory + "/" + c.name + "/labels.jsonl");
    EXPECT_EQ(labels.size() + 1, truth.size()) << "all but the cut-off last";
    for (const json& label : labels) {
      const int64_t shown = shownAt(label["frame"], c.game, 60);
      ASSERT_TRUE(truth.count(shown)) << label;
      std::vector<std::string> lines;
      for (const json& truck : label["trucks"]) lines.push_back(lineOf(truck));
      EXPECT_EQ(lines, truth.at(shown)) << label;
    }
  }
}

TEST_F(Repeats, AGameFasterThanTheRecorderIsFlaggedAndKeptOutOfTheDataset) {
  const std::vector<std::string> painted = record(directory + "/game.rgb");
  const auto truth = censusesPainted(painted);
  const std::string video = directory + "/fast.mkv";
  shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s 480x270 -framerate 75 -i '" + directory +
        "/game.rgb' -vf fps=60 -c:v ffv1 '" + video + "'");
  for (const char* option : {"", "--keep-suspect"}) {
    SCOPED_TRACE(option);
    const std::string out = directory + "/dataset" + option;
    shell(readTool + "'" + video + "' --dataset '" + out + "' " + option + " 2> '" + directory + "/err'");
    const std::string err = painter::readFile(directory + "/err");
    EXPECT_NE(err.find("censuses ("), std::string::npos) << err;
    EXPECT_NE(err.find("look incomplete: "), std::string::npos) << err;
    EXPECT_NE(err.find("Cap the game's frame rate at the recorder's (60 fps)"), std::string::npos) << err;
    const json summary = json::parse(std::ifstream(out + "/summary.json"));
    // The first census and the last whole one (the recording is cut off in the census after it) have a
    // census on one side only: nothing to tell them by.
    const int64_t lastWhole = summary["censuses"].get<int64_t>() - 2;
    int wrong = 0, flagged = 0;
    for (const json& label : jsonLines(out + "/labels.jsonl")) {
      const int64_t shown = shownAt(label["frame"], 75, 60);
      std::vector<std::string> lines;
      for (const json& truck : label["trucks"]) lines.push_back(lineOf(truck));
      const bool right = truth.count(shown) && lines == truth.at(shown);
      wrong += !right;
      flagged += label.contains("suspect");
      if (!label.contains("suspect") && label["census"] != 0 && label["census"] != lastWhole) {
        EXPECT_TRUE(right) << "an unflagged label with neighbours on both sides: " << label;
      }
    }
    if (*option) {
      EXPECT_EQ(summary["skipped"]["suspect"], 0);
      EXPECT_GT(flagged, 0);
      EXPECT_GT(wrong, 0) << "the suspect ones do miss trucks";
    } else {
      EXPECT_GT(summary["skipped"]["suspect"], 0);
      EXPECT_EQ(flagged, 0);
      EXPECT_LE(wrong, 2) << "at most the two censuses at the ends";
    }
    EXPECT_EQ(summary["suspect"].get<int>() > 0, true);
    EXPECT_EQ(summary["warnings"].size(), 2u) << summary["warnings"];
  }
}

}  // namespace
