// The receiver's input pipeline, as truckcast-read, the Python binding and the dataset export drive it:
// the inputs of one run (PNG files decoded on threads and taken in order, raw frame streams) become one
// sequence of records, handed to a sink with the censuses as they close, and a summary of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/cells.h"
#include "reader/recording_reader.h"
#include "reader/sequence.h"
#include "reader/summary.h"
#include "reader/input_error.h"
#include "reader/top_rows.h"

namespace reader {

// The size and pixel layout of raw frames (--raw, --pixel-format).
struct RawGeometry {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format = PixelFormat::Rgb24;
};

struct PipelineOptions {
  // PNG files, video files (any file that is not a PNG, by content), directories of PNG files, and "-":
  // a video (Matroska, MPEG-TS) on standard input.
  std::vector<std::string> inputs;
  std::optional<RawGeometry> raw;  // set: the inputs are raw frame streams
  ReadSettings settings;
  ModelSettings model;        // the model read where the exact read refuses
  int threads = 0;            // PNG files decoded at a time, a video decoder's threads; 0: one per core
  std::optional<int> stream;  // the video stream to read (its index in the file); unset: the first one
  bool progress = false;      // a progress bar on standard error (shown only when that is a terminal)
  // The sink asks for whole frames (the dataset export): raw frames are read whole instead of their top
  // rows only, since a raw frame's bytes cannot be read again once the stream has passed them, and a
  // video frame whose record waits (while the model read calibrates) keeps its decoded picture. Without
  // it a waiting video frame keeps nothing: holding hundreds of decoded frames made the decoder allocate
  // new ones and halved the reading speed of a lossy 1080p H.264 file.
  bool wholeFrames = false;
  // PNG files whose top rows read as a marker are decoded whole on the decoding threads, so that asking
  // FrameImage for a census's marker does not decode it again on the sink's thread.
  bool wholeMarkers = false;
};

// The whole picture of the frame whose record is being handed over, decoded only on request, so that a
// sink that wants a few frames whole (the census markers of a dataset export) pays for those only: a PNG
// file is decoded again in whole; a video frame, which the decoder gives whole anyway, is converted to
// RGB from the decoder's frame; a raw frame read whole (PipelineOptions::wholeFrames) is converted.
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

// Where the records go, in sequence order, on the thread that called runPipeline.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void frame(const Record& record, const FrameImage& image) = 0;
  // A census, once the next marker, an unreadable frame or the end of the run closed it.
  virtual void census(const Census& census) = 0;
  // An input, or the rest of one, that could not be read (the message names it); the run goes on.
  virtual void failure(const std::string& message) = 0;
  // Something the user should know about an input that was read (a video recorded below the game's frame
  // rate); printed on standard error unless a sink keeps it.
  virtual void warning(const std::string& message);
};

// Below this average frame rate a video has dropped frames of the game, which runs at 60: the channel has
// no frame counter, so the detections in them are lost without a trace.
constexpr double lowestFrameRate = 50;

struct RunResult {
  Summary summary;
  bool allRead = true;  // false when an input, or part of one, could not be read
};

// One recording fed a frame at a time from memory (the Python module's Recording), read as runPipeline
// reads the frames of an input: the exact read, the model read where it refuses, the census numbering.
// Records reach the sink in order once final, which a calibration gathering frames holds back.
class FrameFeed {
 public:
  FrameFeed(const ReadSettings& settings, const ModelSettings& model, RecordSink& sink);
  ~FrameFeed();
  // `frame` holds at least the rows that rowsNeeded(height, settings) names. Its image cannot be had.
  void push(const std::string& source, const FrameRows& frame);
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
