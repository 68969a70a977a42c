// The input pipeline with a sink that ends the run by throwing (the Python module's iterator when it is
// closed): the exception comes out of runPipeline, the decoding threads stopped and the files closed. And
// frames fed from memory (FrameFeed) read as the same frames read from a file, and the order of the
// records when many threads decode a batch (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "painter.h"
#include "reader/output.h"
#include "reader/pipeline.h"
#include "support/scratch_directory.h"

namespace {

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("the consumer is gone") {}
};

// Takes frames until it has `limit`, then throws.
class StoppingSink : public reader::RecordSink {
 public:
  explicit StoppingSink(int64_t frames) : limit(frames) {}
  void frame(const reader::Record&, const reader::FrameImage&) override {
    if (++taken > limit) throw Stop();
  }
  void census(const reader::Census&) override {}
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}
  int64_t taken = 0;

 private:
  int64_t limit;
};

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

using Pipeline = support::ScratchTest;

TEST_F(Pipeline, ASinkThatThrowsEndsTheRun) {
  painter::Picture picture = painter::scene(320, 120, painter::Scene::Noise, 7);
  painter::paint(picture, "004242,037,005,270,12\n");
  for (int i = 0; i < 40; ++i) painter::writePng(picture, directory + "/frame-" + std::to_string(i) + ".png");
  const std::string raw = directory + "/frames.rgb";
  std::string frames;
  for (int i = 0; i < 40; ++i) frames.append(picture.rgb.begin(), picture.rgb.end());
  painter::writeFile(raw, frames);

  const struct {
    const char* what;
    std::vector<std::string> inputs;
    bool raw;
    int threads;
    int64_t limit;
  } cases[] = {
      {"PNG files on one thread", {directory}, false, 1, 5},
      {"PNG files on four threads", {directory}, false, 4, 5},
      {"PNG files on four threads, at the first frame", {directory}, false, 4, 0},
      {"PNG files on four threads, at the last frame", {directory}, false, 4, 39},
      {"a raw stream", {raw, raw}, true, 1, 5},
  };
  const size_t descriptors = openDescriptors();
  for (const auto& row : cases) {
    reader::PipelineOptions options;
    options.inputs = row.inputs;
    if (row.raw) options.raw = reader::RawGeometry{320, 120, reader::PixelFormat::Rgb24};
    options.threads = row.threads;
    StoppingSink sink(row.limit);
    EXPECT_THROW(reader::runPipeline(options, sink), Stop) << row.what;
    EXPECT_EQ(sink.taken, row.limit + 1) << row.what;
    EXPECT_EQ(openDescriptors(), descriptors) << row.what;
  }
}

// Every record and census as JSON Lines, in the order handed over.
class JsonSink : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    text += reader::frameRecordJson(record);
  }
  void census(const reader::Census& census) override { text += reader::censusJson(census); }
  void failure(const std::string& message) override { text += "failure: " + message + "\n"; }
  void warning(const std::string&) override {}
  std::string text;
};

TEST_F(Pipeline, FramesFedFromMemoryReadAsAFileOfThem) {
  // a census, a repeated frame, an unreadable one that cuts the next census, and one without signal
  const char* lines[] = {
      "000000,000,000,000,00\n", "004242,037,005,270,12\n", "004242,037,005,270,12\n",  "000077,1250,359,000,-3\n",
      "000000,000,000,000,00\n", "04242,037,005,270,12\n",  "000077,1250,359,000,-3\n", nullptr,
      "000000,000,000,000,00\n"};
  std::vector<painter::Picture> pictures;
  std::string frames;
  for (const char* line : lines) {
    pictures.push_back(painter::scene(320, 120, painter::Scene::Noise, static_cast<uint32_t>(pictures.size() + 3)));
    if (line) painter::paint(pictures.back(), line);
    frames.append(pictures.back().rgb.begin(), pictures.back().rgb.end());
  }
  const std::string raw = directory + "/frames.rgb";
  painter::writeFile(raw, frames);
  for (bool search : {false, true}) {
    const reader::ReadSettings settings{{}, search};
    reader::PipelineOptions options;
    options.inputs = {raw};
    options.raw = reader::RawGeometry{320, 120, reader::PixelFormat::Rgb24};
    options.settings = settings;
    JsonSink fromFile, fromMemory;
    reader::runPipeline(options, fromFile);
    reader::FrameFeed feed(settings, reader::ModelSettings{}, fromMemory);
    for (const painter::Picture& picture : pictures)
      feed.push(raw,
                reader::packedImage(picture.rgb.data(), picture.width, picture.height, reader::PixelFormat::Rgb24));
    const reader::RunResult result = feed.finish();
    EXPECT_EQ(fromMemory.text, fromFile.text) << "search " << search;
    EXPECT_EQ(result.summary.frames(), 9) << "search " << search;
    EXPECT_NE(fromFile.text.find("\"duplicate\":true"), std::string::npos);
    EXPECT_NE(fromFile.text.find("\"interrupted\":true"), std::string::npos);
  }
}

// Keeps each record's frame and line.
class CollectingSink : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    records.push_back(std::to_string(record.frame) + " " + record.source + " " + record.result.line);
  }
  void census(const reader::Census&) override {}
  void failure(const std::string& message) override { records.push_back("failure " + message); }
  void warning(const std::string&) override {}
  std::vector<std::string> records;
};

using PipelineConcurrency = support::ScratchTest;

// Every file a different line, some files broken: the records come in input order whatever the threads.
TEST_F(PipelineConcurrency, ThreadsHandTheRecordsInInputOrder) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    const std::string path = directory + "/frame-" + std::to_string(i) + ".png";
    if (i % 37 == 5) {
      painter::writeFile(path, "not a picture");  // read as a video, which it is not either
    } else {
      painter::Picture picture = painter::scene(200, 40, painter::Scene::Noise, static_cast<uint32_t>(i));
      char line[32];
      std::snprintf(line, sizeof line, "%06d,001,002,003,04\n", i + 1);
      painter::paint(picture, line);
      painter::writePng(picture, path);
    }
    inputs.push_back(path);
  }
  std::vector<std::string> expected;
  for (int threads : {1, 2, 8, 31}) {
    reader::PipelineOptions options;
    options.inputs = inputs;
    options.threads = threads;
    CollectingSink sink;
    reader::runPipeline(options, sink);
    ASSERT_EQ(sink.records.size(), 300u - 9u + 9u) << threads;
    if (expected.empty()) expected = sink.records;
    EXPECT_EQ(sink.records, expected) << threads << " threads";
  }
  EXPECT_EQ(expected[1], "1 " + inputs[1] + " 000002,001,002,003,04");
}

}  // namespace
