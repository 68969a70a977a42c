// The census bookkeeping. The channel carries no census number, only the marker that opens each census,
// so a frame that may have been a marker and could not be read leaves the census of the frames after it
// unknown until the next marker: those detections are reported without a census, never with a guessed one.
#include "reader/sequence.h"

namespace reader {

Record Sequence::add(std::string source, FrameResult result) {
  Record record;
  record.source = std::move(source);
  record.frame = nextFrame++;
  std::optional<std::string> detectionLine;
  switch (result.status) {
    case Status::Marker:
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
        if (!record.duplicate) {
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
  record.result = std::move(result);
  return record;
}

void Sequence::addFailed() {
  ++nextFrame;
  closeCensus(true);
  previousDetectionLine.reset();
}

void Sequence::closeCensus(bool unreadable) {
  if (!open) return;
  open->endedUnreadable = unreadable;
  open->interrupted = unreadable || open->gap;
  closed.push_back(std::move(*open));
  open.reset();
}

std::vector<Census> Sequence::takeCensuses() {
  std::vector<Census> taken = std::move(closed);
  closed.clear();
  return taken;
}

void Sequence::finish() {
  if (open) open->cutOff = open->lastFrame == nextFrame - 1;
  closeCensus(false);
}

}  // namespace reader
