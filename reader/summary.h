// The end-of-run summary that truckcast-read prints on standard error: what the model read found and
// read, how many frames were read, by status and by reason, and the lines that other parts of a run add
// (what an export wrote), the censuses that look incomplete, and the warning about them. A run that read
// no frame says so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/decode/sequence.h"

namespace reader {

class Summary {
 public:
  void add(const Record& record);
  // A frame or an input that could not be read at all (it keeps a place in the sequence, as a frame).
  void addFailed();
  // A census as it is handed on, judged (sequence.h).
  void addCensus(const Census& census);
  // A line of its own from another part of the run, printed after the counts in the order added.
  void addLine(std::string line);
  // What a calibration of the model read found, or why there was none; printed first.
  void addModelLine(std::string line);

  int64_t frames() const { return framesRead; }
  int64_t failed() const { return failures; }
  int64_t count(Status status) const;
  int64_t count(Status status, Reason reason) const;
  int64_t censuses() const { return censusCount; }
  int64_t suspect() const;
  // The suspect censuses that show drops of the recorder's (not those of a file that could not be read).
  int64_t droppedFrames() const;
  // A video's frame rate lay below the usual game's (pipeline.h's lowestFrameRate).
  void addSlowRecording() { slowRecording = true; }
  // A search found the channel, at one corner in two frames, in raw frames that did not carry it where the
  // run looked (a window captured at its own size, read without a search): the input and the corner.
  void addFoundBySearch(std::string source, Origin origin) { searchFind = {std::move(source), origin}; }
  const std::optional<std::pair<std::string, Origin>>& foundBySearch() const { return searchFind; }
  // Whether anything points to frames the recorder dropped: a census that shows it, or a slow recording.
  bool dropsLikely() const { return slowRecording || droppedFrames() > 0; }

  // The warning about dropped frames when censuses show them: the share, the signs, and what to do
  // about it. `frameRate`: the recording's, when a video states it.
  std::optional<std::string> dropWarning(std::optional<double> frameRate) const;

  // The summary as lines without their newline: the model's lines, then "the model read 3 frames:
  // 3 detection; it refused 1 (1 low-margin)" where it read or refused any, then "12 frames: 2 marker,
  // 9 detection, 1 unreadable (1 bad-field)", or "no frames read".
  std::vector<std::string> lines() const;

 private:
  int64_t framesRead = 0;
  int64_t failures = 0;
  std::map<std::pair<Status, Reason>, int64_t> counts;       // markers and detections under Reason::None
  std::map<std::pair<Status, Reason>, int64_t> modelCounts;  // as `counts`, of the model's records
  std::vector<std::string> modelLines;
  std::vector<std::string> extra;
  int64_t censusCount = 0;
  bool slowRecording = false;
  std::optional<std::pair<std::string, Origin>> searchFind;
  std::map<Suspicion, int64_t> suspects;
};

}  // namespace reader
