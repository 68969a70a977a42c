// The packets sent and the frames received, matched by time stamp: what is left between two frames that
// came out was lost, and what a lost or flagged packet damaged lasts until the next key frame.
#include "reader/input/loss_tracker.h"

#include <algorithm>
#include <cmath>

namespace reader {

void LossTracker::sent(std::optional<int64_t> pts, bool key, bool corrupt) {
  if (!trackingPackets) return;
  if (!pts) {
    trackingPackets = false;
    packetsSent.clear();
    return;
  }
  packetsSent.push_back(*pts);
  if (key) {
    keyframesSent.push_back(*pts);
    if (keyframesSent.size() > keyFramesKept) keyframesSent.pop_front();
  }
  // The demuxer saw data missing (a transport stream's continuity counter) in the packets it flags
  // corrupt; a flag counts once a few more packets have come without a new run of time stamps.
  const bool newRun = lastSentPts && static_cast<double>(*lastSentPts - *pts) * secondsPerTick >= newRunStep;
  if (newRun) flaggedCorrupt.clear();
  for (auto& [flagged, after] : flaggedCorrupt)
    if (++after == packetsBeforeAFlagCounts) damage(flagged);
  while (!flaggedCorrupt.empty() && flaggedCorrupt.front().second >= packetsBeforeAFlagCounts)
    flaggedCorrupt.pop_front();
  if (corrupt) flaggedCorrupt.push_back({*pts, 0});
  lastSentPts = pts;
}

// The packets sent before this frame, in presentation order, that gave no frame of their own are decode
// errors, reported ahead of it.
void LossTracker::received(std::optional<int64_t> pts) {
  errorsInARow = 0;
  if (!trackingPackets) return;
  auto own = pts ? std::find(packetsSent.begin(), packetsSent.end(), *pts) : packetsSent.end();
  if (own == packetsSent.end()) {
    // The decoder does not give each packet's time stamp to one frame: nothing can be told missing.
    trackingPackets = false;
    packetsSent.clear();
    return;
  }
  packetsSent.erase(own);
  if (*pts < lastFramePts) damageFrom = INT64_MAX;  // a new run of time stamps
  // Time stamps between the last frame's and this one's will not come out any more. A time stamp below
  // the last frame's is a new run of time stamps (files joined end to end), not a loss.
  std::vector<int64_t> kept, lost;
  for (int64_t sent : packetsSent) (sent > lastFramePts && sent < *pts ? lost : kept).push_back(sent);
  packetsSent = std::move(kept);
  reportLost(std::move(lost), *pts);
  lastFramePts = *pts;
}

bool LossTracker::failed(std::optional<int64_t> pts, const std::string& text) {
  if (++errorsInARow > errorsInARowGivenUp) return false;
  lastError = text;
  // Without time stamps to tell which packet gave no frame, each error is a record where it happens.
  if (!trackingPackets) found.push_back({pts, "the packet did not decode: " + lastError});
  return true;
}

void LossTracker::ended() {
  for (const auto& flagged : flaggedCorrupt) damage(flagged.first);
  reportLost(std::move(packetsSent), INT64_MAX);
  packetsSent.clear();
}

std::string LossTracker::lostPacket() const {
  return "the packet gave no frame" + (lastError.empty() ? std::string() : " (the decoder said: " + lastError + ")");
}

// The decode errors between the last frame and one at `next` (INT64_MAX: the end), in time order: the
// packets that gave no frame, and in a constant-rate stream, each frame time with no packet at all (a
// transport stream that lost packets on the way).
void LossTracker::reportLost(std::vector<int64_t> lost, int64_t next) {
  std::sort(lost.begin(), lost.end());
  std::vector<int64_t> known;  // the frame before, the packets that gave none, the frame after
  if (lastFramePts != INT64_MIN) known.push_back(lastFramePts);
  known.insert(known.end(), lost.begin(), lost.end());
  if (next != INT64_MAX) known.push_back(next);
  std::vector<DecodeError> errors;
  for (size_t i = 0; i < known.size(); ++i) {
    if (i > 0 && frameInterval > 0 && known[i] > known[i - 1]) {
      const double gap = static_cast<double>(known[i] - known[i - 1]);
      const auto missing = static_cast<int64_t>(std::llround(gap / frameInterval)) - 1;
      if (gap * secondsPerTick <= longestGap)
        for (int64_t slot = 1; slot <= missing; ++slot)
          errors.push_back({known[i - 1] + std::llround(static_cast<double>(slot) * frameInterval),
                            "no packet arrived for this frame's time: the stream lost it"});
    }
    const bool isLost = !(i == 0 && lastFramePts != INT64_MIN) && !(i + 1 == known.size() && next != INT64_MAX);
    if (isLost) errors.push_back({known[i], lostPacket()});
  }
  for (DecodeError& error : errors) {
    damage(*error.pts);
    found.push_back(std::move(error));
  }
}

void LossTracker::damage(int64_t pts) {
  damageFrom = std::min(damageFrom, pts);
  // a key frame that is itself damaged starts nothing clean
  keyframesSent.erase(std::remove(keyframesSent.begin(), keyframesSent.end(), pts), keyframesSent.end());
}

bool LossTracker::damagedAt(int64_t pts) {
  if (!trackingPackets || damageFrom == INT64_MAX) return false;
  for (int64_t key : keyframesSent)
    if (key > damageFrom && key <= pts) {
      damageFrom = INT64_MAX;
      return false;
    }
  return pts >= damageFrom;
}

}  // namespace reader
