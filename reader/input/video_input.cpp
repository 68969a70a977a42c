// Demuxing and decoding, a step at a time, on libavcodec's frame threads: each step takes a frame, a decode
// error or the end from the decoder, or feeds it the next packet of the stream. The loss tracker turns
// what comes out into decode errors in their places; the container's failures are thrown once the frames
// decoded before them are handed out. The open steps are in video_open.cpp, the frames' description in
// video_frame.cpp, FFmpeg's loader in ffmpeg_library.cpp.
#include "reader/input/video_input.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "reader/input/video_state.h"

namespace reader {

namespace {

const char* const onAPipe =
    "an MP4 or MOV file whose index lies at its end cannot be read from a pipe: give the file's name, or "
    "pipe Matroska or MPEG-TS (ffmpeg -i FILE -c copy -f matroska -)";

std::optional<int64_t> timeStamp(int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return std::nullopt;
  return pts;
}

// The frame's time stamp and its time from the stream's start; the start is the first time stamp seen
// when the container states none.
void stamp(VideoFrame& out, std::optional<int64_t> pts, int64_t& startTime, AVRational timeBase) {
  out.pts.reset();
  out.time.reset();
  if (!pts) return;
  out.pts = pts;
  if (startTime == AV_NOPTS_VALUE) startTime = *pts;
  const int64_t micros = ffmpeg().av_rescale_q(*pts - startTime, timeBase, AVRational{1, 1000000});
  out.time = static_cast<double>(micros) / 1e6;
}

}  // namespace

VideoInput::State::~State() {
  // Where FFmpeg's libraries could not be loaded nothing of theirs was made, and asking for them again
  // would throw out of this destructor.
  if (io || format || codec || packet || frame || bandScaler) {
    ffmpeg().sws_freeContext(bandScaler);
    ffmpeg().av_frame_free(&frame);
    ffmpeg().av_packet_free(&packet);
    ffmpeg().avcodec_free_context(&codec);
    ffmpeg().avformat_close_input(&format);
    if (io) ffmpeg().av_freep(&io->buffer);
    ffmpeg().avio_context_free(&io);
  }
  if (ownsDescriptor) close(descriptor);
}

VideoInput::~VideoInput() = default;

std::optional<double> VideoInput::duration() const {
  const AVFormatContext* format = state->format;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  const AVStream* stream = format->streams[state->streamIndex];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  return std::nullopt;
}

std::optional<double> VideoInput::frameRate() const {
  const AVRational rate = state->format->streams[state->streamIndex]->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
  return av_q2d(rate);
}

std::optional<int64_t> VideoInput::frameCount() const {
  const AVStream* stream = state->format->streams[state->streamIndex];
  if (stream->nb_frames > 0) return stream->nb_frames;
  const std::optional<double> seconds = duration(), rate = frameRate();
  if (!seconds || !rate) return std::nullopt;
  return std::llround(*seconds * *rate);
}

void VideoInput::State::frameReceived() {
  frameHeld = true;
  losses.received(timeStamp(frame->pts));
}

// At the end of the stream: the packets that never gave a frame, then whether the stream ended where its
// container says it does.
void VideoInput::State::streamEnded() {
  finished = true;
  losses.ended();
  if (demuxFailure || format->duration == AV_NOPTS_VALUE || format->duration <= 0 || lastPacketEnd == AV_NOPTS_VALUE ||
      format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
    return;
  // The container states its duration in its header: a file cut off ends well before it.
  const int64_t start = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  const int64_t end = start + format->duration;
  const AVRational rate = format->streams[streamIndex]->avg_frame_rate;
  const int64_t interval = rate.num > 0 && rate.den > 0 ? ffmpeg().av_rescale(AV_TIME_BASE, rate.den, rate.num) : 0;
  const int64_t tolerance = std::max<int64_t>(AV_TIME_BASE / 4, 3 * interval);
  if (lastPacketEnd + tolerance < end) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the streams end at %.3f s, before the %.3f s that the container states: "
                  "the file is cut off or damaged",
                  static_cast<double>(lastPacketEnd - start) / AV_TIME_BASE,
                  static_cast<double>(format->duration) / AV_TIME_BASE);
    demuxFailure = failure(text);
  }
}

void VideoInput::State::step() {
  if (receiveFirst || draining) {
    int received = ffmpeg().avcodec_receive_frame(codec, frame);
    if (received == 0) return frameReceived();
    if (received == AVERROR_EOF) return streamEnded();
    if (received != AVERROR(EAGAIN)) {
      receiveFirst = false;
      return decoderFailed(received, std::nullopt);
    }
    if (draining) return streamEnded();  // a decoder that asks for input after its flush has nothing left
  }
  receiveFirst = true;
  if (packetPending || readPacket()) sendPacket();
}

bool VideoInput::State::readPacket() {
  int read = ffmpeg().av_read_frame(format, packet);
  if (read < 0) {
    // An MP4 or MOV file with its index at the end has been read through to the index, and its frames
    // lie behind: a pipe cannot go back to them.
    if (read != AVERROR_EOF && !seekable && std::strncmp(format->iformat->name, "mov", 3) == 0)
      demuxFailure = failure(onAPipe);
    else if (read != AVERROR_EOF)
      demuxFailure = failure("the container cannot be read to its end: " + ffmpegError(read));
    ffmpeg().avcodec_send_packet(codec, nullptr);
    draining = true;
    return false;
  }
  const AVStream* stream = format->streams[packet->stream_index];
  if (packet->pts != AV_NOPTS_VALUE)
    lastPacketEnd = std::max(lastPacketEnd, ffmpeg().av_rescale_q(packet->pts + packet->duration, stream->time_base,
                                                                  AVRational{1, AV_TIME_BASE}));
  if (packet->stream_index != streamIndex) {
    ffmpeg().av_packet_unref(packet);
    return false;
  }
  return true;
}

void VideoInput::State::sendPacket() {
  packetPending = false;
  const std::optional<int64_t> pts = timeStamp(packet->pts);
  const bool key = packet->flags & AV_PKT_FLAG_KEY, corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
  int sent = ffmpeg().avcodec_send_packet(codec, packet);
  if (sent == AVERROR(EAGAIN)) {
    packetPending = true;  // the decoder has frames to give first; the packet is sent after them
    return;
  }
  ffmpeg().av_packet_unref(packet);
  // The decoder has taken the packet even when it answers an error, which may be about an earlier one
  // (on frame threads): the packet is tracked like any other, and the one that gives no frame is the
  // decode error.
  losses.sent(pts, key, corrupt);
  if (sent < 0) decoderFailed(sent, pts);
}

void VideoInput::State::decoderFailed(int code, std::optional<int64_t> pts) {
  const std::string text = ffmpegError(code);
  if (!losses.failed(pts, text)) refuse("the decoder fails on every packet: " + text);
}

bool VideoInput::next(VideoFrame& out) {
  State& s = *state;
  out.rows.rows.clear();
  out.whole.rows.clear();
  out.error.clear();
  for (;;) {
    if (std::deque<DecodeError>& errors = s.losses.errors(); !errors.empty()) {
      s.frameValid = false;
      stamp(out, errors.front().pts, s.startTime, s.timeBase);
      out.decoded = false;
      out.error = std::move(errors.front().message);
      errors.pop_front();
      return true;
    }
    if (s.frameHeld) {
      s.frameHeld = false;
      s.frameValid = true;
      stamp(out, timeStamp(s.frame->pts != AV_NOPTS_VALUE ? s.frame->pts : s.frame->best_effort_timestamp), s.startTime,
            s.timeBase);
      out.decoded = s.describeFrame(out);
      if (out.decoded && s.losses.damagedAt(s.frame->pts)) {
        out.decoded = false;
        out.rows.rows.clear();
        out.whole.rows.clear();
        out.error = "the frame is predicted from a damaged one, with no key frame since";
      }
      return true;
    }
    if (s.finished) {
      if (s.demuxFailure) {
        std::string failure = std::move(*s.demuxFailure);
        s.demuxFailure.reset();
        throw InputError(failure);
      }
      return false;
    }
    s.frameValid = false;
    s.step();
  }
}

std::shared_ptr<const VideoPicture> VideoInput::picture() const {
  const State& s = *state;
  if (!s.frameValid) s.refuse("no decoded picture for this frame");
  std::shared_ptr<VideoPicture> picture(new VideoPicture);
  picture->name = s.name;
  AVFrame* kept = ffmpeg().av_frame_clone(s.frame);
  if (!kept) s.refuse("out of memory");
  picture->frame = kept;
  return picture;
}

}  // namespace reader
