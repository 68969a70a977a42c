// What an open video holds, shared by the video input's parts: the open steps (video_open.cpp), the
// description of each decoded frame (video_frame.cpp) and the demuxing and decoding (video_input.cpp).
// Included by those files only: FFmpeg's types stay in them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reader/input/ffmpeg_library.h"
#include "reader/input/loss_tracker.h"
#include "reader/input/video_input.h"

namespace reader {

struct VideoInput::State {
  // Where the bytes come from.
  std::string name;
  int descriptor = -1;
  bool ownsDescriptor = false;
  const uint8_t* memory = nullptr;
  size_t size = 0;
  size_t position = 0;
  bool seekable = true;   // false: a pipe, read once from start to end
  uint8_t head[12] = {};  // the input's first bytes, to tell an MP4 or MOV file from what libavformat says
  size_t headSize = 0;

  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool frameValid = false;  // `frame` holds the last decoded frame (for image())
  SwsContext* bandScaler = nullptr;
  std::vector<uint8_t> band;  // the converted top rows of the last frame

  int streamIndex = -1;
  AVRational timeBase{1, 1};
  int64_t startTime = AV_NOPTS_VALUE;
  std::function<RowRange(int32_t, int32_t)> rowsWanted;
  bool draining = false;                    // the demuxer has ended; the decoder is being flushed
  bool finished = false;                    // the decoder has given its last frame
  bool packetPending = false;               // `packet` was refused with EAGAIN and is sent again
  bool receiveFirst = true;                 // false right after the decoder returned an error: feed it a packet first
  bool frameHeld = false;                   // `frame` came out of the decoder and is not handed out yet
  LossTracker losses;                       // set up for the stream as its decoder opens
  int64_t lastPacketEnd = AV_NOPTS_VALUE;   // of any stream, in AV_TIME_BASE units
  std::optional<std::string> demuxFailure;  // thrown once the frames decoded before it are handed out

  ~State();

  // Every message about this input: its name, then what is wrong.
  std::string failure(const std::string& what) const { return name + ": " + what; }
  [[noreturn]] void refuse(const std::string& what) const { throw InputError(failure(what)); }

  // The open steps, in this order, and libavformat's callbacks into the bytes (video_open.cpp).
  void openSource(const VideoSource& source);
  void openContainer(bool restricted);
  void chooseStream(std::optional<int> stream);
  void openDecoder(const VideoSettings& settings);
  static int read(void* opaque, uint8_t* into, int count);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  int readBytes(uint8_t* into, int count);
  bool startsLikeMp4() const;

  // Points `out.rows` at the wanted rows of the decoded frame (video_frame.cpp).
  bool describeFrame(VideoFrame& out);

  // One step of demuxing and decoding, and what it may end in (video_input.cpp).
  void step();
  bool readPacket();  // the stream's next packet into `packet`; false for none to send (another stream's, the end)
  void sendPacket();
  void frameReceived();
  void decoderFailed(int code, std::optional<int64_t> pts);
  void streamEnded();
};

}  // namespace reader
