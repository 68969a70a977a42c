// The end-of-run summary that truckcast-read prints on standard error: how many frames were read, by
// status and by reason, and the lines that other parts of a run add (what a calibration found, what an
// export wrote). A run that read no frame says so.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/sequence.h"

namespace reader {

class Summary {
 public:
  void add(const Record& record);
  // A frame or an input that could not be read at all (it keeps a place in the sequence, as a frame).
  void addFailed();
  // A line of its own from another part of the run, printed after the counts in the order added.
  void addLine(std::string line);

  int64_t frames() const { return framesRead; }
  int64_t failed() const { return failures; }
  int64_t count(Status status) const;
  int64_t count(Status status, Reason reason) const;

  // The summary as lines without their newline, e.g. "12 frames: 2 marker, 9 detection, 1 unreadable
  // (1 bad-field)", or "no frames read".
  std::vector<std::string> lines() const;

 private:
  int64_t framesRead = 0;
  int64_t failures = 0;
  std::map<std::pair<Status, Reason>, int64_t> counts;  // markers and detections under Reason::None
  std::vector<std::string> extra;
};

}  // namespace reader
