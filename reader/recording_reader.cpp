// The order of a recording decides everything here, so that a run gives the same records on any number of
// threads: which frames a calibration uses, when the model is calibrated again, and which model reads a
// frame. A read made ahead on another thread counts only when it was made with that same model.
#include "reader/recording_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace reader {

namespace {

// Mean cost per sample above which the band is not taken for cells (a read of right cells stays near 0.5
// even at crf 35; the scene scores several times that).
constexpr double maximumFitCost = 2.5;
// A frame must show at least this share of the calibrated contrast along its text.
constexpr double minimumContrastShare = 0.5;
// Model refusals for poor fit in a row after which the model is taken to be stale (the capture changed).
constexpr int32_t staleAfter = 6;
constexpr int32_t firstGather = 12;
constexpr int32_t largestGather = 96;
// A margin without a runner-up is written as this.
constexpr double largestMargin = 1e6;

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

FrameResult refused(FrameResult result, Reason reason, const std::string& why, double margin) {
  std::string exact = result.status == Status::Unreadable
                          ? std::string(" (exact read: ") + reasonName(result.reason) + ")"
                          : std::string(" (exact read: no cells)");
  result.status = Status::Unreadable;
  result.reason = reason;
  result.detail = why + exact;
  result.method = Method::Model;
  result.margin = std::min(margin, largestMargin);
  result.line.clear();
  return result;
}

}  // namespace

// A refusal of the exact read, or a band that is two-level near its left end, as cells are (the exact read
// finds no cells where a scaler blurred the first columns).
static bool mayShowCells(const RecordingReader::Frame& frame) {
  if (frame.exact.status == Status::Unreadable) return true;
  if (frame.profile.size() < 32) return false;
  auto [low, high] = std::minmax_element(frame.profile.begin(), frame.profile.begin() + 32);
  return *high - *low >= 96;
}

bool wantsModel(const FrameResult& exact) {
  // A video frame that did not decode has no band to read.
  return (exact.status == Status::Unreadable && exact.reason != Reason::DecodeError) ||
         exact.status == Status::NoSignal;
}

FrameResult modelResult(const FrameResult& exact, const ModelReader::Read& read, const ModelSnapshot& model,
                        double minimumMargin) {
  const bool noCells = exact.status == Status::NoSignal;
  if (!read.found) return noCells ? exact : refused(exact, Reason::PoorFit, "no line of the grammar fits the band", 0);
  if (read.contrastShare < minimumContrastShare || read.fitCost > maximumFitCost) {
    if (noCells) return exact;
    return refused(exact, Reason::PoorFit,
                   "the band fits the calibrated cells poorly (mean cost " + number(read.fitCost, 2) + " per sample, " +
                       number(100 * read.contrastShare, 0) + "% of the calibrated contrast)",
                   read.margin);
  }
  if (read.margin < minimumMargin)
    return refused(exact, Reason::LowMargin,
                   "the best text leads the runner-up by " + number(read.margin, 1) + ", less than the margin " +
                       number(minimumMargin, 1) + " a model read needs",
                   read.margin);
  std::string text = read.text.substr(0, read.text.size() - 1);
  std::string problem;
  std::optional<Fields> fields = parseDetectionLine(text, &problem);
  if (!fields) return refused(exact, Reason::PoorFit, "the best text is no detection line: " + problem, read.margin);
  FrameResult result = exact;
  result.status = fields->isMarker() ? Status::Marker : Status::Detection;
  result.reason = Reason::None;
  result.detail.clear();
  result.line = std::move(text);
  result.fields = *fields;
  const ChannelModel& channel = model.calibration.model;
  double firstColumn = (channel.firstCell + 0.5) / channel.scale - 0.5;
  result.placement = firstColumn > 0.5 ? Placement::Corner : Placement::Centre;
  result.darkLevel = static_cast<int>(std::lround(channel.dark));
  result.lightLevel = static_cast<int>(std::lround(channel.dark + channel.contrast));
  result.method = Method::Model;
  result.margin = std::min(read.margin, largestMargin);
  return result;
}

RecordingReader::RecordingReader(const ModelSettings& given) : settings(given), gatherTarget(firstGather) {}

std::shared_ptr<const ModelSnapshot> RecordingReader::snapshot() const {
  std::lock_guard lock(snapshotMutex);
  return current;
}

FrameResult RecordingReader::readNow(const Frame& frame, const ModelSnapshot& model) const {
  if (frame.width != model.calibration.captureWidth)
    return refused(frame.exact, Reason::PoorFit,
                   "the frame is " + std::to_string(frame.width) + " pixels wide, the model was calibrated on " +
                       std::to_string(model.calibration.captureWidth),
                   0);
  if (frame.ahead && frame.ahead->version == model.version)
    return modelResult(frame.exact, frame.ahead->read, model, settings.minimumMargin);
  return modelResult(frame.exact, model.reader.read(frame.profile), model, settings.minimumMargin);
}

std::vector<FrameResult> RecordingReader::push(Frame frame) {
  std::vector<FrameResult> ready;
  ++pushed;
  if (settings.exactOnly || !wantsModel(frame.exact)) {
    hold(std::move(frame), ready);
    return ready;
  }
  if (calibrating) {
    // Every such frame is read again with the model, but only those that may show cells are calibrated on.
    bool material = mayShowCells(frame);
    FrameResult exact = frame.exact;
    waiting.push_back({std::move(frame), std::move(exact), material, true});
    gathering += material;
    if (gathering >= gatherTarget) calibrateWaiting(ready);
    return ready;
  }
  if (!current) {
    if (!mayShowCells(frame)) {
      hold(std::move(frame), ready);
      return ready;
    }
    calibrating = true;
    gathering = 1;
    FrameResult exact = frame.exact;
    waiting.push_back({std::move(frame), std::move(exact), true, true});
    firstMaterial = pushed - 1;
    return ready;
  }
  FrameResult result = readNow(frame, *current);
  if (result.method != Method::Model || result.reason != Reason::PoorFit) {
    // The model fits (or the frame shows no cells): frames held as possibly stale are final as they are.
    releaseWaiting(ready);
    ready.push_back(std::move(result));
    return ready;
  }
  waiting.push_back({std::move(frame), std::move(result), true, true});
  int32_t stale = 0;
  for (const Waiting& held : waiting) stale += held.material;
  if (stale >= staleAfter) {
    calibrating = true;
    gathering = stale;
    firstMaterial = pushed - static_cast<int64_t>(waiting.size());
  }
  return ready;
}

std::vector<FrameResult> RecordingReader::finish() {
  std::vector<FrameResult> ready;
  if (calibrating && gathering >= 3) calibrateWaiting(ready);
  releaseWaiting(ready);
  calibrating = false;
  return ready;
}

void RecordingReader::calibrateWaiting(std::vector<FrameResult>& ready) {
  std::vector<Profile> profiles;
  int32_t width = 0;
  for (const Waiting& held : waiting)
    if (held.material) {
      profiles.push_back(held.frame.profile);
      width = held.frame.width;
    }
  const std::string frames = "frames " + std::to_string(firstMaterial) + " to " + std::to_string(pushed - 1);
  CalibrationAttempt attempt = calibrate(profiles, width, settings.minimumMargin);
  calibrating = false;
  gathering = 0;
  if (!attempt.calibration) {
    notes.push_back("no model calibrated on " + frames + ": " + attempt.problem);
    gatherTarget = std::min(largestGather, gatherTarget * 2);
    for (Waiting& held : waiting)
      if (held.material && held.result->method == Method::Exact && held.result->status == Status::Unreadable)
        held.result->detail += "; the model read could not be calibrated on this recording (see the summary)";
    releaseWaiting(ready);
    return;
  }
  gatherTarget = firstGather;
  auto snapshot = std::make_shared<ModelSnapshot>(
      ModelSnapshot{++versions, *attempt.calibration, ModelReader(attempt.calibration->model)});
  {
    std::lock_guard lock(snapshotMutex);
    current = snapshot;
  }
  notes.push_back("model calibrated on " + frames + ": " + snapshot->calibration.description());
  for (Waiting& held : waiting)
    if (held.reread) held.result = readNow(held.frame, *snapshot);
  releaseWaiting(ready);
}

void RecordingReader::hold(Frame frame, std::vector<FrameResult>& ready) {
  if (waiting.empty()) {
    ready.push_back(std::move(frame.exact));
    return;
  }
  FrameResult exact = frame.exact;
  waiting.push_back({std::move(frame), std::move(exact), false});
}

void RecordingReader::releaseWaiting(std::vector<FrameResult>& ready) {
  for (Waiting& held : waiting) ready.push_back(std::move(*held.result));
  waiting.clear();
}

std::vector<std::string> RecordingReader::summaryLines() const {
  if (notes.size() <= 4) return notes;
  std::vector<std::string> lines(notes.begin(), notes.begin() + 2);
  lines.push_back("... " + std::to_string(notes.size() - 3) + " more calibrations ...");
  lines.push_back(notes.back());
  return lines;
}

}  // namespace reader
