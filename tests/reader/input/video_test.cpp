// Real video through ffmpeg: frames that the module painted in the simulated host, encoded as a PNG
// sequence, with lossless codecs (ffv1, libx264rgb -qp 0) and lossy ones (H.264, HEVC, VP9, MJPEG), then
// read back with truckcast-read, directly and as raw frames piped from ffmpeg. Lossless captures read
// back exactly; lossy ones may lose frames but yield no record that differs from what was painted.
// Then the video input's own cases: time stamps, cut-off and damaged files, several streams, size changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/module/app/scene.h"
#include "reader/painter.h"
#include "reader/pipeline.h"
#include "reader/input/video_input.h"
#include "tests/support/scratch_directory.h"
#include "tests/module/report/channel.h"

namespace {

constexpr int32_t width = 640, height = 360;
constexpr int frames = 36;
constexpr int paintedLines = 28;  // the detector is on from frame 2 to frame 29

// The module's run: per frame the text it painted ("" for none), and all frames as raw rgb24.
struct Recording {
  std::vector<std::string> painted;
  std::string rawPath;
};

Recording record(const std::string& directory, sim::Placement placement, int32_t screenWidth = width,
                 int32_t screenHeight = height, const std::string& name = "capture.rgb") {
  sim::Scenario scenario;
  scenario.world.screen = {screenWidth, screenHeight, placement, true};
  addTruck(scenario.world, 0x3001, {10, 20, 0}, {0, 4, 0});
  addTruck(scenario.world, 1234567, {-30, 5, 0}, {150, 0, 0});
  releaseKey(scenario, 2, detectorKey, 10);
  releaseKey(scenario, 30, detectorKey, 10);
  Scene scene(scenario);
  Recording recording;
  recording.rawPath = directory + "/" + name;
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

std::string rawInputOf(int32_t screenWidth, int32_t screenHeight) {
  return "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) +
         " -framerate 30";
}

// Encodes the recording with `codec` (ffmpeg's output options) into `file`; returns its path.
std::string encode(const Recording& recording, const std::string& directory, const std::string& codec,
                   const std::string& file) {
  const std::string video = directory + "/" + file;
  shell(ffmpeg + rawInput + " -i '" + recording.rawPath + "' " + codec + " '" + video + "'");
  return video;
}

struct Read {
  int status = -1;
  std::vector<nlohmann::json> records;
  std::string err;
};

// truckcast-read with `arguments` (shell words), its records and its standard error.
Read readWith(const std::string& directory, const std::string& arguments) {
  const int raw = std::system(
      (readTool + arguments + " > '" + directory + "/records.jsonl' 2> '" + directory + "/stderr'").c_str());
  Read read;
  read.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  read.records = records(directory + "/records.jsonl");
  read.err = painter::readFile(directory + "/stderr");
  return read;
}

std::vector<nlohmann::json> readDirectly(const std::string& directory, const std::string& video) {
  Read read = readWith(directory, "'" + video + "'");
  EXPECT_EQ(read.status, 0) << video << ": " << read.err;
  return read.records;
}

// The old way: ffmpeg decodes the whole frames to rgb24 and pipes them in.
std::vector<nlohmann::json> readPiped(const std::string& directory, const std::string& video) {
  shell(ffmpeg + "-i '" + video + "' -f rawvideo -pix_fmt rgb24 - | " + readTool + "--raw 640x360 - > '" + directory +
        "/records.jsonl' 2>/dev/null");
  return records(directory + "/records.jsonl");
}

// Each frame's status and line, for comparing two reads of one recording.
std::vector<std::string> statusesAndLines(const std::vector<nlohmann::json>& read) {
  std::vector<std::string> result;
  for (const nlohmann::json& record : read)
    result.push_back(record["status"].get<std::string>() + " " + record.value("line", "") + " " +
                     record.value("reason", ""));
  return result;
}

// No frame read as a line other than the one painted there; returns how many lines were read back.
int expectNoWrongRecord(const std::vector<nlohmann::json>& read, const Recording& recording, const std::string& what) {
  EXPECT_EQ(read.size(), recording.painted.size()) << what;
  int readBack = 0;
  for (size_t frame = 0; frame < read.size() && frame < recording.painted.size(); ++frame) {
    EXPECT_EQ(read[frame]["frame"], frame) << what;
    const std::string status = read[frame]["status"];
    if (status != "marker" && status != "detection") continue;
    EXPECT_EQ(read[frame]["line"].get<std::string>() + "\n", recording.painted[frame]) << what << " frame " << frame;
    ++readBack;
  }
  return readBack;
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
  EXPECT_EQ(lines, paintedLines) << what;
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

TEST_F(Video, LosslessCodecsReadBackExactlyDirectlyAndPiped) {
  const struct {
    const char *codec, *file;
  } cases[] = {{"-c:v ffv1", "capture.mkv"}, {"-c:v libx264rgb -qp 0", "capture.mp4"}};
  for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
    Recording recording = record(directory, placement);
    for (const auto& c : cases) {
      const std::string video = encode(recording, directory, c.codec, c.file);
      std::vector<nlohmann::json> direct = readDirectly(directory, video);
      expectExact(direct, recording, std::string(c.codec) + " direct");
      EXPECT_EQ(statusesAndLines(direct), statusesAndLines(readPiped(directory, video))) << c.codec;
    }
  }
}

TEST_F(Video, LossyCodecsGiveNoWrongRecordAndTheDirectReadLosesNoMore) {
  const struct {
    const char *codec, *file;
  } cases[] = {
      {"-c:v libx264 -pix_fmt yuv420p -crf 30", "h264.mp4"},
      {"-c:v libx265 -pix_fmt yuv420p -crf 30 -x265-params log-level=error", "hevc.mkv"},
      {"-c:v libvpx-vp9 -pix_fmt yuv420p -crf 40 -b:v 0 -deadline realtime -cpu-used 8", "vp9.webm"},
      {"-c:v mjpeg -pix_fmt yuvj420p -q:v 6", "mjpeg.avi"},
  };
  for (sim::Placement placement : {sim::Placement::Centre, sim::Placement::Corner}) {
    Recording recording = record(directory, placement);
    for (const auto& c : cases) {
      const std::string video = encode(recording, directory, c.codec, c.file);
      const int direct = expectNoWrongRecord(readDirectly(directory, video), recording, std::string(c.codec));
      const int piped = expectNoWrongRecord(readPiped(directory, video), recording, std::string(c.codec) + " piped");
      EXPECT_GE(direct, piped) << c.codec;
      std::printf("%s (%s placement): %d of %d painted lines read directly, %d through the pipe\n", c.codec,
                  placement == sim::Placement::Centre ? "centre" : "corner", direct, paintedLines, piped);
    }
  }
}

// pts is the stream's own; time counts from the stream's first time stamp, in seconds.
TEST_F(Video, TimeStampsOfVariableRateAndLateStartingStreams) {
  Recording recording = record(directory, sim::Placement::Centre);
  // Frames 0-9 a thirtieth of a second apart, then a tenth (setpts counts in thirtieths); Matroska keeps
  // milliseconds.
  const std::string variable =
      encode(recording, directory, "-vf setpts='if(lt(N\\,10)\\,N\\,3*N-20)' -fps_mode vfr -c:v ffv1", "variable.mkv");
  std::vector<nlohmann::json> read = readDirectly(directory, variable);
  expectExact(read, recording, "variable rate");
  for (size_t frame = 0; frame < read.size(); ++frame) {
    const double n = static_cast<double>(frame);
    const double expected = n < 10 ? n / 30 : (3 * n - 20) / 30;
    EXPECT_NEAR(read[frame]["time"].get<double>(), expected, 0.0015) << frame;
    EXPECT_EQ(read[frame]["pts"].get<int64_t>(), std::llround(read[frame]["time"].get<double>() * 1000)) << frame;
  }
  // MPEG-TS at 90 kHz, its time stamps starting some ten seconds in.
  const std::string late = encode(recording, directory, "-c:v libx264rgb -qp 0 -output_ts_offset 10", "late.ts");
  read = readDirectly(directory, late);
  expectExact(read, recording, "late start");
  ASSERT_FALSE(read.empty());
  EXPECT_GE(read[0]["pts"].get<int64_t>(), 900000);
  for (size_t frame = 0; frame < read.size(); ++frame) {
    EXPECT_EQ(read[frame]["pts"].get<int64_t>() - read[0]["pts"].get<int64_t>(), int64_t(frame) * 3000) << frame;
    EXPECT_NEAR(read[frame]["time"].get<double>(), static_cast<double>(frame) / 30, 1e-6) << frame;
  }
}

TEST_F(Video, StandardInputAndAStreamAfterAudio) {
  Recording recording = record(directory, sim::Placement::Corner);
  // The audio is stream 0 and a little longer than the video.
  const std::string video = directory + "/audio-first.mkv";
  shell(ffmpeg + "-f lavfi -i sine=duration=1.3 " + rawInput + " -i '" + recording.rawPath +
        "' -map 0:a -map 1:v -c:a flac -c:v ffv1 '" + video + "'");
  std::vector<nlohmann::json> direct = readDirectly(directory, video);
  expectExact(direct, recording, "after audio");
  Read chosen = readWith(directory, "--stream 1 '" + video + "'");
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(statusesAndLines(chosen.records), statusesAndLines(direct));
  Read audio = readWith(directory, "--stream 0 '" + video + "'");
  EXPECT_EQ(audio.status, 1);
  EXPECT_NE(audio.err.find(video + ": stream 0 is audio, not video: the file has 2 streams, numbered from 0: 0 audio, "
                                   "1 video\n"),
            std::string::npos)
      << audio.err;
  Read beyond = readWith(directory, "--stream 2 '" + video + "'");
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(
      beyond.err.find(video + ": there is no stream 2: the file has 2 streams, numbered from 0: 0 audio, 1 video\n"),
      std::string::npos)
      << beyond.err;

  Read piped = readWith(directory, "- < '" + video + "'");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(statusesAndLines(piped.records), statusesAndLines(direct));
  ASSERT_FALSE(piped.records.empty());
  EXPECT_EQ(piped.records[0]["source"], "-");
}

TEST_F(Video, AFrameSizeThatChangesMidStreamIsFollowed) {
  Recording large = record(directory, sim::Placement::Centre);
  Recording small = record(directory, sim::Placement::Centre, 480, 270, "small.rgb");
  shell(ffmpeg + rawInput + " -i '" + large.rawPath + "' -c:v libx264rgb -qp 0 '" + directory + "/large.ts'");
  shell(ffmpeg + rawInputOf(480, 270) + " -i '" + small.rawPath + "' -c:v libx264rgb -qp 0 '" + directory +
        "/small.ts'");
  shell("cat '" + directory + "/large.ts' '" + directory + "/small.ts' > '" + directory + "/both.ts'");
  std::vector<nlohmann::json> read = readDirectly(directory, directory + "/both.ts");
  ASSERT_EQ(read.size(), 2u * frames);
  expectExact({read.begin(), read.begin() + frames}, large, "640x360 half");
  expectExact({read.begin() + frames, read.end()}, small, "480x270 half");
}

TEST_F(Video, CutOffAndDamagedFilesAreReadAsFarAsTheyGoAndSaySo) {
  Recording recording = record(directory, sim::Placement::Centre);
  const std::string video = encode(recording, directory, "-c:v libx264 -pix_fmt yuv420p -crf 20 -g 12", "whole.mkv");
  const std::string bytes = painter::readFile(video);
  painter::writeFile(directory + "/cut.mkv", bytes.substr(0, bytes.size() * 6 / 10));
  Read cut = readWith(directory, "'" + directory + "/cut.mkv'");
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("cut.mkv: the streams end at"), std::string::npos) << cut.err;
  EXPECT_GT(cut.records.size(), 10u);
  EXPECT_LT(cut.records.size(), static_cast<size_t>(frames));
  for (size_t frame = 0; frame < cut.records.size(); ++frame) {
    const std::string status = cut.records[frame]["status"];
    if (status == "marker" || status == "detection") {
      EXPECT_EQ(cut.records[frame]["line"].get<std::string>() + "\n", recording.painted[frame]) << frame;
    }
  }

  // Damaged bytes inside the second group of pictures: the frames that do not decode are records of
  // their own, so every line read stays at its frame.
  std::string damaged = bytes;
  for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 400; at += 5) damaged[at] = static_cast<char>(at * 37);
  painter::writeFile(directory + "/damaged.mkv", damaged);
  Read read = readWith(directory, "'" + directory + "/damaged.mkv'");
  int decodeErrors = 0;
  for (size_t frame = 0; frame < read.records.size(); ++frame) {
    const nlohmann::json& record = read.records[frame];
    EXPECT_EQ(record["frame"], frame);
    if (record.value("reason", "") == "decode-error") ++decodeErrors;
    const std::string status = record["status"];
    if (status == "marker" || status == "detection") {
      EXPECT_EQ(record["line"].get<std::string>() + "\n", recording.painted[frame]) << frame;
    }
  }
  EXPECT_TRUE(decodeErrors > 0 || read.status == 1) << read.err;
  std::printf("damaged H.264: %zu records, %d decode errors, exit %d\n", read.records.size(), decodeErrors,
              read.status);
}

// Transport packets lost on the way (here overwritten with null packets): the frames whose packets went
// missing are decode errors in their places, so every line read stays at its frame.
TEST_F(Video, ATransportStreamThatLostPacketsKeepsItsFrameNumbers) {
  Recording recording = record(directory, sim::Placement::Centre);
  const std::string video = encode(recording, directory, "-c:v libx264rgb -qp 0 -g 6", "lossy-link.ts");
  std::string bytes = painter::readFile(video);
  ASSERT_EQ(bytes.size() % 188, 0u);
  const size_t packets = bytes.size() / 188;
  for (size_t packet = packets / 3; packet < packets / 3 + packets / 10; ++packet) {
    std::string null(188, '\xFF');
    null[0] = 0x47, null[1] = 0x1F, null[2] = '\xFF', null[3] = 0x10;
    bytes.replace(packet * 188, 188, null);
  }
  painter::writeFile(directory + "/lost.ts", bytes);
  Read read = readWith(directory, "'" + directory + "/lost.ts'");
  ASSERT_EQ(read.records.size(), static_cast<size_t>(frames)) << read.err;
  int lost = 0, lines = 0;
  for (size_t frame = 0; frame < read.records.size(); ++frame) {
    const nlohmann::json& record = read.records[frame];
    if (record.value("reason", "") == "decode-error") ++lost;
    const std::string status = record["status"];
    if (status == "marker" || status == "detection") {
      ++lines;
      EXPECT_EQ(record["line"].get<std::string>() + "\n", recording.painted[frame]) << frame;
    }
  }
  EXPECT_GT(lost, 0);
  EXPECT_GT(lines, paintedLines / 2);
}

TEST_F(Video, APngNamedLikeAVideoIsReadAsAPng) {
  painter::Picture picture = painter::scene(320, 120);
  painter::paint(picture, "004242,037,005,270,12\n");
  painter::writePng(picture, directory + "/frame.mp4");
  Read read = readWith(directory, "'" + directory + "/frame.mp4'");
  EXPECT_EQ(read.status, 0) << read.err;
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0]["line"], "004242,037,005,270,12");
  EXPECT_FALSE(read.records[0].contains("pts"));
}

// Asks each marker frame for its whole picture, as the dataset export does.
class MarkerImages : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage& image) override {
    if (record.result.status == reader::Status::Marker) images.emplace_back(record.frame, image.image());
  }
  void census(const reader::Census&) override {}
  void failure(const std::string& message) override { ADD_FAILURE() << message; }
  void warning(const std::string&) override {}
  std::vector<std::pair<int64_t, reader::RgbImage>> images;
};

// The whole frames come from the decoder: exactly the painted pixels for ffv1, and for a lossy file the
// markers whose records waited while the model read calibrated keep their pictures too.
TEST_F(Video, WholeFramesComeFromTheDecoder) {
  Recording recording = record(directory, sim::Placement::Centre);
  const std::string raw = painter::readFile(recording.rawPath);
  const size_t frameBytes = size_t{width} * height * 3;
  const struct {
    const char *codec, *file;
    bool exact;
  } cases[] = {{"-c:v ffv1", "whole.mkv", true}, {"-c:v libx264 -pix_fmt yuv420p -crf 30", "whole.mp4", false}};
  for (const auto& c : cases) {
    reader::PipelineOptions options;
    options.inputs = {encode(recording, directory, c.codec, c.file)};
    options.wholeFrames = true;
    MarkerImages sink;
    reader::runPipeline(options, sink);
    EXPECT_GE(sink.images.size(), 3u) << c.codec;
    for (const auto& [frame, image] : sink.images) {
      ASSERT_EQ(image.width, width);
      ASSERT_EQ(image.height, height);
      if (c.exact) {
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), raw.begin() + frame * frameBytes,
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << "frame " << frame;
      }
    }
  }
}

// Frames of limited-range YUV say so: the reader stretched their luma to full range, and the model read's
// summary gives the levels as the file holds them.
TEST_F(Video, FramesSayWhetherTheyWereStretchedFromLimitedRange) {
  const struct {
    const char* codec;
    bool limited;
  } cases[] = {
      {"-c:v libx264 -pix_fmt yuv420p", true}, {"-c:v libx264 -pix_fmt yuv444p10le", true},  // converted by the scaler
      {"-c:v mjpeg -pix_fmt yuvj420p", false}, {"-c:v libx264 -pix_fmt yuv420p -color_range pc", false},
      {"-c:v libx264rgb -qp 0", false},
  };
  for (const auto& c : cases) {
    const std::string video = directory + "/range.mkv";
    shell(ffmpeg + "-f lavfi -i testsrc=size=320x180:rate=60 -frames:v 3 " + c.codec + " '" + video + "'");
    reader::VideoInput input({video}, {}, [](int32_t, int32_t) { return reader::RowRange{0, 4}; });
    reader::VideoFrame frame;
    int decoded = 0;
    while (input.next(frame)) {
      ASSERT_TRUE(frame.decoded) << c.codec << ": " << frame.error;
      EXPECT_EQ(frame.limitedRange, c.limited) << c.codec;
      ++decoded;
    }
    EXPECT_EQ(decoded, 3) << c.codec;
  }
}

}  // namespace
