// The frames of a run read back through the receiver library, as a recording of the screen would be:
// frame by frame, then grouped into censuses, which are handed on as soon as each closes.
#pragma once

#include <memory>
#include <vector>

#include "sim/sim.h"
#include "runner/comparison.h"
#include "runner/run_report.h"

namespace runner {

class Readback {
 public:
  Readback();
  ~Readback();
  Readback(const Readback&) = delete;
  Readback& operator=(const Readback&) = delete;

  // The next frame of the run; frames come in order from 0. Returns whether its line read as the
  // marker: the frame in which the module took a census.
  bool addFrame(const sim::Framebuffer& frame);

  // The censuses read in full since the last call, in order.
  std::vector<ReceivedCensus> takeCensuses();
  // The end of the run: the censuses still open, in order.
  std::vector<ReceivedCensus> finish();
  // Frames that carried cells but no valid line, and detections outside any census.
  const std::vector<FrameIssue>& issues() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace runner
