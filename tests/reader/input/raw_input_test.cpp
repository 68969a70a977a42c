// Raw frames from a file and from a pipe: the rows at the screen's top arrive, the rest is skipped, and a
// stream that ends inside a frame is reported with the frame.
#include "reader/input/raw_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

using reader::PixelFormat;

// Frames of `lines` as raw bytes in the given layout, the screen at `origin`.
std::string rawFrames(const std::vector<std::string>& lines, int32_t width, int32_t height, PixelFormat format,
                      reader::Origin origin = {}) {
  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    painter::Picture picture = painter::scene(width, height, painter::Scene::Noise, static_cast<uint32_t>(i + 1));
    painter::Cells cells;
    cells.left = origin.x;
    cells.top = origin.y;
    cells.rows = 3;  // the rows sampled, also where a screen of a few rows has cells too thin to paint
    painter::paint(picture, lines[i], cells);
    for (size_t pixel = 0; pixel < static_cast<size_t>(width) * height; ++pixel) {
      const uint8_t* rgb = &picture.rgb[pixel * 3];
      switch (format) {
        case PixelFormat::Rgb24: bytes.append({char(rgb[0]), char(rgb[1]), char(rgb[2])}); break;
        case PixelFormat::Bgr24: bytes.append({char(rgb[2]), char(rgb[1]), char(rgb[0])}); break;
        case PixelFormat::Rgba: bytes.append({char(rgb[0]), char(rgb[1]), char(rgb[2]), char(255)}); break;
        case PixelFormat::Bgra: bytes.append({char(rgb[2]), char(rgb[1]), char(rgb[0]), char(255)}); break;
        case PixelFormat::Grey8: bytes += char(rgb[0]); break;
      }
    }
  }
  return bytes;
}

// Reads every frame of the descriptor; the lines read, or the error message as the last entry.
std::vector<std::string> readAll(int descriptor, int32_t width, int32_t height, PixelFormat format,
                                 reader::Origin origin = {}) {
  std::vector<std::string> lines;
  reader::RawStream stream(descriptor, "capture.raw", width, height, format, reader::rowsNeeded(height, origin));
  reader::TopRows top;
  try {
    while (stream.next(top)) lines.push_back(reader::readCells(top.view(), origin).line);
  } catch (const reader::InputError& error) {
    lines.push_back(error.what());
  }
  return lines;
}

// A pipe that a thread fills from `file` and then closes, with `file`; the pipe's read end is returned.
int feedThroughPipe(int file, std::thread& feeder) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  feeder = std::thread([file, writeEnd = pipeEnds[1]] {
    char buffer[65536];
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;)
      if (write(writeEnd, buffer, static_cast<size_t>(got)) != got) break;
    close(file);
    close(writeEnd);
  });
  return pipeEnds[0];
}

const std::vector<std::string> lines = {"000000,000,000,000,00\n", "004242,037,005,270,12\n",
                                        "000077,012,180,090,03\n"};
const std::vector<std::string> expected = {"000000,000,000,000,00", "004242,037,005,270,12", "000077,012,180,090,03"};

TEST(RawInput, ReadsFramesFromFilesAndPipesInEveryLayout) {
  const support::ScratchDirectory scratch("raw");
  const std::string directory = scratch.string();
  for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Bgr24, PixelFormat::Rgba, PixelFormat::Bgra}) {
    std::string bytes = rawFrames(lines, 320, 120, format);
    std::string path = directory + "/capture.raw";
    painter::writeFile(path, bytes);
    int file = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(readAll(file, 320, 120, format), expected);
    close(file);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::thread writer([&] {
      for (size_t done = 0; done < bytes.size();) {
        ssize_t written = write(pipeEnds[1], bytes.data() + done, std::min<size_t>(bytes.size() - done, 10007));
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
      close(pipeEnds[1]);
    });
    EXPECT_EQ(readAll(pipeEnds[0], 320, 120, format), expected);
    writer.join();
    close(pipeEnds[0]);
  }
}

TEST(RawInput, AStreamEndingInsideAFrameIsAnError) {
  const support::ScratchDirectory scratch("raw-cut");
  const std::string directory = scratch.string();
  std::string bytes = rawFrames(lines, 320, 120, PixelFormat::Rgb24);
  const size_t frameBytes = 320 * 120 * 3;
  // Cut in the top rows of the third frame, and in its skipped part.
  for (size_t cut : {2 * frameBytes + 100, 3 * frameBytes - 1}) {
    std::string path = directory + "/cut.raw";
    painter::writeFile(path, bytes.substr(0, cut));
    for (bool throughPipe : {false, true}) {
      int descriptor = open(path.c_str(), O_RDONLY);
      std::thread feeder;
      if (throughPipe) descriptor = feedThroughPipe(descriptor, feeder);
      std::vector<std::string> read = readAll(descriptor, 320, 120, PixelFormat::Rgb24);
      if (feeder.joinable()) feeder.join();
      close(descriptor);
      ASSERT_EQ(read.size(), 3u);
      EXPECT_EQ(read[1], expected[1]);
      EXPECT_NE(read[2].find("capture.raw: the stream ends inside frame 2"), std::string::npos) << read[2];
      EXPECT_NE(read[2].find(std::to_string(cut - 2 * frameBytes) + " of its"), std::string::npos) << read[2];
    }
  }
}

// Only the rows from the screen's top are kept; the rows above it are skipped like those below, so each
// frame still starts where the last one ended, and a cut above the screen counts the bytes skipped.
TEST(RawInput, ReadsAScreenLowInTheFrame) {
  const support::ScratchDirectory scratch("raw-low");
  const std::string directory = scratch.string();
  const size_t frameBytes = 320 * 120 * 3;
  const struct {
    reader::Origin origin;
    size_t cut;  // the bytes kept of the stream, 0 for all of it
  } cases[] = {
      {{5, 30}, 0}, {{0, 117}, 0}, {{0, 119}, 0}, {{5, 30}, 2 * frameBytes + 1000}, {{5, 30}, 2 * frameBytes + 28800},
  };
  for (const auto& c : cases) {
    const std::string stream = rawFrames(lines, 320, 120, PixelFormat::Rgb24, c.origin);
    const std::string path = directory + "/low.raw";
    painter::writeFile(path, c.cut ? stream.substr(0, c.cut) : stream);
    for (bool throughPipe : {false, true}) {
      int descriptor = open(path.c_str(), O_RDONLY);
      std::thread feeder;
      if (throughPipe) descriptor = feedThroughPipe(descriptor, feeder);
      std::vector<std::string> read = readAll(descriptor, 320, 120, PixelFormat::Rgb24, c.origin);
      if (feeder.joinable()) feeder.join();
      close(descriptor);
      const std::string where =
          std::to_string(c.origin.y) + (throughPipe ? " pipe" : " file") + " cut " + std::to_string(c.cut);
      if (c.cut == 0) {
        EXPECT_EQ(read, expected) << where;
        continue;
      }
      ASSERT_EQ(read.size(), 3u) << where;
      EXPECT_EQ(read[1], expected[1]) << where;
      EXPECT_NE(read[2].find("the stream ends inside frame 2 (" + std::to_string(c.cut - 2 * frameBytes) + " of its"),
                std::string::npos)
          << where << ": " << read[2];
    }
  }
}

}  // namespace
