// The dataset export driven record by record, as the pipeline drives it: frames whose records wait while a
// calibration gathers frames are kept through keep(), the rest handed over as they pass. However the frames
// came, the export must write the same images and labels, and tell a repeated marker from an empty census.
#include "reader/dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using reader::Status;

// A picture told by its number, every pixel that value; 0 is a frame that cannot be decoded whole.
class TestImage : public reader::FrameImage {
 public:
  explicit TestImage(int number) : value(number) {}
  reader::RgbImage image() const override {
    if (value == 0) throw reader::InputError("f.mkv: frame cannot be decoded whole");
    reader::RgbImage picture{16, 48, std::vector<uint8_t>(16 * 48 * 3, static_cast<uint8_t>(value * 20))};
    // rows of their own, so that filling or cropping the band shows how many rows it has
    for (size_t row = 0; row < 8; ++row) picture.pixels[row * 16 * 3] = static_cast<uint8_t>(row);
    return picture;
  }
  std::unique_ptr<reader::FrameImage> clone() const override { return std::make_unique<TestImage>(value); }

 private:
  int value;
};

// The exact read's result for a frame; a frame the model read gives is unreadable to it, and the model
// read may place the band in the corner.
reader::FrameResult result(char kind, bool byModel, bool corner) {
  reader::FrameResult read;
  read.reason = reader::Reason::None;
  if (kind == 'M') {
    read.status = Status::Marker;
    read.line = "000000,000,000,000,00";
  } else {
    read.status = Status::Detection;
    const int32_t id = kind - 'a' + 1;
    read.line = "00000" + std::to_string(id) + ",010,000,000,01";
    read.fields = {id, 10, 0, 0, 1};
  }
  if (byModel) {
    read.method = reader::Method::Model;
    read.margin = 50;
    if (corner) read.placement = reader::Placement::Corner;
  }
  return read;
}

std::map<std::string, std::string> filesIn(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      files[fs::relative(entry.path(), directory).string()] = bytes.str();
    }
  return files;
}

struct Outcome {
  int64_t exported = 0, repeated = 0, unreadable = 0;
  std::map<std::string, std::string> files;
};

// Runs frames written as tokens: the kind ('M' a marker, 'a' to 'c' a truck's line), the picture's number,
// then 'w' for a frame whose record waits, 'm' for one the exact read left to the model read (and so
// not known for a marker while it waits), 'c' for such a frame that the model read placed in the corner,
// and '=' for a frame the pipeline saw repeat the one before. A
// waiting frame goes out with the next frame that does not wait, or at the end. `keepNothing`: every frame
// handed over as it passes, never through keep(). `finish`: false abandons the export after the last frame.
Outcome run(const std::string& frames, const fs::path& directory, bool keepNothing, bool finish = true,
            reader::BandMode band = reader::BandMode::Fill) {
  reader::DatasetOptions options;
  options.band = band;
  options.directory = directory.string();
  options.imageFormat = reader::ImageFormat::Png;
  options.keepSuspect = true;  // the censuses' own judgement is not what is tested here
  reader::prepareDatasetDirectory(options);
  reader::PipelineOptions pipeline;
  pipeline.threads = 2;
  pipeline.wholeFrames = pipeline.wholeMarkers = true;
  struct : reader::Messages {
    void failure(const std::string&) override {}
    void warning(const std::string&) override {}
  } messages;
  std::optional<reader::DatasetExport> made(std::in_place, options, pipeline, messages);
  reader::DatasetExport& exporter = *made;
  reader::Sequence sequence(true);
  reader::Summary summary;
  auto emit = [&](const reader::FrameResult& read, bool samePicture, const reader::FrameImage& image) {
    reader::Record record = sequence.add("f.mkv", read, samePicture);
    summary.add(record);
    exporter.frame(record, image);
    for (const reader::Census& census : sequence.takeCensuses()) {
      summary.addCensus(census);
      exporter.census(census);
    }
  };
  struct Waiting {
    reader::FrameResult read;
    bool samePicture;
    std::unique_ptr<reader::FrameImage> image;
  };
  std::vector<Waiting> waiting;
  auto release = [&] {
    for (const Waiting& held : waiting) emit(held.read, held.samePicture, *held.image);
    waiting.clear();
  };
  std::istringstream tokens(frames);
  for (std::string token; tokens >> token;) {
    const bool waits = token.find('w') != std::string::npos && !keepNothing;
    const bool byModel = token.find('m') != std::string::npos;
    const reader::FrameResult read = result(token[0], byModel, token.find('c') != std::string::npos);
    const TestImage image(token[1] - '0');
    if (!waits) {
      release();
      emit(read, token.find('=') != std::string::npos, image);
      continue;
    }
    const int64_t number = sequence.frames() + static_cast<int64_t>(waiting.size());
    reader::FrameResult exact = read;
    if (byModel) exact = reader::FrameResult{};  // no cells, to the exact read
    std::unique_ptr<reader::FrameImage> kept;
    // as the pipeline asks: of a frame that may be a marker
    if (exact.status == Status::Marker || byModel) kept = exporter.keep(number, exact, image);
    if (!kept) kept = std::make_unique<TestImage>(0);
    waiting.push_back({read, token.find('=') != std::string::npos, std::move(kept)});
  }
  release();
  Outcome outcome;
  if (!finish) {
    made.reset();
    outcome.files = filesIn(directory);
    return outcome;
  }
  sequence.finish();
  for (const reader::Census& census : sequence.takeCensuses()) {
    summary.addCensus(census);
    exporter.census(census);
  }
  exporter.finish(summary);
  outcome.exported = exporter.exported();
  auto count = [&](reader::SkipReason reason) {
    auto found = exporter.skipped().find(reason);
    return found == exporter.skipped().end() ? 0 : found->second;
  };
  outcome.repeated = count(reader::SkipReason::RepeatedMarker);
  outcome.unreadable = count(reader::SkipReason::UnreadableFrame);
  outcome.files = filesIn(directory);
  return outcome;
}

using DatasetExport = support::ScratchTest;

TEST_F(DatasetExport, FramesKeptWhileTheyWaitExportAsFramesThatPass) {
  // The last census of each run is cut off by the end and not exported.
  const struct {
    const char* frames;
    int64_t exported, repeated, unreadable;
  } cases[] = {
      {"M1 a2 M3 b4 M5", 2, 0, 0},
      {"M1w a2w M3w b4w M5", 2, 0, 0},
      // two markers in a row, the same picture: a repeat, not a census that found no truck
      {"M1 M1 a2 M3", 1, 1, 0},
      {"M1w M1w a2w M3", 1, 1, 0},
      {"M1w M1 a2 M3", 1, 1, 0},
      {"M1 M1w a2w M3", 1, 1, 0},
      {"M1wm M1w a2 M3", 1, 1, 0},
      {"M1w M1wm a2 M3", 1, 1, 0},
      {"M1wm M1wm a2wm M3", 1, 1, 0},
      // a census that found no truck, its picture not the next one's
      {"M1w M2w a3w M4", 2, 0, 0},
      {"M1w a2w M1w b3 M4", 2, 0, 0},
      // the pipeline saw the marker repeat: the census goes on
      {"M1w M1=w a2w M3", 1, 0, 0},
      {"M1 M1= a2 M3", 1, 0, 0},
      // a picture between the two that is no marker, waiting without a picture
      {"M1w a1w M1w b2w M3", 2, 0, 0},
      // the model read makes a marker of a frame that waited, or leaves it a truck's line, placing the
      // band as its calibration found
      {"M1w a2wm M3wm b4 M5", 2, 0, 0},
      {"M1wmc a2wmc M3wmc b4 M5wm a2 M6", 3, 0, 0},
      {"M1wmc M1wmc a2wm M3", 1, 1, 0},
      // a marker that cannot be decoded whole, waiting or not
      {"M0w a2w M3 b4 M5", 1, 0, 1},
      {"M0 M0 a2 M3", 0, 0, 2},
      {"M0w M0w a2w M3w b4 M5", 1, 0, 2},
  };
  int index = 0;
  for (reader::BandMode band : {reader::BandMode::Fill, reader::BandMode::Crop, reader::BandMode::Keep})
    for (const auto& c : cases) {
      const fs::path kept = fs::path(directory) / ("kept" + std::to_string(index));
      const fs::path passed = fs::path(directory) / ("passed" + std::to_string(index++));
      const Outcome waiting = run(c.frames, kept, false, true, band);
      const Outcome passing = run(c.frames, passed, true, true, band);
      EXPECT_EQ(waiting.exported, c.exported) << c.frames;
      EXPECT_EQ(waiting.repeated, c.repeated) << c.frames;
      EXPECT_EQ(waiting.unreadable, c.unreadable) << c.frames;
      EXPECT_EQ(passing.exported, c.exported) << c.frames;
      EXPECT_EQ(passing.repeated, c.repeated) << c.frames;
      std::vector<std::string> names;
      for (const auto& [name, bytes] : waiting.files) {
        names.push_back(name);
        EXPECT_TRUE(passing.files.count(name) && passing.files.at(name) == bytes) << c.frames << ": " << name;
      }
      EXPECT_EQ(names.size(), passing.files.size()) << c.frames;
      EXPECT_EQ(names.size(), 2 + c.exported) << c.frames;  // labels, summary and the images
    }
}

// An export that does not finish (an exception ended the run, a Ctrl-C in Python) leaves nothing behind:
// neither the images it wrote, waiting or not, nor the labels' temporary file, nor its summary.json.
TEST_F(DatasetExport, AnExportAbandonedLeavesNothing) {
  for (const char* frames : {"M1 a2 M3 b4 M5 a6 M7 b8 M9", "M1w a2w M3w b4w M5 a6 M7w b8w M9", "M1"}) {
    const fs::path out = fs::path(directory) / "out";
    const Outcome abandoned = run(frames, out, false, false);
    std::string left;
    for (const auto& [name, bytes] : abandoned.files) left += " " + name;
    EXPECT_EQ(left, "") << frames;
    EXPECT_TRUE(fs::is_directory(out)) << "the directory stays, as it was made for the export";
    EXPECT_FALSE(fs::exists(out / "images")) << frames;
  }
}

}  // namespace
