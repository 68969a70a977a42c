// Each framebuffer goes through the receiver library exactly as a captured frame would, so that the
// report judges the whole channel: painting, rasterising and reading.
#include "runner/readback.h"

#include <utility>

#include "reader/cells.h"
#include "reader/sequence.h"

namespace runner {

struct Readback::State {
  reader::Sequence sequence;
  std::vector<ReceivedCensus> censuses;
  std::vector<FrameIssue> issues;

  void collect() {
    for (const reader::Census& census : sequence.takeCensuses()) {
      ReceivedCensus received;
      received.census = static_cast<int>(census.census);
      received.censusFrame = static_cast<int>(census.censusFrame);
      for (const auto& detection : census.detections) {
        const reader::Fields& f = detection.fields;
        received.detections.push_back(
            {static_cast<int>(detection.frame), f.id, f.distance, f.angleToPlayer, f.heading, f.speed});
      }
      censuses.push_back(std::move(received));
    }
  }
};

Readback::Readback() : state(std::make_unique<State>()) {}
Readback::~Readback() = default;

void Readback::addFrame(const sim::Framebuffer& frame) {
  const reader::FrameResult result = reader::readImage(
      frame.rgb.data(), frame.width, frame.height, static_cast<size_t>(frame.width) * 3, reader::PixelFormat::Rgb24);
  const reader::Record record = state->sequence.add("sim", result);
  const int number = static_cast<int>(record.frame);
  if (result.status == reader::Status::Unreadable) {
    state->issues.push_back(
        {number, "unreadable", std::string(reader::reasonName(result.reason)) + ": " + result.detail});
  } else if (result.status == reader::Status::Detection && !record.census) {
    state->issues.push_back({number, "detection outside any census", result.line});
  } else if (record.duplicate) {
    // The simulated host never repeats a frame; two equal lines in a row are two detections, and the
    // receiver's census leaves the second out.
    state->issues.push_back({number, "repeated detection line", result.line});
  }
  state->collect();
}

std::vector<ReceivedCensus> Readback::takeCensuses() { return std::exchange(state->censuses, {}); }

std::vector<ReceivedCensus> Readback::finish() {
  state->sequence.finish();
  state->collect();
  return takeCensuses();
}

const std::vector<FrameIssue>& Readback::issues() const { return state->issues; }

}  // namespace runner
