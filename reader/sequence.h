// One recording as a sequence of frames: numbers the frames, assigns each to its census (a census opens at
// each marker), marks repeated detection frames, and gathers the censuses with their detections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/cells.h"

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
  bool duplicate = false;              // a detection line equal to the previous frame's
};

struct CensusDetection {
  int64_t frame = 0;
  Fields fields;
  Method method = Method::Exact;  // how the line was read, and a model read's margin
  double margin = 0;
};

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
  bool merged = false;  // an id repeats: a marker was lost and two censuses ran together
  bool cutOff = false;  // the recording ended on its marker or a detection: more detections may have followed
};

class Sequence {
 public:
  // The next frame of the sequence; returns its record.
  Record add(std::string source, FrameResult result);
  // A frame whose file could not be read at all: it keeps its place in the sequence, and, like an
  // unreadable frame, it might have been a marker.
  void addFailed();
  // Censuses that are complete (the next marker, an unreadable frame or finish() closed them), oldest first.
  std::vector<Census> takeCensuses();
  // Closes the open census, if any: the end of the recording. A census whose last line is the last frame
  // is cut off.
  void finish();

  int64_t frames() const { return nextFrame; }

 private:
  void closeCensus(bool unreadable);

  int64_t nextFrame = 0;
  int64_t censusesSeen = 0;
  std::optional<Census> open;                        // the census that detections are assigned to
  bool signalLost = false;                           // a frame without signal since the open census's last line
  std::optional<std::string> previousDetectionLine;  // the line of the previous frame, if a detection
  std::vector<Census> closed;
};

}  // namespace reader
