// What every frame of a run passes through, whatever input it came from: the frame reader (the exact read,
// and the band for the model read where it refuses), the progress count, and the run itself, which keeps
// the sequence, the summary and the sink together and holds records back while a calibration gathers
// frames. Internal to the library: runPipeline and FrameFeed drive it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/decode/frame_look.h"
#include "reader/frame_images.h"
#include "reader/pipeline.h"

namespace reader {

// Reads the channel from the frames of one recording, in order (one per decoding thread for screenshots):
// the exact read, and where it refuses, the band for the model read, read ahead with the recording's model
// when it has one already.
class FrameReader {
 public:
  FrameReader(const ReadSettings& given, const RecordingReader* model, bool readAhead)
      : settings(given), hint(given.origin), recording(model), ahead(readAhead) {}

  RecordingReader::Frame read(const FrameRows& frame) {
    RecordingReader::Frame read;
    read.exact = readFrame(frame, settings, hint);
    read.width = frame.width;
    if (!recording || !wantsModel(read.exact)) return read;
    const Origin origin = settings.search ? hint : settings.origin;
    read.profile = bandProfile(frame, origin);
    read.spread = bandSpread(frame, origin, read.profile);
    if (ahead)
      if (std::shared_ptr<const ModelSnapshot> snapshot = recording->snapshot())
        read.ahead = ReadAhead{snapshot->version, snapshot->reader.read(read.profile)};
    return read;
  }

 private:
  ReadSettings settings;
  Origin hint;                       // where a search tries first: the origin found in the previous frame
  const RecordingReader* recording;  // null with --exact-only
  bool ahead;                        // on a decoding thread of its own: worth reading ahead
};

// PipelineOptions::progress: the frames read against what every input of the run is expected to give,
// each input's share counted before the reading starts and replaced by what it gave once it is read.
class Counter {
 public:
  explicit Counter(std::function<void(const RunProgress&)> report) : callback(std::move(report)) {}

  bool wanted() const { return static_cast<bool>(callback); }

  // Input `index` is expected to give `frames` frames (unset: unknown).
  void expect(size_t index, std::optional<int64_t> frames) {
    if (!wanted()) return;
    if (index >= shares.size()) shares.resize(index + 1, int64_t{0});
    std::optional<int64_t>& share = shares[index];
    if (share) known -= *share;
    else --unknown;
    share = frames;
    if (share) known += *share;
    else ++unknown;
  }

  void update(int64_t done) {
    if (!wanted()) return;
    RunProgress progress;
    progress.done = done;
    if (unknown == 0) progress.total = std::max(known, done);
    callback(progress);
  }

  void finish(int64_t done) {
    if (!wanted()) return;
    callback(RunProgress{done, done, true});
  }

 private:
  std::function<void(const RunProgress&)> callback;
  std::vector<std::optional<int64_t>> shares;  // per input; a new one counts 0 frames
  int64_t known = 0;                           // the sum of the known shares
  int64_t unknown = 0;                         // shares not known
};

// What the frame looks like, kept only where it may be a marker (a repeated marker is told from a census
// that found no truck by it): a marker, or a frame left to the model read.
inline FrameLook lookIfMarker(const FrameResult& exact, const FrameRows& rows, int columnStep = 1) {
  if (exact.status != Status::Marker && !wantsModel(exact)) return {};
  return lookOf(rows, columnStep);
}

// A video frame's time stamp and time, for its record.
struct Stamp {
  std::optional<int64_t> pts;
  std::optional<double> time;
};

// The sequence, the summary and the sink together: every frame and failure of the run passes here.
class Run {
 public:
  Run(RecordSink& given, Counter& counter, const ModelSettings& model, bool judgeDrops = true)
      : sink(given), progress(counter), sequence(judgeDrops), recording(model), exactOnly(model.exactOnly) {}

  const RecordingReader* model() const { return exactOnly ? nullptr : &recording; }

  // A frame in input order; its record goes out once the model read has settled it (at once, unless a
  // calibration is gathering frames).
  void frame(const std::string& source, RecordingReader::Frame read, FrameLook look, const FrameImage& image,
             Stamp stamp = {});
  // An input, or the rest of one, that could not be read: it takes a frame's place in the sequence.
  void failed(const std::string& message);
  // A failure that is not a frame (a directory that holds no image file).
  void fail(const std::string& message);
  void warn(const std::string& message) { sink.warning(message); }

  // The recorder's frame rate, as the last video stated it: the drop warning's advice names it.
  void recordedAt(std::optional<double> rate) {
    if (rate) frameRate = rate;
  }

  int64_t frames() const { return sequence.frames() + static_cast<int64_t>(waiting.size()); }
  Summary& summary() { return result_.summary; }

  RunResult finish();

 private:
  void takeCensuses();
  void emit(const std::string& source, FrameResult result, FrameLook look, const FrameImage& image, Stamp stamp);
  void emitReady(std::vector<FrameResult> ready);

  struct Waiting {
    std::string source;
    std::unique_ptr<FrameImage> image;
    Stamp stamp;
    FrameLook look;
  };

  RecordSink& sink;
  Counter& progress;
  Sequence sequence;
  RunResult result_;
  RecordingReader recording;
  bool exactOnly = false;
  std::deque<Waiting> waiting;  // frames the recording reader holds, in order
  FrameLook previousLook;       // of the last frame handed on, if it may have been a marker
  std::optional<double> frameRate;
};

}  // namespace reader
