// The census bookkeeping. The channel carries no census number, only the marker that opens each census,
// so a frame that may have been a marker and could not be read leaves the census of the frames after it
// unknown until the next marker: those detections are reported without a census, never with a guessed one.
// Nor does it carry a frame counter or a truck count: a census that lost a frame to the recorder shows
// only through its neighbours (a truck they both have is missing), a merge, or repeated frames nearby.
#include "reader/decode/sequence.h"

#include <algorithm>
#include <set>

namespace reader {

namespace {

// The module counts trucks up to this distance (metres): near it, and near the height limit, trucks come
// and go between censuses, so a truck missing there is not taken for a dropped frame.
constexpr int32_t detectionRange = 100;
constexpr int32_t rangeMargin = 5;
// Seconds per recorded frame at the slowest recording the margin allows for: the farther a truck can
// have driven between the censuses around, the farther from the range it must be to count.
constexpr double slowestFrameSeconds = 1.0 / 30;
// Recorded frames per game frame up to which the recording counts as at the game's rate, where the two
// clocks drift and frames are dropped beside those repeated (a 50 fps game recorded at 60 gives 1.2 and
// drops nothing). The game frames are counted from below (the lines seen, and those known missing), so
// a recording measured at or under this is at the game's rate or slower; one measured above it is taken
// to be so as well where its censuses show drops of their own.
constexpr double gameRateRatio = 1.1;
constexpr size_t censusesKept = 16;
// Frames that may lie between two censuses for them to count as neighbours.
constexpr int64_t neighbourGap = 2;

bool neighbours(const Census& first, const Census& second) {
  return second.census == first.census + 1 && second.censusFrame - first.lastFrame - 1 <= neighbourGap;
}

const CensusDetection* findId(const Census& census, int32_t id) {
  for (const CensusDetection& detection : census.detections)
    if (detection.fields.id == id) return &detection;
  return nullptr;
}

// Whether a truck seen at `first` and `second`, `span` frames apart, stays clear of the range in between:
// its farther distance, plus the margin, plus the way it can drive in that time.
bool clearOfTheRange(const CensusDetection& first, const CensusDetection& second, int64_t span) {
  const double travel =
      std::max(first.fields.speed, second.fields.speed) * static_cast<double>(span) * slowestFrameSeconds;
  const double farthest = std::max(first.fields.distance, second.fields.distance) + rangeMargin + travel;
  return first.fields.distance >= 0 && second.fields.distance >= 0 && farthest < detectionRange;
}

}  // namespace

const char* suspicionName(Suspicion suspicion) {
  switch (suspicion) {
    case Suspicion::None: return "none";
    case Suspicion::FailedInput: return "failed-input";
    case Suspicion::Merged: return "merged";
    case Suspicion::MissingId: return "missing-id";
    case Suspicion::RepeatedFrames: return "repeated-frames";
  }
  return "none";
}

void DropCheck::add(Census census) {
  if (!pending.empty()) weigh(pending.size() - 1, &census);
  pending.push_back(std::move(census));
  if (pending.size() == 3) settle();
}

void DropCheck::finish() {
  if (!pending.empty()) weigh(pending.size() - 1, nullptr);
  while (!pending.empty()) settle();
}

std::vector<Census> DropCheck::take() {
  std::vector<Census> taken = std::move(judged);
  judged.clear();
  return taken;
}

void DropCheck::weigh(size_t index, const Census* after) {
  Census& census = pending[index];
  const Census* earlier = index > 0 ? &pending[index - 1] : before ? &*before : nullptr;
  const Census* left = earlier && neighbours(*earlier, census) ? earlier : nullptr;
  if (after && !neighbours(census, *after)) after = nullptr;
  if (!left || !after) return;
  // Ids on both sides that this census lacks: all of them count for the rate, those clear of the range
  // for the verdict.
  int64_t knownMissing = 0;
  const int64_t span = after->censusFrame - left->censusFrame;
  for (const CensusDetection& seen : left->detections) {
    const CensusDetection* later = findId(*after, seen.fields.id);
    if (!later || findId(census, seen.fields.id)) continue;
    if (std::find(census.missingIds.begin(), census.missingIds.end(), seen.fields.id) != census.missingIds.end())
      continue;
    ++knownMissing;
    // A census that an unreadable frame ended, or a frame without signal broke, may have held the truck
    // there: it is incomplete for a reason of its own, which says nothing of the recorder's drops.
    if (clearOfTheRange(seen, *later, span) && !census.interrupted) census.missingIds.push_back(seen.fields.id);
  }
  if (!census.interrupted && !census.merged) {
    std::set<int32_t> ids;
    for (const CensusDetection& detection : census.detections) ids.insert(detection.fields.id);
    spans.push_back({after->censusFrame - census.censusFrame, 1 + static_cast<int64_t>(ids.size()) + knownMissing});
    if (spans.size() > censusesKept) spans.erase(spans.begin());
  }
}

void DropCheck::weighFromTheRight(Census& census) const {
  if (census.interrupted || census.merged || pending.size() < 2) return;
  const Census& after = pending[0];
  const Census& next = pending[1];
  if (!neighbours(census, after) || !neighbours(after, next)) return;
  const int64_t span = next.censusFrame - census.censusFrame;
  for (const CensusDetection& seen : after.detections) {
    const CensusDetection* later = findId(next, seen.fields.id);
    if (!later || findId(census, seen.fields.id)) continue;
    if (std::find(census.missingIds.begin(), census.missingIds.end(), seen.fields.id) != census.missingIds.end())
      continue;
    if (clearOfTheRange(seen, *later, span)) census.missingIds.push_back(seen.fields.id);
  }
}

void DropCheck::settle() {
  Census census = std::move(pending.front());
  pending.pop_front();
  const Census* left = before && neighbours(*before, census) ? &*before : nullptr;
  if (!left) weighFromTheRight(census);
  const Census* after = !pending.empty() && neighbours(census, pending.front()) ? &pending.front() : nullptr;
  // A drop beside a repeat lies between the frame two before the repeat and the one after it.
  bool repeatsNear = false;
  for (const Census* around : {left, static_cast<const Census*>(&census), after})
    if (around)
      for (int64_t frame : around->repeatedFrames)
        repeatsNear = repeatsNear || (frame >= census.censusFrame - 1 && frame <= census.lastFrame + 2);
  int64_t recorded = 0, game = 0;
  for (const Span& span : spans) recorded += span.recorded, game += span.game;
  // Drops shown by this census, the one after it (weighed already) or the last ones handed on.
  const bool dropsSeen = census.merged || !census.missingIds.empty() ||
                         (after && (after->merged || !after->missingIds.empty())) ||
                         std::find(recentDrops.begin(), recentDrops.end(), true) != recentDrops.end();
  const bool atGameRate =
      dropsSeen || (game > 0 && static_cast<double>(recorded) <= gameRateRatio * static_cast<double>(game));

  if (census.failedInput) census.suspicion = Suspicion::FailedInput;
  else if (census.merged) census.suspicion = Suspicion::Merged;
  else if (!census.missingIds.empty()) census.suspicion = Suspicion::MissingId;
  else if (repeatsNear && atGameRate) census.suspicion = Suspicion::RepeatedFrames;
  if (census.suspicion != Suspicion::MissingId) census.missingIds.clear();
  recentDrops.push_back(census.suspicion == Suspicion::Merged || census.suspicion == Suspicion::MissingId);
  if (recentDrops.size() > censusesKept) recentDrops.pop_front();
  before = census;
  judged.push_back(std::move(census));
}

Record Sequence::add(std::string source, FrameResult result, bool samePicture) {
  Record record;
  record.source = std::move(source);
  record.frame = nextFrame++;
  std::optional<std::string> detectionLine;
  bool marker = false;
  switch (result.status) {
    case Status::Marker:
      marker = true;
      if (previousMarker && samePicture && open) {
        // The capture showed the marker's game frame again: the census goes on.
        record.duplicate = true;
        open->lastFrame = record.frame;
        open->repeatedFrames.push_back(record.frame);
        break;
      }
      closeCensus(false);
      open = Census{};
      open->census = censusesSeen++;
      open->source = record.source;
      open->censusFrame = open->lastFrame = record.frame;
      signalLost = false;
      break;
    case Status::Detection:
      detectionLine = result.line;
      record.duplicate = previousDetectionLine && *previousDetectionLine == result.line;
      if (open) {
        open->lastFrame = record.frame;
        open->gap = open->gap || signalLost;
        signalLost = false;
        if (record.duplicate) {
          open->repeatedFrames.push_back(record.frame);
        } else {
          for (const CensusDetection& earlier : open->detections)
            open->merged = open->merged || earlier.fields.id == result.fields.id;
          open->detections.push_back({record.frame, result.fields, result.method, result.margin});
        }
      }
      break;
    case Status::Unreadable: closeCensus(true); break;
    case Status::NoSignal: signalLost = true; break;
  }
  if (open) {
    record.census = open->census;
    record.censusFrame = open->censusFrame;
  }
  previousDetectionLine = std::move(detectionLine);
  previousMarker = marker;
  record.result = std::move(result);
  return record;
}

void Sequence::addFailed() {
  ++nextFrame;
  closeCensus(true, true);
  previousDetectionLine.reset();
  previousMarker = false;
}

void Sequence::closeCensus(bool unreadable, bool failedInput) {
  if (!open) return;
  open->endedUnreadable = unreadable;
  open->failedInput = failedInput;
  open->interrupted = unreadable || open->gap;
  if (judging) drops.add(std::move(*open));
  else closed.push_back(std::move(*open));
  open.reset();
}

std::vector<Census> Sequence::takeCensuses() {
  if (judging) return drops.take();
  std::vector<Census> taken = std::move(closed);
  closed.clear();
  return taken;
}

void Sequence::finish() {
  if (open) open->cutOff = open->lastFrame == nextFrame - 1;
  closeCensus(false);
  drops.finish();
}

}  // namespace reader
