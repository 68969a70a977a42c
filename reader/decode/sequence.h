// One recording as a sequence of frames: numbers the frames, assigns each to its census (a census opens at
// each marker), marks repeated frames, gathers the censuses with their detections, and flags the censuses
// that the frames the recorder dropped left incomplete, as far as the recording shows them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "reader/decode/cells.h"

namespace reader {

// What the receiver says about one frame of the sequence.
struct Record {
  std::string source;          // the file, or "-" for standard input
  int64_t frame = 0;           // position in the sequence, from 0
  std::optional<int64_t> pts;  // a video frame's presentation time stamp, in its stream's time base
  std::optional<double> time;  // a video frame's time in seconds from its stream's start
  FrameResult result;
  std::optional<int64_t> census;       // from the first marker on, while the census is certain
  std::optional<int64_t> censusFrame;  // the frame of that census's marker
  // The frame repeats the one before it: a detection line equal to the previous frame's, or a marker
  // after a marker with the same picture (not a census that found no truck).
  bool duplicate = false;
};

struct CensusDetection {
  int64_t frame = 0;
  Fields fields;
  Method method = Method::Exact;  // how the line was read, and a model read's margin
  double margin = 0;
};

// Why a census looks incomplete: signs that the recorder dropped some of its game frames. The names are
// those of the records (docs/records.md).
enum class Suspicion {
  None,
  FailedInput,     // a file that could not be read fell inside it
  Merged,          // it ran together with the next: that census's marker was dropped
  MissingId,       // an id that the censuses on both sides have is not in it
  RepeatedFrames,  // a frame repeated within it or at its edges, in a recording at the game's frame rate
};
const char* suspicionName(Suspicion suspicion);  // "failed-input", "merged", "missing-id", "repeated-frames"

struct Census {
  int64_t census = 0;
  std::string source;  // of the marker frame
  int64_t censusFrame = 0;
  int64_t lastFrame = 0;                    // the last frame that carried a line of this census
  std::vector<CensusDetection> detections;  // in frame order, repeated frames left out
  // Detections may be missing: an unreadable frame or a file that could not be read ended the census
  // (endedUnreadable), or a frame without signal fell between its marker and a detection or between two
  // detections (gap: an overlay, a black frame, the module switched off and on).
  bool interrupted = false;
  bool endedUnreadable = false;
  bool gap = false;
  bool merged = false;       // an id repeats: a marker was lost and two censuses ran together
  bool cutOff = false;       // the recording ended on its marker or a detection: more detections may have followed
  bool failedInput = false;  // a file that could not be read ended it
  std::vector<int64_t> repeatedFrames = {};  // frames that repeated the frame before (a marker's included)
  Suspicion suspicion = Suspicion::None;
  std::vector<int32_t> missingIds = {};  // with Suspicion::MissingId: ids both neighbours have
};

// Judges each census by its neighbours, so a census is handed on only once the two after it have closed
// (or the recording ended): the trucks it lacks need the census after it, and whether its repeated frames
// point to drops needs the drops that census shows too. The neighbours count only where nothing but a
// frame or two lies between them (not the detector switched off, not a long stretch of unreadable frames).
class DropCheck {
 public:
  void add(Census census);
  // The end of the recording: the censuses still pending are judged, the last without a census after it.
  void finish();
  std::vector<Census> take();

 private:
  // The trucks that pending[index] lacks, once the census after it has closed; and the rate.
  void weigh(size_t index, const Census* after);
  // A census without a neighbour before it (the first of a recording, or the first after a gap): the
  // trucks that the two censuses after it both have and it lacks, judged as weigh() judges.
  void weighFromTheRight(Census& census) const;
  // The verdict on the oldest pending census, which is handed on.
  void settle();

  std::optional<Census> before;  // the last census handed on
  std::deque<Census> pending;    // closed, not yet handed on: at most two wait
  // Recorded frames and game frames (lines seen or known missing) of the last censuses that had both
  // neighbours, for the ratio of the recorder's frame rate to the game's.
  struct Span {
    int64_t recorded = 0;
    int64_t game = 0;
  };
  std::vector<Span> spans;
  std::deque<bool> recentDrops;  // of the last censuses judged: a merge or a missing id
  std::vector<Census> judged;
};

class Sequence {
 public:
  // `judgeDrops`: each census is judged by its neighbours (DropCheck), and so handed on two censuses later.
  // The scenario runner, which compares with the world's truth, takes the censuses as they close.
  explicit Sequence(bool judgeDrops = false) : judging(judgeDrops) {}

  // The next frame of the sequence; returns its record. `samePicture`: the frame looks as the one before
  // it does (frame_look.h), which tells a repeated marker from a census that found no truck.
  Record add(std::string source, FrameResult result, bool samePicture = false);
  // A frame whose file could not be read at all: it keeps its place in the sequence, and, like an
  // unreadable frame, it might have been a marker.
  void addFailed();
  // Censuses that are complete (the next marker, an unreadable frame or finish() closed them) and judged
  // (the census after them closed too, or finish()), oldest first.
  std::vector<Census> takeCensuses();
  // Closes the open census, if any: the end of the recording. A census whose last line is the last frame
  // is cut off.
  void finish();

  int64_t frames() const { return nextFrame; }

 private:
  void closeCensus(bool unreadable, bool failedInput = false);

  int64_t nextFrame = 0;
  int64_t censusesSeen = 0;
  std::optional<Census> open;                        // the census that detections are assigned to
  bool signalLost = false;                           // a frame without signal since the open census's last line
  std::optional<std::string> previousDetectionLine;  // the line of the previous frame, if a detection
  bool previousMarker = false;                       // the previous frame was a marker
  bool judging = false;
  DropCheck drops;
  std::vector<Census> closed;  // unjudged, without `judging`
};

}  // namespace reader
