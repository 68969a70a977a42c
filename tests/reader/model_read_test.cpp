// The model read on real encodes: frames painted over a textured scene, rescaled with ffmpeg's scaler and
// compressed with H.264 or HEVC in yuv420p, read back through truckcast-read from a pipe. Every condition
// must give no wrong record; most must read most frames (a looser floor than the benchmark's targets).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "painter.h"
#include "reader/line.h"
#include "reader/output.h"
#include "reader/pipeline.h"
#include "tests/support/scratch_directory.h"

namespace {

using reader::Placement;

constexpr int32_t gameWidth = 640, gameHeight = 360;

// A recording's texts: a marker, then a few detections, again and again; some values wide or negative.
std::vector<std::string> texts(int frames, uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::string> lines;
  for (int frame = 0; frame < frames; ++frame) {
    if (frame % 5 == 0) {
      lines.push_back("000000,000,000,000,00");
      continue;
    }
    reader::Fields fields{pick(1000, 999999), pick(0, 100), pick(0, 359), pick(0, 359), pick(0, 40)};
    if (frame % 7 == 3) fields.distance = pick(1000, 2000);
    if (frame % 11 == 4) fields.speed = -pick(1, 9);
    lines.push_back(reader::formatDetectionLine(fields));
  }
  return lines;
}

// Thin black and white poles right of the line, the scene's own bars that look most like cells.
void paintPoles(painter::Picture& picture, int32_t from) {
  for (int32_t x = from; x < from + 64 && x < picture.width; ++x)
    for (int32_t y = 0; y < picture.height / 8; ++y) picture.set(x, y, (x / 2) % 2 ? 255 : 0);
}

// Paints the texts at the game's size `width` x `height` and appends the frames, as raw rgb24, to `path`.
void paintFrames(const std::vector<std::string>& lines, int32_t width, int32_t height, Placement placement, bool poles,
                 const std::string& path) {
  std::ofstream raw(path, std::ios::binary | std::ios::app);
  for (size_t frame = 0; frame < lines.size(); ++frame) {
    painter::Picture picture = painter::scene(width, height, painter::Scene::Noise, static_cast<uint32_t>(frame + 1));
    if (poles) paintPoles(picture, 8 * static_cast<int32_t>(lines[frame].size() + 1) + 2);
    painter::Cells cells;
    cells.placement = placement;
    // As tall as at 1080 lines: at these small sizes the 2.5% of the height that the module's cells show
    // would be no taller than the rows the reader samples, and a downscale would blend the scene into them.
    cells.rows = 27;
    painter::paint(picture, lines[frame] + "\n", cells);
    raw.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  }
}

void shell(const std::string& command) {
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// Scales the raw game frames to `width` x `height` with `filter`, encodes them with `codec`, decodes the
// video to rgb24 and reads that from a pipe. Returns the records; the summary goes to `summary`.
std::vector<nlohmann::json> throughRecorder(const std::string& directory, int32_t gameW, int32_t gameH, int32_t width,
                                            int32_t height, const std::string& filter, const std::string& codec,
                                            std::string* summary = nullptr) {
  const std::string video = directory + "/capture.mkv";
  shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(gameW) + "x" + std::to_string(gameH) +
        " -framerate 30 -i '" + directory + "/game.rgb' -vf scale=" + std::to_string(width) + ":" +
        std::to_string(height) + ":flags=" + filter + " -pix_fmt yuv420p " + codec + " '" + video + "'");
  shell(ffmpeg + "-i '" + video + "' -f rawvideo -pix_fmt rgb24 - | '" + TRUCKCAST_READ_PATH +
        "' --no-progress --raw " + std::to_string(width) + "x" + std::to_string(height) + " - > '" + directory +
        "/records.jsonl' 2> '" + directory + "/summary.txt'");
  std::vector<nlohmann::json> parsed;
  std::ifstream in(directory + "/records.jsonl");
  for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
  if (summary) {
    std::ifstream text(directory + "/summary.txt");
    summary->assign(std::istreambuf_iterator<char>(text), {});
  }
  return parsed;
}

struct Tally {
  int right = 0, wrong = 0, model = 0;
};

Tally compare(const std::vector<nlohmann::json>& records, const std::vector<std::string>& lines,
              const std::string& what) {
  Tally tally;
  EXPECT_EQ(records.size(), lines.size()) << what;
  for (size_t frame = 0; frame < records.size() && frame < lines.size(); ++frame) {
    const nlohmann::json& record = records[frame];
    const std::string status = record["status"];
    if (status != "marker" && status != "detection") continue;  // refused: a gap, not a wrong label
    if (record["line"] == lines[frame]) ++tally.right;
    else ++tally.wrong;
    EXPECT_EQ(record["line"], lines[frame]) << what << " frame " << frame << ": " << record;
    tally.model += record.value("method", "") == "model";
  }
  return tally;
}

using ModelRead = support::ScratchTest;

TEST_F(ModelRead, RescaledAndLossyRecordingsGiveNoWrongRecord) {
  const struct {
    const char* name;
    int32_t width, height;  // the recording's size; the game's is 640x360
    const char* filter;
    const char* codec;
    Placement placement;
    bool poles;
    int floorPercent;  // of the frames, read right
  } conditions[] = {
      {"game size, x264 veryfast crf 28", 640, 360, "bicubic", "-c:v libx264 -preset veryfast -crf 28",
       Placement::Centre, false, 85},
      {"2/3 bicubic crf 23", 426, 240, "bicubic", "-c:v libx264 -crf 23", Placement::Centre, false, 85},
      {"2/3 area crf 23, corner", 426, 240, "area", "-c:v libx264 -crf 23", Placement::Corner, false, 85},
      // At this small size a 3/4 downscale reads less than at 1920 wide (the benchmark's table).
      {"3/4 lanczos crf 23, poles", 480, 270, "lanczos", "-c:v libx264 -crf 23", Placement::Centre, true, 30},
      {"3/4 bilinear HEVC crf 23, corner", 480, 270, "bilinear", "-c:v libx265 -crf 23 -x265-params log-level=error",
       Placement::Corner, false, 30},
      {"4/3 bicubic crf 23, corner, poles", 854, 480, "bicubic", "-c:v libx264 -crf 23", Placement::Corner, true, 85},
      {"2 lanczos crf 23", 1280, 720, "lanczos", "-c:v libx264 -crf 23", Placement::Centre, false, 85},
      {"1/2 area crf 23", 320, 180, "area", "-c:v libx264 -crf 23", Placement::Centre, false, 0},
      {"game size, crf 45", 640, 360, "bicubic", "-c:v libx264 -crf 45", Placement::Centre, false, 0},
  };
  uint32_t seed = 1;
  for (const auto& condition : conditions) {
    SCOPED_TRACE(condition.name);
    std::filesystem::remove(directory + "/game.rgb");
    const std::vector<std::string> lines = texts(30, seed++);
    paintFrames(lines, gameWidth, gameHeight, condition.placement, condition.poles, directory + "/game.rgb");
    Tally tally = compare(throughRecorder(directory, gameWidth, gameHeight, condition.width, condition.height,
                                          condition.filter, condition.codec),
                          lines, condition.name);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_GE(tally.right * 100, condition.floorPercent * static_cast<int>(lines.size()));
    std::printf("%-36s %2d of %zu read right (%d by the model), %d wrong\n", condition.name, tally.right, lines.size(),
                tally.model, tally.wrong);
  }
}

// The game's resolution changes mid-recording while the recorder keeps its size: the model stops fitting,
// is calibrated again, and both parts read.
TEST_F(ModelRead, ScaleThatChangesMidRecordingIsCalibratedAgain) {
  const std::vector<std::string> first = texts(30, 7), second = texts(30, 8);
  paintFrames(first, 960, 540, Placement::Centre, false, directory + "/first.rgb");
  paintFrames(second, 480, 270, Placement::Centre, false, directory + "/second.rgb");
  // Each part scaled to 640x360 on its own, then the two decoded streams read as one recording.
  for (const char* part : {"first", "second"}) {
    int32_t w = std::string(part) == "first" ? 960 : 480, h = w * 9 / 16;
    shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(w) + "x" + std::to_string(h) +
          " -framerate 30 -i '" + directory + "/" + part + ".rgb' -vf scale=640:360:flags=bicubic -pix_fmt yuv420p " +
          "-c:v libx264 -crf 23 '" + directory + "/" + part + ".mkv'");
    shell(ffmpeg + "-i '" + directory + "/" + part + ".mkv' -f rawvideo -pix_fmt rgb24 - >> '" + directory +
          "/both.rgb'");
  }
  shell(std::string("'") + TRUCKCAST_READ_PATH + "' --no-progress --raw 640x360 '" + directory + "/both.rgb' > '" +
        directory + "/records.jsonl' 2> '" + directory + "/summary.txt'");
  std::vector<nlohmann::json> records;
  std::ifstream in(directory + "/records.jsonl");
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  std::vector<std::string> lines = first;
  lines.insert(lines.end(), second.begin(), second.end());
  ASSERT_EQ(records.size(), lines.size());
  Tally before = compare({records.begin(), records.begin() + 30}, first, "before the change");
  Tally after = compare({records.begin() + 30, records.end()}, second, "after the change");
  EXPECT_GE(before.right, 25);
  EXPECT_GE(after.right, 20);
  std::ifstream text(directory + "/summary.txt");
  std::string summary(std::istreambuf_iterator<char>(text), {});
  EXPECT_NE(summary.find("scaled 0.66"), std::string::npos) << summary;
  EXPECT_NE(summary.find("scaled 1.33"), std::string::npos) << summary;
}

// The exact read alone refuses a rescaled recording; the summary says what the model found.
TEST_F(ModelRead, ExactOnlyRefusesARescaledRecordingAndTheSummarySaysWhy) {
  const std::vector<std::string> lines = texts(20, 3);
  paintFrames(lines, gameWidth, gameHeight, Placement::Centre, false, directory + "/game.rgb");
  std::string summary;
  compare(throughRecorder(directory, gameWidth, gameHeight, 426, 240, "bicubic", "-c:v libx264 -crf 23", &summary),
          lines, "model");
  EXPECT_NE(summary.find("model calibrated on frames 0 to "), std::string::npos) << summary;
  EXPECT_NE(summary.find("scaled 0.666 from 640 wide, bicubic"), std::string::npos) << summary;
  shell(ffmpeg + "-i '" + directory + "/capture.mkv' -f rawvideo -pix_fmt rgb24 - | '" + TRUCKCAST_READ_PATH +
        "' --no-progress --exact-only --raw 426x240 - > '" + directory + "/exact.jsonl' 2>/dev/null");
  std::ifstream in(directory + "/exact.jsonl");
  int records = 0;
  for (std::string line; std::getline(in, line); ++records) {
    nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_NE(record["status"], "marker") << record;
    EXPECT_NE(record["status"], "detection") << record;
    EXPECT_FALSE(record.contains("method")) << record;
  }
  EXPECT_EQ(records, 20);
}

// A 2/3 area downscale done here, without ffmpeg: every three game columns become two capture columns.
painter::Picture downscale(const painter::Picture& game) {
  painter::Picture capture{game.width * 2 / 3, game.height * 2 / 3, {}};
  capture.rgb.resize(static_cast<size_t>(capture.width) * capture.height * 3);
  for (int32_t y = 0; y < capture.height; ++y)
    for (int32_t x = 0; x < capture.width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Rows: the same 3-to-2 footprint as the columns.
        auto column = [&](int32_t gameY) {
          const int32_t first = x / 2 * 3;
          auto at = [&](int32_t gameX) { return static_cast<double>(game.pixel(gameX, gameY)[c]); };
          return x % 2 == 0 ? (at(first) + 0.5 * at(first + 1)) / 1.5 : (0.5 * at(first + 1) + at(first + 2)) / 1.5;
        };
        const int32_t firstRow = y / 2 * 3;
        double value = y % 2 == 0 ? (column(firstRow) + 0.5 * column(firstRow + 1)) / 1.5
                                  : (0.5 * column(firstRow + 1) + column(firstRow + 2)) / 1.5;
        capture.pixel(x, y)[c] = static_cast<uint8_t>(std::lround(value));
      }
  return capture;
}

class Collect : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    records.push_back(reader::frameRecordJson(record));
  }
  void census(const reader::Census&) override {}
  void failure(const std::string& message) override { ADD_FAILURE() << message; }
  std::vector<std::string> records;
};

// PNG files are decoded and read ahead with the model on several threads; the records must be those of one
// thread, whatever the timing (run under ThreadSanitizer too).
TEST_F(ModelRead, ConcurrencyThreadsGiveTheSameRecords) {
  const std::vector<std::string> lines = texts(40, 11);
  std::filesystem::create_directories(directory + "/png");
  for (size_t frame = 0; frame < lines.size(); ++frame) {
    painter::Picture game = painter::scene(480, 270, painter::Scene::Noise, static_cast<uint32_t>(frame + 1));
    painter::Cells cells;
    cells.rows = 27;
    painter::paint(game, lines[frame] + "\n", cells);
    painter::writePng(downscale(game), directory + "/png/frame-" + std::to_string(frame) + ".png");
  }
  auto run = [&](int threads) {
    reader::PipelineOptions options;
    options.inputs = {directory + "/png"};
    options.threads = threads;
    Collect sink;
    reader::runPipeline(options, sink);
    return sink.records;
  };
  const std::vector<std::string> one = run(1);
  ASSERT_EQ(one.size(), lines.size());
  int modelled = 0;
  for (size_t frame = 0; frame < one.size(); ++frame) {
    nlohmann::json record = nlohmann::json::parse(one[frame]);
    if (record["status"] == "marker" || record["status"] == "detection") {
      EXPECT_EQ(record["line"], lines[frame]);
    }
    modelled += record.value("method", "") == "model" && record["status"] != "unreadable";
  }
  EXPECT_GE(modelled, 30);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(run(4), one);
}

}  // namespace
