// The model read on real encodes: frames painted over a textured scene, rescaled with ffmpeg's scaler and
// compressed with H.264 or HEVC in yuv420p, read back through truckcast-read from a pipe. Every condition
// must give no wrong record; most must read most frames (a looser floor than the benchmark's targets).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "reader/painter.h"
#include "reader/decode/line.h"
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

// Runs the command; its exit status must be one of `statuses`.
void shell(const std::string& command, std::initializer_list<int> statuses = {0}) {
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && std::count(statuses.begin(), statuses.end(), WEXITSTATUS(status)) == 1) << command;
}

const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// x264 on several threads gives other bytes on every run (its rate control and lookahead follow the
// threads' timing) and on every machine (the count follows the cores): one thread gives the same bytes
// everywhere, so a floor measured here holds on a 2-core CI machine and run after run.
std::string encoderThreads(const std::string& codec) {
  return codec.find("libx264") != std::string::npos ? " -threads 1" : "";
}

// Scales the raw game frames to `width` x `height` with `filter`, encodes them with `codec`, decodes the
// video to rgb24 (through the filter `decode`, if any) and reads that from a pipe. Returns the records; the
// summary goes to `summary`.
std::vector<nlohmann::json> throughRecorder(const std::string& directory, int32_t gameW, int32_t gameH, int32_t width,
                                            int32_t height, const std::string& filter, const std::string& codec,
                                            std::string* summary = nullptr, const std::string& decode = "") {
  const std::string video = directory + "/capture.mkv";
  shell(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(gameW) + "x" + std::to_string(gameH) +
        " -framerate 30 -i '" + directory + "/game.rgb' -vf scale=" + std::to_string(width) + ":" +
        std::to_string(height) + ":flags=" + filter + " -pix_fmt yuv420p " + codec + encoderThreads(codec) + " '" +
        video + "'");
  shell(ffmpeg + "-i '" + video + "'" + (decode.empty() ? "" : " -vf " + decode) + " -f rawvideo -pix_fmt rgb24 - | '" +
            TRUCKCAST_READ_PATH + "' --no-progress --raw " + std::to_string(width) + "x" + std::to_string(height) +
            " - > '" + directory + "/records.jsonl' 2> '" + directory + "/summary.txt'",
        {0, 1});  // 1: no frame carried the channel, where nothing can be read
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
    int floorPercent;         // of the frames, read right
    const char* decode = "";  // the player's decoder
  } conditions[] = {
      {"game size, x264 veryfast crf 28", 640, 360, "bicubic", "-c:v libx264 -preset veryfast -crf 28",
       Placement::Centre, false, 85},
      {"2/3 bicubic crf 23", 426, 240, "bicubic", "-c:v libx264 -crf 23", Placement::Centre, false, 85},
      {"2/3 area crf 23, corner", 426, 240, "area", "-c:v libx264 -crf 23", Placement::Corner, false, 85},
      // At this small size a 3/4 downscale reads less than at 1920 wide (the benchmark's table).
      {"3/4 lanczos crf 23, poles", 480, 270, "lanczos", "-c:v libx264 -crf 23", Placement::Centre, true, 30},
      {"3/4 bilinear HEVC crf 23, corner", 480, 270, "bilinear", "-c:v libx265 -crf 23 -x265-params log-level=error",
       Placement::Corner, false, 30},
      {"3/4 fast bilinear crf 23", 480, 270, "fast_bilinear", "-c:v libx264 -crf 23", Placement::Centre, false, 30},
      {"4/3 bicubic crf 23, corner, poles", 854, 480, "bicubic", "-c:v libx264 -crf 23", Placement::Corner, true, 85},
      {"2 lanczos crf 23", 1280, 720, "lanczos", "-c:v libx264 -crf 23", Placement::Centre, false, 85},
      {"1/2 area crf 23", 320, 180, "area", "-c:v libx264 -crf 23", Placement::Centre, false, 0},
      // Decoded as full range: the cells at luma 16 and 235, the scaler's overshoot kept beyond them. A
      // model clipped at the cells' levels read 16 and 5 of 30.
      {"3/4 bicubic 2 Mbit/s, range mislabelled", 480, 270, "bicubic", "-c:v libx264 -b:v 2M -maxrate 2M -bufsize 2M",
       Placement::Centre, false, 60, "scale=in_range=full"},
      {"3/4 lanczos 2 Mbit/s, range mislabelled", 480, 270, "lanczos", "-c:v libx264 -b:v 2M -maxrate 2M -bufsize 2M",
       Placement::Centre, false, 45, "scale=in_range=full"},
      {"game size, crf 45", 640, 360, "bicubic", "-c:v libx264 -crf 45", Placement::Centre, false, 0},
  };
  uint32_t seed = 1;
  for (const auto& condition : conditions) {
    SCOPED_TRACE(condition.name);
    std::filesystem::remove(directory + "/game.rgb");
    const std::vector<std::string> lines = texts(30, seed++);
    paintFrames(lines, gameWidth, gameHeight, condition.placement, condition.poles, directory + "/game.rgb");
    Tally tally = compare(throughRecorder(directory, gameWidth, gameHeight, condition.width, condition.height,
                                          condition.filter, condition.codec, nullptr, condition.decode),
                          lines, condition.name);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_GE(tally.right * 100, condition.floorPercent * static_cast<int>(lines.size()));
    std::printf("%-40s %2d of %zu read right (%d by the model), %d wrong\n", condition.name, tally.right, lines.size(),
                tally.model, tally.wrong);
  }
}

// Every third frame covered by the system's cursor or a box, over the cells or beside them, recorded
// lossless and lossy: each covered frame is refused or read right, and the uncovered ones still read. At
// 540 lines the band is 12 rows, shorter than the cursor: its tip at row 0 covers the whole band in the
// outline's column, and only the diagonal columns show the cells around it.
TEST_F(ModelRead, OverlaysAreRefusedOrReadRightNeverWrong) {
  constexpr int32_t w = 960, h = 540;
  using Cover = std::function<void(painter::Picture&)>;
  const auto cursorAt = [](int32_t x, int32_t y) -> Cover {
    return [=](painter::Picture& p) { painter::cursor(p, x, y); };
  };
  const auto boxAt = [](int32_t x, int32_t y, int32_t bw, int32_t bh, uint8_t value, uint8_t alpha = 255) -> Cover {
    return [=](painter::Picture& p) { painter::box(p, x, y, bw, bh, value, alpha); };
  };
  const std::string ffv1 = "-c:v ffv1 -pix_fmt bgr0";
  // Pure noise, new in every frame, is the most a scene can cost an encoder: at 5 Mbit/s one thread spends
  // the buffer on the first two frames and leaves the next a few kB each, so that the band shows blocks
  // of the frame before (cells up to 174 of 230 luma off); 10 Mbit/s keeps the cells, as 20 Mbit/s keeps a
  // game's at 1920x1080.
  const std::string cbr = "-c:v libx264 -b:v 10M -minrate 10M -maxrate 10M -bufsize 5M -x264-params nal-hrd=cbr";
  const struct {
    const char* what;
    Cover cover;
    bool everyFrame;  // else every third
    std::string codec;
  } overlays[] = {
      {"the cursor's tip at 77,2, FFV1", cursorAt(77, 2), false, ffv1},
      {"the cursor's tip at 77,2 on every frame, FFV1", cursorAt(77, 2), true, ffv1},
      {"the cursor's tip at 77,2, CBR", cursorAt(77, 2), false, cbr},
      {"the cursor at 101,1, CBR", cursorAt(101, 1), false, cbr},
      {"the cursor over the newline, CBR", cursorAt(170, 0), false, cbr},
      {"the cursor beside the line, CBR", cursorAt(190, 0), false, cbr},
      {"a dark box from column 152, CBR", boxAt(152, 0, 120, 60, 0), false, cbr},
      {"a bright box over the start, CBR", boxAt(0, 0, 40, 60, 255), false, cbr},
      {"a dark box over rows 2 to 7 of the middle, FFV1", boxAt(80, 2, 40, 6, 0), false, ffv1},
      {"a half-transparent white box, CBR", boxAt(60, 0, 80, 60, 255, 128), false, cbr},
  };
  const std::vector<std::string> lines = texts(18, 21);
  for (const auto& overlay : overlays) {
    std::filesystem::remove(directory + "/game.rgb");
    {
      std::ofstream raw(directory + "/game.rgb", std::ios::binary);
      for (size_t frame = 0; frame < lines.size(); ++frame) {
        painter::Picture picture = painter::scene(w, h, painter::Scene::Noise, static_cast<uint32_t>(frame + 1));
        painter::paint(picture, lines[frame] + "\n");
        if (overlay.everyFrame || frame % 3 == 1) overlay.cover(picture);
        raw.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
      }
    }
    {
      const std::string what = overlay.what;
      SCOPED_TRACE(what);
      std::string summary;
      const std::vector<nlohmann::json> records =
          throughRecorder(directory, w, h, w, h, "bicubic", overlay.codec, &summary);
      Tally tally = compare(records, lines, what);
      EXPECT_EQ(tally.wrong, 0);
      int uncoveredRight = 0, uncovered = 0;
      for (size_t frame = 0; frame < records.size() && !overlay.everyFrame; ++frame) {
        if (frame % 3 == 1) continue;
        ++uncovered;
        uncoveredRight += records[frame].value("line", "") == lines[frame];
      }
      // The exact read takes most of them; the model reads the others where enough frames are left to
      // calibrate on.
      EXPECT_GE(uncoveredRight * 4, uncovered * 3) << uncoveredRight << " of " << uncovered << "\n" << summary;
      std::printf("%-48s %2d of %2d uncovered read right, %d wrong\n", overlay.what, uncoveredRight, uncovered,
                  tally.wrong);
    }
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
          "-c:v libx264 -crf 23" + encoderThreads("libx264") + " '" + directory + "/" + part + ".mkv'");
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
            "' --no-progress --exact-only --raw 426x240 - > '" + directory + "/exact.jsonl' 2>/dev/null",
        {1});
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
  void warning(const std::string&) override {}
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
