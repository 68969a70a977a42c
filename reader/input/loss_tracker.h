// What a video's packets and frames tell of the frames that were lost: from the time stamps of the packets
// sent to the decoder and of the frames that come out, the packets that gave no frame and the frame times
// that had no packet become decode errors in their places, and the frames predicted from a damaged one are
// told until a key frame. Plain integer time stamps, no FFmpeg type, so that it is tested on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reader {

// A frame that could not be decoded, in its place among the frames: its time stamp (unset where the
// decoder's error cannot be tied to a packet) and what went wrong.
struct DecodeError {
  std::optional<int64_t> pts;
  std::string message;
};

class LossTracker {
 public:
  // Key frame packets remembered beyond the decoder's frame threads, for telling where a damage ends. A
  // damage ends at a key frame sent after it that lies at or before the frame asked about; the key frames
  // that matter are those the decoder has not given back as frames yet: a packet per frame thread and its
  // reordering delay (H.264 with B-frames measured: 3 packets in flight on 1 thread, 17 on 15, 66 on 64).
  // 64 more than the threads reach well past H.264's longest reordering, 16 frames. In an intra-only
  // stream every packet is a key frame, so the list is bounded.
  static constexpr size_t keyFramesBeyondThreads = 64;
  // Packets after one that the demuxer flagged corrupt before the flag counts as damage. Files joined end
  // to end (a recorder restarted into one transport stream) break the continuity count at the join and
  // flag one of the first file's last packets; the second file's first packets, a second or more back in
  // time, show the join and withdraw the flag. In the joins measured (x264 transport streams, with B-frames
  // and without) the flag fell on the first file's last packet but one: the join showed 2 packets later.
  static constexpr int packetsBeforeAFlagCounts = 4;
  // Errors in a row, with no frame between them, before the decoder is given up on: a stream it cannot
  // decode at all would give a record per packet to its end. Any frame that comes out starts the count
  // again, and the decoders answer few errors at all (damaged H.264 and VP9 files, and a transport stream
  // cut between two key frames, came out as frames flagged corrupt or as packets that gave none): 256
  // packets are over four seconds of a 60 fps recording in which not one frame decoded.
  static constexpr int errorsInARowGivenUp = 256;
  // A jump in time stamps longer than this (in seconds) is a new run of time stamps, not a loss.
  static constexpr double longestGap = 10;
  // A packet whose time stamp lies this far (in seconds) or more before the last one sent starts a new run
  // of time stamps (files joined end to end).
  static constexpr double newRunStep = 1;

  // `tick`: the stream's time base, in seconds. `interval`: the ticks from frame to frame of a stream
  // known to run at a constant rate (a transport stream), where a frame time without a packet is a loss; 0
  // where gaps are the recording's own.
  // `threads`: the decoder's frame threads.
  explicit LossTracker(double tick = 1, double interval = 0, int threads = 1)
      : secondsPerTick(tick), frameInterval(interval), keyFramesKept(keyFramesBeyondThreads + std::max(threads, 1)) {}

  // A packet the decoder took, whether or not it answered an error.
  void sent(std::optional<int64_t> pts, bool key, bool corrupt);
  // A frame that came out of the decoder.
  void received(std::optional<int64_t> pts);
  // The decoder answered an error (`text`) for the packet at `pts`, or on receiving (unset). False once it
  // has answered nothing but errors for more than errorsInARowGivenUp in a row.
  bool failed(std::optional<int64_t> pts, const std::string& text);
  // The decoder has given its last frame: the packets that never gave one are errors too.
  void ended();

  // Whether the frame at `pts` shows pixels of a damaged frame: the damage lies before it and no key frame
  // came between. The decoder conceals what it lacks with earlier pictures, which can read as a well-formed
  // line of another frame.
  bool damagedAt(int64_t pts);

  // The decode errors found and not yet taken, in time order with the frames; handed out before the frame
  // that came out last.
  std::deque<DecodeError>& errors() { return found; }
  // False once time stamps were missing, or the decoder did not give each packet's time stamp to one frame:
  // then nothing can be told lost or damaged, and each error is reported where it happens.
  bool tracking() const { return trackingPackets; }

 private:
  std::string lostPacket() const;
  void reportLost(std::vector<int64_t> lost, int64_t next);
  void damage(int64_t pts);

  double secondsPerTick;
  double frameInterval;
  size_t keyFramesKept;
  bool trackingPackets = true;
  // Time stamps of the packets sent that have not come out as a frame. Frames come out in presentation
  // order, so a packet whose time stamp lies before a frame's that has come out gave no frame.
  std::vector<int64_t> packetsSent;
  int64_t lastFramePts = INT64_MIN;   // INT64_MIN: no frame yet
  int64_t damageFrom = INT64_MAX;     // the earliest time stamp of a damaged or missing frame, until a key frame
  std::deque<int64_t> keyframesSent;  // time stamps of the last key frame packets sent
  std::optional<int64_t> lastSentPts;
  std::deque<std::pair<int64_t, int>> flaggedCorrupt;  // packets flagged corrupt, and the packets sent since
  int errorsInARow = 0;
  std::string lastError;  // the decoder's last error, for the packets that give no frame
  std::deque<DecodeError> found;
};

}  // namespace reader
