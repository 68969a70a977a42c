// Writes the frames of a run as PNG files on a few threads of its own: compressing a full-screen frame
// takes far longer than simulating it, so the run goes on while earlier frames are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "reader/export.h"
#include "sim/sim.h"

namespace runner {

class FrameWriter {
 public:
  explicit FrameWriter(unsigned threads);
  ~FrameWriter();  // finishes what is queued; a failure is only reported by finish()
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues a copy of `frame` for `path`; waits while the queue is full, so memory stays bounded.
  void write(const sim::Framebuffer& frame, std::string path);
  // Waits until every queued frame is written; throws the first failure.
  void finish();

  // What was written, once finish() returned: frames, bytes, and the time spent encoding and writing
  // them, summed over the threads.
  int framesWritten() const { return frames; }
  uint64_t bytesWritten() const { return bytes; }
  double secondsWriting() const { return static_cast<double>(nanoseconds) / 1e9; }

 private:
  std::atomic<int> frames = 0;
  std::atomic<uint64_t> bytes = 0;
  std::atomic<int64_t> nanoseconds = 0;
  reader::WorkQueue writers;  // last: its threads end before the tallies they add to
};

}  // namespace runner
