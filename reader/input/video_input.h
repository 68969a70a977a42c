// Video files read through libavformat and libavcodec, frame by frame as the decoder gives them: only
// the top rows of each frame are looked at (the luma plane of planar YUV, the pixels of packed RGB) and
// at most that band is converted. No FFmpeg type appears here; they stay in the video input's own files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reader/input/input_error.h"
#include "reader/input/top_rows.h"

namespace reader {

// Where a video comes from: a file, standard input ("-"), or bytes in memory (the fuzz target).
struct VideoSource {
  std::string name;                 // the file, or "-", in records and messages
  const uint8_t* memory = nullptr;  // when set, the video is these `size` bytes, and `name` only names them
  size_t size = 0;
};

struct VideoSettings {
  std::optional<int> stream;  // the stream index to read; unset: the first video stream
  int threads = 0;            // the decoder's threads; 0: one per core
  bool restricted = false;    // only the containers and codecs that the fuzz target covers
  int64_t maximumPixels = int64_t{maximumImageSide} * maximumImageSide;  // a larger frame is refused
};

// One event of a video: a decoded frame's top rows, or a packet or frame that could not be decoded.
struct VideoFrame {
  bool decoded = false;  // false: a decode error, described in `error`
  std::string error;
  FrameRows rows;  // the rows wanted, valid until the next call to next()
  // Every fourth row of the whole picture, as decoded (8-bit luma or packed RGB; none for other
  // layouts), for telling a repeated frame from the next one; valid as `rows` is.
  FrameRows whole;
  std::optional<int64_t> pts;  // in the stream's time base; best_effort_timestamp where pts is missing
  std::optional<double> time;  // seconds from the stream's start, rounded to microseconds
  // The frame is limited-range YUV (luma 16 to 235), whose rows were stretched to full range as read.
  bool limitedRange = false;
};

// A decoded frame kept past the next call to VideoInput::next(): a reference to the decoder's picture,
// not a copy, converted to RGB only when asked.
class VideoPicture {
 public:
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;
  RgbImage image() const;

 private:
  friend class VideoInput;
  VideoPicture() = default;
  std::string name;
  void* frame = nullptr;  // an AVFrame; FFmpeg's types stay in the video input's own files
};

class VideoInput {
 public:
  // Opens and probes the video; throws InputError when it cannot be read at all, or has no video stream
  // (or not the one asked for).
  VideoInput(const VideoSource& source, const VideoSettings& settings,
             std::function<RowRange(int32_t width, int32_t height)> rowsWanted);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  // The next frame or decode error; false at the end of the video. Throws InputError when the
  // container cannot be read further (the frames before have been handed out).
  bool next(VideoFrame& frame);
  // The last decoded frame, kept for its whole picture; throws InputError after a decode error.
  std::shared_ptr<const VideoPicture> picture() const;
  // The video's duration in seconds as its container states it; unset when unknown.
  std::optional<double> duration() const;
  // The video stream's average frame rate as the container states it; unset when unknown.
  std::optional<double> frameRate() const;
  // The frames the video holds: the count its container states, or else its duration times its frame
  // rate; unset when it states neither. A count for a progress display, not a promise.
  std::optional<int64_t> frameCount() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace reader
