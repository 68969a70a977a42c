// The order of a recording decides everything here, so that a run gives the same records on any number of
// threads: which frames a calibration uses, when the model is calibrated again, and which model reads a
// frame. A read made ahead on another thread counts only when it was made with that same model.
#include "reader/decode/recording_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace reader {

namespace {

// Mean cost per sample above which the band is not taken for cells (a read of right cells stays near 0.5
// even at crf 35; the scene scores several times that).
constexpr double maximumFitCost = 2.5;
// A frame must show at least this share of the calibrated contrast along its text.
constexpr double minimumContrastShare = 0.5;
// The mean cost per sample of the samples around any one character boundary, above which they are not that
// text's cells whatever the margin: right reads stay below 5.5 (1920-wide encodes from crf 23 to 35, scaled
// from 1/2 to 2), a box over a character costs tens.
constexpr double maximumLocalCost = 12;
// A row of the band further than this share of the calibrated contrast from the profile shows something
// that the model did not paint (codecs move rows of right reads up to 0.43 of it, at crf 35).
constexpr double maximumSpreadShare = 0.6;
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
                        double minimumMargin, const std::vector<float>& spread) {
  const bool noCells = exact.status == Status::NoSignal;
  if (!read.found) return noCells ? exact : refused(exact, Reason::PoorFit, "no line of the grammar fits the band", 0);
  if (read.contrastShare < minimumContrastShare || read.fitCost > maximumFitCost) {
    if (noCells) return exact;
    return refused(exact, Reason::PoorFit,
                   "the band fits the calibrated cells poorly (mean cost " + number(read.fitCost, 2) + " per sample, " +
                       number(100 * read.contrastShare, 0) + "% of the calibrated contrast)",
                   read.margin);
  }
  const ChannelModel& channel = model.calibration.model;
  // Something over some rows of the band, within the line: the sampled rows may show it, not the cells.
  const int32_t lineFirst = std::max(0, static_cast<int32_t>(std::floor(channel.firstCell - 0.5 * channel.scale)));
  const int32_t lineEnd = std::min(static_cast<int32_t>(spread.size()), static_cast<int32_t>(std::ceil(read.lineEnd)));
  int32_t firstStray = -1, lastStray = -1, strays = 0;
  for (int32_t x = lineFirst; x < lineEnd; ++x)
    if (spread[x] > maximumSpreadShare * channel.contrast) {
      if (firstStray < 0) firstStray = x;
      lastStray = x, ++strays;
    }
  if (strays > 0)
    return refused(exact, Reason::Overlay,
                   "the rows of the band disagree at " + std::to_string(strays) + " of the line's columns, from " +
                       std::to_string(firstStray) + " to " + std::to_string(lastStray) + " (a row lies more than " +
                       number(100 * maximumSpreadShare, 0) +
                       "% of the calibrated contrast from the band's median): something covers part of the cells, a "
                       "cursor or an overlay",
                   read.margin);
  if (read.worstCost > maximumLocalCost)
    return refused(exact, Reason::PoorFit,
                   "the cells around character " + std::to_string(read.worstCharacter) +
                       " fit the best text poorly (mean cost " + number(read.worstCost, 1) + " per sample, at most " +
                       number(maximumLocalCost, 1) + "): something covers them, or the capture changed",
                   read.margin);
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
    return modelResult(frame.exact, frame.ahead->read, model, settings.minimumMargin, frame.spread);
  return modelResult(frame.exact, model.reader.read(frame.profile), model, settings.minimumMargin, frame.spread);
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
  // Any number of frames can calibrate a model (it must read them clearly) where one shows what a lossy or
  // scaled capture does to cells, so that a recording with a single refusal loses no line; others (a scene
  // two-level near the left end, a line that is no detection line) take three, so that a recording read
  // exactly throughout does not end with a note on a calibration that had nothing to read.
  if (calibrating) {
    bool lossy = false;
    for (const Waiting& held : waiting) {
      const Reason reason = held.frame.exact.reason;
      lossy =
          lossy || (held.material && held.frame.exact.status == Status::Unreadable &&
                    (reason == Reason::GreyCells || reason == Reason::ColumnMismatch || reason == Reason::NoNewline));
    }
    if (gathering >= (lossy ? 1 : 3)) calibrateWaiting(ready, true);
  }
  releaseWaiting(ready);
  calibrating = false;
  return ready;
}

// Frames whose band a model finds covered (a cursor, an overlay), or whose cells fit it poorly, are no
// samples. A model fitted with them may fit the others poorly too: the half of the frames that fit it best
// make a second model, and the frames that fit that one make the last.
CalibrationAttempt RecordingReader::calibrateUndamaged(int32_t from, bool uncovered, int32_t width, bool limitedRange,
                                                       int32_t& leftOut) const {
  std::vector<const Frame*> frames;
  std::vector<Profile> profiles;
  for (const Waiting& held : waiting)
    if (held.material) frames.push_back(&held.frame);
  frames.erase(frames.begin(), frames.begin() + std::min<size_t>(from, frames.size()));
  if (uncovered)
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [](const Frame* frame) { return frame->exact.reason == Reason::Overlay; }),
                 frames.end());
  for (const Frame* frame : frames) profiles.push_back(frame->profile);
  CalibrationAttempt attempt = calibrate(profiles, width, settings.minimumMargin, limitedRange);
  // How badly each frame fits a model: infinite for a covered band, the worst local cost otherwise.
  auto misfits = [&](const Calibration& calibration, std::vector<double>& badness) {
    const ModelSnapshot trial{0, calibration, ModelReader(calibration.model)};
    int32_t damaged = 0;
    badness.clear();
    for (const Frame* frame : frames) {
      const ModelReader::Read read = trial.reader.read(frame->profile);
      const FrameResult result = modelResult(frame->exact, read, trial, settings.minimumMargin, frame->spread);
      const bool bad = result.reason == Reason::Overlay || result.reason == Reason::PoorFit;
      damaged += bad;
      badness.push_back(result.reason == Reason::Overlay ? std::numeric_limits<double>::infinity()
                        : read.found                     ? read.worstCost + (bad ? 1e6 : 0)
                                                         : std::numeric_limits<double>::infinity());
    }
    return damaged;
  };
  std::vector<double> badness;
  if (!attempt.calibration || misfits(*attempt.calibration, badness) == 0) return attempt;
  auto subset = [&](auto keep) {
    std::vector<Profile> kept;
    for (size_t i = 0; i < frames.size(); ++i)
      if (keep(i)) kept.push_back(frames[i]->profile);
    return kept;
  };
  std::vector<double> sorted = badness;
  std::sort(sorted.begin(), sorted.end());
  const double half = sorted[std::min(sorted.size(), std::max<size_t>(3, sorted.size() / 2)) - 1];
  std::vector<Profile> best = subset([&](size_t i) { return badness[i] <= half && std::isfinite(badness[i]); });
  CalibrationAttempt second;
  if (best.size() >= 2) second = calibrate(best, width, settings.minimumMargin, limitedRange);
  if (second.calibration) {
    const int32_t damaged = misfits(*second.calibration, badness);
    std::vector<Profile> undamaged = subset([&](size_t i) { return badness[i] < 1e6; });
    leftOut = damaged;
    if (damaged == 0) return second;
    if (undamaged.size() >= 2) {
      CalibrationAttempt last = calibrate(undamaged, width, settings.minimumMargin, limitedRange);
      if (last.calibration) return last;
    }
    // Fitted on frames of which fewer than two fit it: a model of the damage, not of the cells.
    if (undamaged.size() >= 2) return second;
  }
  CalibrationAttempt failed;
  failed.problem = std::to_string(misfits(*attempt.calibration, badness)) + " of " + std::to_string(frames.size()) +
                   " frames show a covered band (a cursor or an overlay) or cells unlike the rest";
  return failed;
}

void RecordingReader::calibrateWaiting(std::vector<FrameResult>& ready, bool last) {
  int32_t width = 0;
  bool limitedRange = false;
  for (const Waiting& held : waiting)
    if (held.material) {
      width = held.frame.width;
      limitedRange = held.frame.limitedRange;
    }
  const std::string frames = "frames " + std::to_string(firstMaterial) + " to " + std::to_string(pushed - 1);
  int32_t leftOut = 0;
  // Frames the exact read found covered are tried without first, where there are enough others: a model
  // of the cells is made best of cells nothing covers (a half-transparent box may cover every refused frame).
  int32_t covered = 0;
  for (const Waiting& held : waiting) covered += held.material && held.frame.exact.reason == Reason::Overlay;
  CalibrationAttempt attempt;
  if (covered > 0 && gathering - covered >= 2) attempt = calibrateUndamaged(0, true, width, limitedRange, leftOut);
  if (!attempt.calibration) attempt = calibrateUndamaged(0, false, width, limitedRange, leftOut);
  // Frames that failed a calibration may be what failed it (a menu, an overlay): the frames that came since
  // are tried alone too, and a model they give reads all of them.
  if (!attempt.calibration && failedGathering > 0 && gathering - failedGathering >= 2) {
    leftOut = 0;
    CalibrationAttempt fresh = calibrateUndamaged(failedGathering, false, width, limitedRange, leftOut);
    if (fresh.calibration) attempt = std::move(fresh);
  }
  if (!attempt.calibration && !last && gathering < largestGather) {
    // The frames wait for more of their kind, and are calibrated on with them: a few covered or odd frames
    // among the first must not cost the frames that came with them.
    failedGathering = gathering;
    gatherTarget = std::min(largestGather, gathering * 2);
    return;
  }
  calibrating = false;
  gathering = 0;
  failedGathering = 0;
  if (!attempt.calibration) {
    notes.push_back("no model calibrated on " + frames + ": " + attempt.problem);
    // A recording that gave no model on this many frames is tried on as many again, not on a dozen.
    gatherTarget = largestGather;
    // Where a model went stale, it still reads what it fits; its own tests refuse the rest.
    if (current)
      for (Waiting& held : waiting)
        if (held.reread && held.result->method == Method::Exact) held.result = readNow(held.frame, *current);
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
  notes.push_back(
      "model calibrated on " + frames + ": " + snapshot->calibration.description() +
      (leftOut > 0 ? " (" + std::to_string(leftOut) + " of them covered or unlike the rest, left out)" : ""));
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
