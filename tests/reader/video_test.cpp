// Real video through ffmpeg: frames that the module painted in the simulated host, encoded as a PNG
// sequence, with the lossless codecs ffv1 and libx264rgb -qp 0, and with a lossy yuv420p H.264 encode,
// then read back with truckcast-read. Lossless captures read back exactly; the lossy one may lose frames
// but yields no record that differs from what was painted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/module/app/scene.h"
#include "painter.h"
#include "tests/support/scratch_directory.h"
#include "tests/module/report/channel.h"

namespace {

constexpr int32_t width = 640, height = 360;
constexpr int frames = 36;

// The module's run: per frame the text it painted ("" for none), and all frames as raw rgb24.
struct Recording {
  std::vector<std::string> painted;
  std::string rawPath;
};

Recording record(const std::string& directory, sim::Placement placement) {
  sim::Scenario scenario;
  scenario.world.screen = {width, height, placement, true};
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {0, 4, 0});
  addTruck(scenario.world, 1234567, {-30, 5, 0}, {150, 0, 0});
  releaseKey(scenario, 2, detectorKey, 10);
  releaseKey(scenario, 30, detectorKey, 10);
  Scene scene(scenario);
  Recording recording;
  recording.rawPath = directory + "/capture.rgb";
  std::ofstream raw(recording.rawPath, std::ios::binary);
  for (int frame = 0; frame < frames; ++frame) {
    scene.runThrough(frame);
    recording.painted.push_back(textOfDraws(scene.host.drawsInFrame(frame)));
    const sim::Framebuffer& pixels = scene.host.framebuffer();
    raw.write(reinterpret_cast<const char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  }
  return recording;
}

void shell(const std::string& command) {
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::vector<nlohmann::json> records(const std::string& outputPath) {
  std::vector<nlohmann::json> parsed;
  std::ifstream in(outputPath);
  for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

const std::string rawInput = "-f rawvideo -pix_fmt rgb24 -s 640x360 -framerate 30";
const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
const std::string readTool = std::string("'") + TRUCKCAST_READ_PATH + "' --no-progress ";

// Encodes the recording with `codec` into `file`, decodes it to raw rgb24 and reads that from a pipe.
std::vector<nlohmann::json> throughCodec(const Recording& recording, const std::string& directory,
                                         const std::string& codec, const std::string& file) {
  const std::string video = directory + "/" + file;
  shell(ffmpeg + rawInput + " -i '" + recording.rawPath + "' " + codec + " '" + video + "'");
  shell(ffmpeg + "-i '" + video + "' -f rawvideo -pix_fmt rgb24 - | " + readTool + "--raw 640x360 - > '" + directory +
        "/records.jsonl'");
  return records(directory + "/records.jsonl");
}

void expectExact(const std::vector<nlohmann::json>& read, const Recording& recording, const std::string& what) {
  ASSERT_EQ(read.size(), recording.painted.size()) << what;
  int lines = 0;
  for (size_t frame = 0; frame < read.size(); ++frame) {
    const std::string& painted = recording.painted[frame];
    if (painted.empty()) {
      EXPECT_EQ(read[frame]["status"], "no-signal") << what << " frame " << frame;
      continue;
    }
    ++lines;
    EXPECT_EQ(read[frame].value("line", "") + "\n", painted) << what << " frame " << frame << ": " << read[frame];
  }
  EXPECT_EQ(lines, 28) << what;  // the detector is on from frame 2 to frame 29
}

using Video = support::ScratchTest;

TEST_F(Video, PngSequenceWrittenByFfmpegReadsBackExactly) {
  for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
    Recording recording = record(directory, placement);
    std::filesystem::create_directories(directory + "/png");
    shell(ffmpeg + rawInput + " -i '" + recording.rawPath + "' -start_number 0 '" + directory + "/png/frame-%d.png'");
    shell(readTool + "'" + directory + "/png' > '" + directory + "/records.jsonl'");
    std::vector<nlohmann::json> read = records(directory + "/records.jsonl");
    expectExact(read, recording, "png");
    ASSERT_EQ(read.size(), static_cast<size_t>(frames));
    EXPECT_EQ(read[10]["source"], directory + "/png/frame-10.png");  // natural order of the names
    std::filesystem::remove_all(directory + "/png");
  }
}

TEST_F(Video, LosslessCodecsReadBackExactly) {
  for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
    Recording recording = record(directory, placement);
    expectExact(throughCodec(recording, directory, "-c:v ffv1", "capture.mkv"), recording, "ffv1");
    expectExact(throughCodec(recording, directory, "-c:v libx264rgb -qp 0", "capture.mp4"), recording, "libx264rgb");
  }
}

TEST_F(Video, LossyH264GivesNoWrongRecord) {
  for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
    Recording recording = record(directory, placement);
    std::vector<nlohmann::json> read =
        throughCodec(recording, directory, "-c:v libx264 -pix_fmt yuv420p -crf 30", "lossy.mp4");
    ASSERT_EQ(read.size(), recording.painted.size());
    int readBack = 0;
    for (size_t frame = 0; frame < read.size(); ++frame) {
      const std::string status = read[frame]["status"];
      if (status != "marker" && status != "detection") continue;
      EXPECT_EQ(read[frame]["line"].get<std::string>() + "\n", recording.painted[frame]) << "frame " << frame;
      ++readBack;
    }
    std::printf("lossy H.264 (%s placement): %d of 28 painted lines read back, the rest unreadable or no-signal\n",
                placement == sim::Placement::Centre ? "centre" : "corner", readBack);
  }
}

}  // namespace
