// A frame's record goes out at once unless the recording reader holds frames while a calibration gathers
// them; then the frame waits, with only what its record may still need: a marker's picture, as the sink
// keeps it.
#include "reader/run.h"

#include <utility>

namespace reader {

void Run::frame(const std::string& source, RecordingReader::Frame read, FrameLook look, const FrameImage& image,
                Stamp stamp) {
  const bool mayBeMarker = read.exact.status == Status::Marker || wantsModel(read.exact);
  const int64_t number = frames();
  std::optional<FrameResult> exact;
  if (mayBeMarker) exact = read.exact;
  std::vector<FrameResult> ready = recording.push(std::move(read));
  if (waiting.empty() && ready.size() == 1) {
    emit(source, std::move(ready.front()), std::move(look), image, stamp);
  } else {
    // Only a marker's picture is ever asked for, and a frame the exact read settled as anything else
    // stays so: a calibration of a lossy 1080p video waited on 315 frames, and their pictures took 1 GB.
    std::unique_ptr<FrameImage> kept;
    if (mayBeMarker) kept = sink.keep(number, *exact, image);
    if (!kept)
      kept = std::make_unique<NoImage>(
          source + (mayBeMarker ? ": the frame's picture was not kept while it waited" : ": not a marker frame"));
    waiting.push_back({source, std::move(kept), stamp, std::move(look)});
    emitReady(ready);
  }
  progress.update(frames());
}

void Run::failed(const std::string& message) {
  emitReady(recording.finish());
  sequence.addFailed();
  previousLook = {};
  fail(message);
  takeCensuses();
  progress.update(frames());
}

void Run::fail(const std::string& message) {
  result_.summary.addFailed();
  result_.allRead = false;
  sink.failure(message);
}

RunResult Run::finish() {
  emitReady(recording.finish());
  for (const std::string& line : recording.summaryLines()) result_.summary.addModelLine(line);
  sequence.finish();
  takeCensuses();
  if (std::optional<std::string> drops = result_.summary.dropWarning(frameRate)) warn(*drops);
  progress.finish(sequence.frames());
  return std::move(result_);
}

void Run::takeCensuses() {
  for (const Census& census : sequence.takeCensuses()) {
    result_.summary.addCensus(census);
    sink.census(census);
  }
}

void Run::emit(const std::string& source, FrameResult result, FrameLook look, const FrameImage& image, Stamp stamp) {
  const bool samePicture = result.status == Status::Marker && sameGameFrame(previousLook, look);
  previousLook = std::move(look);
  Record record = sequence.add(source, std::move(result), samePicture);
  record.pts = stamp.pts;
  record.time = stamp.time;
  result_.summary.add(record);
  sink.frame(record, image);
  takeCensuses();
}

void Run::emitReady(std::vector<FrameResult> ready) {
  for (FrameResult& result : ready) {
    Waiting next = std::move(waiting.front());
    waiting.pop_front();
    emit(next.source, std::move(result), std::move(next.look), *next.image, next.stamp);
  }
}

}  // namespace reader
