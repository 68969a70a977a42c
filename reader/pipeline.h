// The receiver's input pipeline, as truckcast-read, the Python binding and the dataset export drive it:
// the inputs of one run (screenshots decoded on threads and taken in order, raw frame streams) become one
// sequence of records, handed to a sink with the censuses as they close, and a summary of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/decode/cells.h"
#include "reader/decode/image_view.h"
#include "reader/decode/recording_reader.h"
#include "reader/decode/sequence.h"
#include "reader/summary.h"
#include "reader/input/input_error.h"
#include "reader/input/top_rows.h"
#include "reader/options.h"

namespace reader {

// How far a run has got, for a progress display.
struct RunProgress {
  int64_t done = 0;  // frames read, in input order (records held by a calibration included)
  // The frames the whole run will give, every input counted: PNG files one each, a video by its stream's
  // frame count or else its duration times its frame rate, a raw file by its size. Unset while an input's
  // share is unknown (standard input, a video that states neither); once the run ends it is `done`.
  std::optional<int64_t> total;
  bool finished = false;  // the last call of the run
};

// What to read (reader/options.h) and how the run hands it over.
struct PipelineOptions : ReadOptions {
  PipelineOptions() = default;
  explicit PipelineOptions(ReadOptions read) : ReadOptions(std::move(read)) {}

  // Called after each frame and once at the end, on the thread that called runPipeline; unset: the
  // inputs are not counted ahead.
  std::function<void(const RunProgress&)> progress;
  // The sink asks for whole frames (the dataset export): raw frames are read whole instead of their top
  // rows only, since a raw frame's bytes cannot be read again once the stream has passed them, and a
  // video frame whose record waits (while the model read calibrates) keeps its decoded picture. Without
  // it a waiting video frame keeps nothing: holding hundreds of decoded frames made the decoder allocate
  // new ones and halved the reading speed of a lossy 1080p H.264 file.
  bool wholeFrames = false;
  // Screenshots whose top rows read as a marker are decoded whole on the decoding threads, so that asking
  // FrameImage for a census's marker does not decode it again on the sink's thread.
  bool wholeMarkers = false;
};

// The whole picture of the frame whose record is being handed over, decoded only on request, so that a
// sink that wants a few frames whole (the census markers of a dataset export) pays for those only: a
// screenshot is decoded again in whole; a video frame, which the decoder gives whole anyway, is converted
// to RGB from the decoder's frame; a raw frame read whole (PipelineOptions::wholeFrames) is converted.
// It is valid only during the sink's frame() call. Otherwise a raw stream keeps nothing but the rows it
// reads, so there, for a waiting video frame without wholeFrames, and for a video packet that did not
// decode, image() throws InputError.
class FrameImage {
 public:
  virtual ~FrameImage() = default;
  virtual RgbImage image() const = 0;
  // A copy for a frame whose record waits (while the model read gathers frames to calibrate on).
  virtual std::unique_ptr<FrameImage> clone() const = 0;
};

// Where the library's messages for the user go, as they come; the library prints nothing itself:
// truckcast-read prints them on standard error with its name, the Python module raises them or issues
// them as warnings.
class Messages {
 public:
  virtual ~Messages() = default;
  // An input, or the rest of one, that could not be read (the message names it); the run goes on.
  virtual void failure(const std::string& message) = 0;
  // Something the user should know about what was read: censuses that look incomplete (the recorder
  // dropped frames), a video recorded below the game's frame rate, raw frames whose size or pixel format
  // seems wrong.
  virtual void warning(const std::string& message) = 0;
};

// Where the records go, in sequence order, on the thread that called runPipeline, with the messages.
class RecordSink : public Messages {
 public:
  virtual void frame(const Record& record, const FrameImage& image) = 0;
  // A census, once the next marker, an unreadable frame or the end of the run closed it.
  virtual void census(const Census& census) = 0;
  // What a frame whose record must wait (while the model read gathers frames to calibrate on) keeps of its
  // picture until frame() is handed it. Asked, in frame order, only of a frame that may turn out a marker:
  // `exact` is the exact read's result, which a marker's record keeps, and `frame` the record's number to
  // come. By default the picture itself (a video decoder's frame, 3 MB at 1080p: a calibration can wait on
  // hundreds); null keeps nothing, the sink having taken what it needs.
  virtual std::unique_ptr<FrameImage> keep(int64_t frame, const FrameResult& exact, const FrameImage& image) {
    (void)frame, (void)exact;
    return image.clone();
  }
};

// Below this average frame rate a video has likely dropped frames of the game (which runs at 60, as
// most do): the channel has no frame counter, so the detections in them are lost, often without a sign.
constexpr double lowestFrameRate = 50;

struct RunResult {
  Summary summary;
  bool allRead = true;  // false when an input, or part of one, could not be read
};

// How a frame feed hands over its censuses: judged by their neighbours as runPipeline hands them (two
// censuses late, flagged with the drops they show), or each as soon as it closes, for a caller that
// judges them against a truth of its own (the scenario runner).
enum class CensusHandover { Judged, AsTheyClose };

// One recording fed a frame at a time from memory (the Python module's Recording, the scenario runner),
// read as runPipeline reads the frames of an input: the exact read, the model read where it refuses, the
// census numbering. Records reach the sink in order once final, which a calibration gathering frames
// holds back (never with ModelSettings::exactOnly: then each record reaches the sink within its push).
class FrameFeed {
 public:
  FrameFeed(const ReadSettings& settings, const ModelSettings& model, RecordSink& sink,
            CensusHandover handover = CensusHandover::Judged);
  ~FrameFeed();
  // The feed reads the rows it needs where they lie, during the call: the image need not outlive it, and
  // the sink cannot have it. Throws std::invalid_argument, naming `source`, for a view imageFault refuses.
  void push(const std::string& source, const ImageView& image);
  // The end of the recording: the frames held back and the open census go to the sink. No push after.
  RunResult finish();

 private:
  struct State;
  std::unique_ptr<State> state;
};

// Reads every input in order as one sequence. Throws nothing for bad input: each failure goes to the sink.
// An exception thrown by the sink ends the run (its threads stopped, its files closed) and leaves here.
RunResult runPipeline(const PipelineOptions& options, RecordSink& sink);

}  // namespace reader
