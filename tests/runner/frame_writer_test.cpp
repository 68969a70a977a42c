// The frame writer's threads (run under ThreadSanitizer with the other concurrency tests): every queued
// frame lands in its own file, and a failure reaches finish().
#include "runner/frame_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_directory.h"

namespace runner {
namespace {

sim::Framebuffer numberedFrame(int number) {
  sim::Framebuffer frame;
  frame.width = 16;
  frame.height = 4;
  frame.rgb.assign(16 * 4 * 3, static_cast<uint8_t>(number));
  return frame;
}

TEST(FrameWriterConcurrency, WritesEveryFrameToItsOwnFile) {
  const support::ScratchDirectory scratch("frame-writer");
  const std::filesystem::path& directory = scratch.path();
  {
    FrameWriter writer(3);
    for (int i = 0; i < 20; ++i) writer.write(numberedFrame(i), (directory / (std::to_string(i) + ".png")).string());
    writer.finish();
  }
  for (int i = 0; i < 20; ++i) {
    const sim::Framebuffer frame = sim::readPng((directory / (std::to_string(i) + ".png")).string());
    ASSERT_EQ(frame.rgb.size(), 16u * 4 * 3);
    EXPECT_EQ(frame.rgb[0], i);
  }
}

TEST(FrameWriterConcurrency, AFailedWriteIsThrownByFinish) {
  FrameWriter writer(2);
  writer.write(numberedFrame(1), "/nonexistent-directory/000000.png");
  try {
    writer.finish();
    FAIL() << "finish() returned";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent-directory/000000.png"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace runner
