// The model read as a recording goes by: frames arrive in input order with the exact read's result; where
// that refused, a model calibrated on the recording's own frames reads them, and is calibrated again when
// it stops fitting. Frames wait, in order, while a calibration gathers them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reader/calibration.h"
#include "reader/model_read.h"

namespace reader {

// The least margin a model read needs, in the model's cost units: no wrong text measured came near it
// outside a 1/2 downscale. Users may ask for more, never for less.
constexpr double defaultMinimumMargin = 20;

struct ModelSettings {
  bool exactOnly = false;                       // --exact-only: the exact read alone
  double minimumMargin = defaultMinimumMargin;  // --min-margin
};

// A calibrated model, shared with the threads that read frames ahead of the recording's order.
struct ModelSnapshot {
  int64_t version = 0;  // counts the calibrations of the recording
  Calibration calibration;
  ModelReader reader;
};

// A model read made ahead, on a decoding thread, with the snapshot of `version`.
struct ReadAhead {
  int64_t version = 0;
  ModelReader::Read read;
};

// Turns a model read into the frame's result: a record when the text is clear, else the exact read's
// result kept (no cells) or a refusal that says why (low-margin, poor-fit).
FrameResult modelResult(const FrameResult& exact, const ModelReader::Read& read, const ModelSnapshot& model,
                        double minimumMargin);

// Whether the exact read's result leaves the frame to the model.
bool wantsModel(const FrameResult& exact);

class RecordingReader {
 public:
  explicit RecordingReader(const ModelSettings& settings);

  struct Frame {
    FrameResult exact;
    Profile profile;    // the band, when wantsModel(exact)
    int32_t width = 0;  // of the image
    std::optional<ReadAhead> ahead;
  };
  // The next frame in input order. Returns the results that are final, oldest first: none while a
  // calibration gathers frames, several when it is done.
  std::vector<FrameResult> push(Frame frame);
  // The end of the recording: the results of every frame still waiting.
  std::vector<FrameResult> finish();

  // The model in use, or null; any thread may read with it.
  std::shared_ptr<const ModelSnapshot> snapshot() const;

  // For the run's summary: what each calibration found, or why there was none.
  std::vector<std::string> summaryLines() const;

 private:
  struct Waiting {
    Frame frame;
    std::optional<FrameResult> result;  // as it stands: final unless a calibration reads it again
    bool material = false;              // calibrated on: may show cells, or refused by a stale model
    bool reread = false;                // read again once a calibration is done
  };

  void calibrateWaiting(std::vector<FrameResult>& ready);
  void releaseWaiting(std::vector<FrameResult>& ready);
  // A frame whose exact result is final: ready at once, or after the frames that wait before it.
  void hold(Frame frame, std::vector<FrameResult>& ready);
  FrameResult readNow(const Frame& frame, const ModelSnapshot& model) const;

  ModelSettings settings;
  std::deque<Waiting> waiting;  // frames not yet final, in input order
  int32_t gathering = 0;        // frames in `waiting` a calibration will use
  bool calibrating = false;     // `waiting` is gathering for a calibration
  int32_t gatherTarget = 12;    // frames a calibration waits for (doubled after each failure)
  int64_t versions = 0;
  int64_t pushed = 0;         // frames pushed so far
  int64_t firstMaterial = 0;  // the frame that started the gathering
  std::shared_ptr<const ModelSnapshot> current;
  mutable std::mutex snapshotMutex;  // guards `current` against readers on other threads
  std::vector<std::string> notes;
};

}  // namespace reader
