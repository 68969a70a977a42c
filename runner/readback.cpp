// Each framebuffer goes through the receiver library exactly as a captured frame would, so that the
// report judges the whole channel: painting, rasterising and reading.
#include "runner/readback.h"

#include <utility>

#include "reader/reader.h"

namespace runner {

namespace {

// The feed's records and censuses as the report takes them. The exact read alone: the simulated host's
// frames are clean, and a frame it cannot read is one to report, not to read by a model.
class Collector : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override {
    const reader::FrameResult& result = record.result;
    const int number = static_cast<int>(record.frame);
    marker = result.status == reader::Status::Marker;
    if (result.status == reader::Status::Unreadable) {
      issues.push_back({number, "unreadable", std::string(reader::reasonName(result.reason)) + ": " + result.detail});
    } else if (result.status == reader::Status::Detection && !record.census) {
      issues.push_back({number, "detection outside any census", result.line});
    } else if (record.duplicate) {
      // The simulated host never repeats a frame; two equal lines in a row are two detections, and the
      // receiver's census leaves the second out.
      issues.push_back({number, "repeated detection line", result.line});
    }
  }

  void census(const reader::Census& census) override {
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

  // a framebuffer in memory has no input that fails, and the report says what the warnings would
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}

  bool marker = false;  // the last frame read as the marker
  std::vector<ReceivedCensus> censuses;
  std::vector<FrameIssue> issues;
};

}  // namespace

struct Readback::State {
  Collector collector;
  reader::FrameFeed feed{reader::ReadSettings{}, reader::ModelSettings{.exactOnly = true}, collector,
                         reader::CensusHandover::AsTheyClose};
};

Readback::Readback() : state(std::make_unique<State>()) {}
Readback::~Readback() = default;

bool Readback::addFrame(const sim::Framebuffer& frame) {
  state->collector.marker = false;
  state->feed.push("sim", reader::packedImage(frame.rgb.data(), frame.width, frame.height, reader::PixelFormat::Rgb24));
  return state->collector.marker;
}

std::vector<ReceivedCensus> Readback::takeCensuses() { return std::exchange(state->collector.censuses, {}); }

std::vector<ReceivedCensus> Readback::finish() {
  state->feed.finish();
  return takeCensuses();
}

const std::vector<FrameIssue>& Readback::issues() const { return state->collector.issues; }

}  // namespace runner
