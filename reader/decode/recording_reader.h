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

#include "reader/decode/calibration.h"
#include "reader/decode/model_read.h"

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
// `spread` is the band's (bandSpread), or empty when not known.
FrameResult modelResult(const FrameResult& exact, const ModelReader::Read& read, const ModelSnapshot& model,
                        double minimumMargin, const std::vector<float>& spread = {});

// Whether the exact read's result leaves the frame to the model.
bool wantsModel(const FrameResult& exact);

class RecordingReader {
 public:
  explicit RecordingReader(const ModelSettings& settings);

  struct Frame {
    FrameResult exact;
    Profile profile;            // the band, when wantsModel(exact)
    std::vector<float> spread;  // how far its rows stray from it (bandSpread)
    int32_t width = 0;          // of the image
    std::optional<ReadAhead> ahead;
    bool limitedRange = false;  // a limited-range video's frame, stretched to full range as it was read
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

  // A failed calibration keeps the frames waiting for more, unless it is the `last` one, or it had as many
  // as a calibration takes: then they are final as the exact read left them.
  void calibrateWaiting(std::vector<FrameResult>& ready, bool last = false);
  // Calibrates on the frames in `waiting` that are material, from the `from`th of them on, and only on those
  // the exact read did not find covered where `uncovered`.
  CalibrationAttempt calibrateUndamaged(int32_t from, bool uncovered, int32_t width, bool limitedRange,
                                        int32_t& leftOut) const;
  void releaseWaiting(std::vector<FrameResult>& ready);
  // A frame whose exact result is final: ready at once, or after the frames that wait before it.
  void hold(Frame frame, std::vector<FrameResult>& ready);
  FrameResult readNow(const Frame& frame, const ModelSnapshot& model) const;

  ModelSettings settings;
  std::deque<Waiting> waiting;  // frames not yet final, in input order
  int32_t gathering = 0;        // frames in `waiting` a calibration will use
  bool calibrating = false;     // `waiting` is gathering for a calibration
  int32_t failedGathering = 0;  // of those frames, the first that a calibration failed on
  int32_t gatherTarget = 12;    // frames a calibration waits for (doubled after each failure)
  int64_t versions = 0;
  int64_t pushed = 0;         // frames pushed so far
  int64_t firstMaterial = 0;  // the frame that started the gathering
  std::shared_ptr<const ModelSnapshot> current;
  mutable std::mutex snapshotMutex;  // guards `current` against readers on other threads
  std::vector<std::string> notes;
};

}  // namespace reader
