// Writes the frames of a run as PNG files on a few threads of its own: compressing a full-screen frame
// takes far longer than simulating it, so the run goes on while earlier frames are written.
#pragma once

#include <string>

#include "reader/work_queue.h"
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

 private:
  reader::WorkQueue writers;
};

}  // namespace runner
