// The input pipeline with a sink that ends the run by throwing (the Python module's iterator when it is
// closed): the exception comes out of runPipeline, the decoding threads stopped and the files closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "painter.h"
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

}  // namespace
