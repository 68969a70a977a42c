// Each frame is one task of the receiver's work queue.
#include "runner/frame_writer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "reader/export.h"

namespace runner {

FrameWriter::FrameWriter(unsigned threads) : writers(std::max(threads, 1u)) {}

// A run that failed still leaves the frames it queued on disk, for looking at what led up to the fault.
FrameWriter::~FrameWriter() {
  try {
    writers.finish();
  } catch (...) {
    // the failure is finish()'s to report, and the run that did not reach it has failed already
  }
}

void FrameWriter::write(const sim::Framebuffer& frame, std::string path) {
  writers.add([this, frame, path = std::move(path)] {
    const auto start = std::chrono::steady_clock::now();
    // The fastest level: a run writes hundreds of full-screen frames, and the files are not kept long.
    reader::writePng(reader::packedImage(frame.rgb.data(), frame.width, frame.height, reader::PixelFormat::Rgb24), path,
                     1);
    bytes += std::filesystem::file_size(path);
    ++frames;
    nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  });
}

void FrameWriter::finish() { writers.finish(); }

}  // namespace runner
