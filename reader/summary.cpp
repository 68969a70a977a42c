// Counting is per record; the text is made once at the end, statuses in schema order, each with the
// reasons that occurred under it.
#include "reader/summary.h"

#include <cstdio>

namespace reader {

namespace {

using Counts = std::map<std::pair<Status, Reason>, int64_t>;

// Reasons split one status over several keys, so its total is a sum over the whole map; a status
// that never occurred gives 0.
int64_t countOf(const Counts& counts, Status status) {
  int64_t total = 0;
  for (const auto& [key, n] : counts)
    if (key.first == status) total += n;
  return total;
}

// "2 low-margin, 1 poor-fit": the reasons that occurred under `status`.
std::string reasonsText(const Counts& counts, Status status) {
  // The map sorts by status and then by reason, so the reasons come out in the order of their
  // enum, not by frequency. Reason::None is left out, so the numbers listed can add up to less
  // than the status's own count.
  std::string reasons;
  for (const auto& [key, n] : counts) {
    if (key.first != status || key.second == Reason::None) continue;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(n) + " " + reasonName(key.second);
  }
  return reasons;
}

// "2 marker, 9 detection, 1 unreadable (1 bad-field)" for the statuses in `statuses` that occurred.
std::string countsText(const Counts& counts, std::initializer_list<Status> statuses) {
  std::string text;
  // The caller's list sets the order here, not the map; statuses with no record are skipped, so an
  // empty map gives an empty text.
  for (Status status : statuses) {
    const int64_t count = countOf(counts, status);
    if (count == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + statusName(status);
    if (std::string reasons = reasonsText(counts, status); !reasons.empty()) text += " (" + reasons + ")";
  }
  return text;
}

}  // namespace

void Summary::add(const Record& record) {
  ++framesRead;
  // Only these two statuses keep their reason in the key. Markers and detections are filed under
  // Reason::None whatever the record holds, so count(Status::Marker, reason) finds them under None
  // alone.
  const bool hasReason = record.result.status == Status::NoSignal || record.result.status == Status::Unreadable;
  const std::pair<Status, Reason> key{record.result.status, hasReason ? record.result.reason : Reason::None};
  ++counts[key];
  // A model record is counted in both maps: modelCounts is a part of counts, and adding the two
  // would count it twice.
  if (record.result.method == Method::Model) ++modelCounts[key];
}

// Kept apart from framesRead, so the status counts in lines() add up to the frames that gave a
// record.
void Summary::addFailed() { ++failures; }

void Summary::addCensus(const Census& census) {
  ++censusCount;
  // None never becomes a key and a key exists only once counted, so each entry of suspects is at
  // least 1. dropWarning() and lines() rely on that when they print entries without testing for
  // zero.
  if (census.suspicion != Suspicion::None) ++suspects[census.suspicion];
}

int64_t Summary::droppedFrames() const {
  int64_t total = 0;
  for (const auto& [suspicion, n] : suspects)
    if (suspicion != Suspicion::FailedInput) total += n;
  return total;
}

int64_t Summary::suspect() const {
  int64_t total = 0;
  for (const auto& [suspicion, n] : suspects) total += n;
  return total;
}

std::optional<std::string> Summary::dropWarning(std::optional<double> frameRate) const {
  // A file that could not be read was reported as it failed; the warning is about the recorder's drops.
  const int64_t flagged = droppedFrames();
  // Past this point censusCount is at least 1, since addCensus() raises it with every suspect, so
  // the share below has a divisor.
  if (flagged == 0) return std::nullopt;
  char share[32];
  // Rounded to whole percent: 2 of 12 censuses gives "17%", and 1 of 300 gives "0%", which is why
  // the text states both counts too.
  std::snprintf(share, sizeof share, "%.0f%%", 100.0 * static_cast<double>(flagged) / static_cast<double>(censusCount));
  std::string signs;
  // The table fixes the order of the signs. Any suspicion other than FailedInput counts in
  // `flagged`, so a new kind needs a row here or the signs no longer add up to that number.
  const struct {
    Suspicion suspicion;
    const char* singular;
    const char* plural;
  } kinds[] = {
      {Suspicion::MissingId, "lacks a truck that the censuses on both sides have",
       "lack a truck that the censuses on both sides have"},
      {Suspicion::Merged, "ran together with the next (its marker frame was lost)",
       "ran together with the next (their marker frames were lost)"},
      {Suspicion::RepeatedFrames, "lies among repeated frames of a recording at the game's frame rate",
       "lie among repeated frames of a recording at the game's frame rate"},
  };
  for (const auto& kind : kinds) {
    auto found = suspects.find(kind.suspicion);
    if (found == suspects.end()) continue;
    signs += (signs.empty() ? "" : ", ") + std::to_string(found->second) + " " +
             (found->second == 1 ? kind.singular : kind.plural);
  }
  std::string text = std::to_string(flagged) + " of " + std::to_string(censusCount) +
                     (censusCount == 1 ? " census" : " censuses") + " (" + share + ") " +
                     (flagged == 1 ? "looks" : "look") + " incomplete: " + signs + ".";
  // Stays empty when no rate is known, and the sentence reads on without it. Three significant
  // digits turn 59.94 into "59.9" and 29.97 into "30".
  std::string rate;
  if (frameRate) {
    char fps[32];
    std::snprintf(fps, sizeof fps, " (%.3g fps)", *frameRate);
    rate = fps;
  }
  return text +
         " The recorder dropped frames of the game, and the channel carries no frame counter, so other censuses "
         "may have lost trucks unseen. Cap the game's frame rate at the recorder's" +
         rate + ", or have the recorder keep every frame the game presents.";
}

void Summary::addLine(std::string line) { extra.push_back(std::move(line)); }

void Summary::addModelLine(std::string line) { modelLines.push_back(std::move(line)); }

int64_t Summary::count(Status status) const { return countOf(counts, status); }

int64_t Summary::count(Status status, Reason reason) const {
  // find() leaves the map as it is, where operator[] would insert a zero entry and could not be
  // used in a const method.
  auto found = counts.find({status, reason});
  return found == counts.end() ? 0 : found->second;
}

std::vector<std::string> Summary::lines() const {
  // Starts from a copy, so the model's lines come first and the method can be called again with
  // the same result.
  std::vector<std::string> result = modelLines;
  const int64_t modelRead = countOf(modelCounts, Status::Marker) + countOf(modelCounts, Status::Detection);
  const int64_t modelRefused = countOf(modelCounts, Status::Unreadable);
  if (modelRead > 0 || modelRefused > 0) {
    std::string text = "the model read ";
    // A model that only refused still gets its line, as in "the model read no frame; it refused 2
    // (2 low-margin)".
    text += modelRead == 0 ? "no frame"
                           : std::to_string(modelRead) + (modelRead == 1 ? " frame: " : " frames: ") +
                                 countsText(modelCounts, {Status::Marker, Status::Detection});
    if (modelRefused > 0)
      text +=
          "; it refused " + std::to_string(modelRefused) + " (" + reasonsText(modelCounts, Status::Unreadable) + ")";
    result.push_back(text);
  }
  if (framesRead == 0) {
    result.push_back("no frames read");
  } else {
    result.push_back(std::to_string(framesRead) + (framesRead == 1 ? " frame: " : " frames: ") +
                     countsText(counts, {Status::Marker, Status::Detection, Status::NoSignal, Status::Unreadable}));
  }
  if (failures > 0)
    result.push_back(std::to_string(failures) + (failures == 1 ? " input" : " inputs") + " could not be read");
  // Unlike dropWarning(), this line includes the censuses of failed inputs.
  if (suspect() > 0) {
    std::string text = std::to_string(censusCount) + (censusCount == 1 ? " census, " : " censuses, ") +
                       std::to_string(suspect()) + " suspect (";
    const char* separator = "";
    for (const auto& [suspicion, n] : suspects) {
      text += separator + std::to_string(n) + " " + suspicionName(suspicion);
      separator = ", ";
    }
    result.push_back(text + ")");
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

}  // namespace reader
