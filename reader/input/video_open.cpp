// Opening a video, step by step: the bytes (a descriptor or memory) behind our own I/O callbacks, never a
// path that libavformat would parse as a URL; the container, probed among the usual video containers only
// and never allowed to open another resource (a playlist naming further files is refused); the stream;
// and its decoder on frame threads. Each step refuses what it cannot open in the input's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reader/cores.h"
#include "reader/input/video_state.h"

namespace reader {

namespace {

// The containers a capture comes in, by libavformat's demuxer names. Probing by content over every
// demuxer would also take image sequences, playlists and raw streams that only look like something.
const char* const videoContainers =
    "matroska,webm,mov,mp4,avi,mpegts,flv,nut,ivf,asf,yuv4mpegpipe,mpeg,h264,hevc,mjpeg,m4v";
// What the fuzz target covers: the containers and codecs that the tests encode.
const char* const fuzzedContainers = "matroska,webm,mov,mp4,avi,mpegts";
const char* const fuzzedCodecs = "ffv1,h264,hevc,vp9,mjpeg";

constexpr int ioBufferSize = 1 << 16;

const char* const withoutIndex =
    "the file is cut off before the recorder finished writing its index (an MP4 or MOV file gets it when "
    "the recording stops), so none of its frames can be found; if the recorder is still running, stop it "
    "and read the file again; otherwise the frames are lost to this reader: record to Matroska (.mkv) or "
    "MPEG-TS (.ts), which can be read up to where they are cut";

const char* mediaTypeName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitles";
    case AVMEDIA_TYPE_DATA: return "data";
    case AVMEDIA_TYPE_ATTACHMENT: return "an attachment";
    default: return "of an unknown kind";
  }
}

// "the file has one stream, number 0 (video)", "the file has 3 streams, numbered from 0: 0 video, 1 audio,
// 2 subtitles": the numbers that --stream takes.
std::string describeStreams(const AVFormatContext* format) {
  const unsigned count = format->nb_streams;
  if (count == 0) return "the file has no stream";
  if (count == 1)
    return std::string("the file has one stream, number 0 (") +
           mediaTypeName(format->streams[0]->codecpar->codec_type) + ")";
  std::string text = "the file has " + std::to_string(count) + " streams, numbered from 0:";
  for (unsigned i = 0; i < count && i < 16; ++i)
    text += (i == 0 ? " " : ", ") + std::to_string(i) + " " + mediaTypeName(format->streams[i]->codecpar->codec_type);
  if (count > 16) text += ", ...";
  return text;
}

// Nothing a file names is opened: no playlists, no external tracks, no other protocols.
int refuseNested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The ticks from frame to frame where the stream is known to run at a constant rate, else 0. A transport
// stream is where packets get lost on the way, and its video runs at a constant rate there (its real and
// average frame rates agree): a frame time that passes without a packet is a loss. Other containers state
// no such thing reliably (Matroska gives a variable-rate file its average as both), so their gaps are
// taken as the recording's own.
double constantFrameInterval(const AVFormatContext& format, const AVStream& stream) {
  const AVRational real = stream.r_frame_rate, average = stream.avg_frame_rate, timeBase = stream.time_base;
  if (std::strcmp(format.iformat->name, "mpegts") == 0 && real.num > 0 && real.den > 0 &&
      av_cmp_q(real, average) == 0 && timeBase.num > 0)
    return static_cast<double>(timeBase.den) * real.den / (static_cast<double>(timeBase.num) * real.num);
  return 0;
}

bool isRegularFile(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int VideoInput::State::readBytes(uint8_t* into, int count) {
  if (memory) {
    const size_t left = size - position;
    if (left == 0) return AVERROR_EOF;
    const size_t taken = std::min(left, static_cast<size_t>(count));
    std::memcpy(into, memory + position, taken);
    position += taken;
    return static_cast<int>(taken);
  }
  for (;;) {
    ssize_t got = ::read(descriptor, into, static_cast<size_t>(count));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

// libavformat's read callback: the next bytes, the first of which are kept to tell an MP4 file by.
int VideoInput::State::read(void* opaque, uint8_t* into, int count) {
  auto* state = static_cast<State*>(opaque);
  const int got = state->readBytes(into, count);
  if (got > 0 && state->headSize < sizeof state->head) {
    const size_t taken = std::min(sizeof state->head - state->headSize, static_cast<size_t>(got));
    std::memcpy(state->head + state->headSize, into, taken);
    state->headSize += taken;
  }
  return got;
}

int64_t VideoInput::State::seek(void* opaque, int64_t offset, int whence) {
  auto* state = static_cast<State*>(opaque);
  if (state->memory) {
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return static_cast<int64_t>(state->size);
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<int64_t>(state->position) + offset; break;
      case SEEK_END: target = static_cast<int64_t>(state->size) + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > static_cast<int64_t>(state->size)) return AVERROR(EINVAL);
    state->position = static_cast<size_t>(target);
    return target;
  }
  if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
    struct stat status {};
    return fstat(state->descriptor, &status) == 0 ? status.st_size : AVERROR(errno);
  }
  off_t done = lseek(state->descriptor, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return done < 0 ? AVERROR(errno) : done;
}

// An ISO media file (MP4, MOV) opens with one of these boxes.
bool VideoInput::State::startsLikeMp4() const {
  if (headSize < 8) return false;
  for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
    if (std::memcmp(head + 4, box, 4) == 0) return true;
  return false;
}

VideoInput::VideoInput(const VideoSource& source, const VideoSettings& settings,
                       std::function<RowRange(int32_t width, int32_t height)> rowsWanted)
    : state(std::make_unique<State>()) {
  State& s = *state;
  s.name = source.name;
  try {
    quietFfmpeg();
  } catch (const std::runtime_error& error) {
    s.refuse(error.what());
  }
  s.rowsWanted = std::move(rowsWanted);
  s.openSource(source);
  s.openContainer(settings.restricted);
  s.chooseStream(settings.stream);
  s.openDecoder(settings);
}

void VideoInput::State::openSource(const VideoSource& source) {
  if (source.memory) {
    memory = source.memory;
    size = source.size;
  } else if (source.name == "-") {
    descriptor = STDIN_FILENO;
    seekable = isRegularFile(descriptor);
  } else {
    descriptor = open(source.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) refuse(std::string("cannot open: ") + std::strerror(errno));
    ownsDescriptor = true;
    seekable = isRegularFile(descriptor);
  }
}

void VideoInput::State::openContainer(bool restricted) {
  auto* buffer = static_cast<uint8_t*>(ffmpeg().av_malloc(ioBufferSize));
  io = buffer ? ffmpeg().avio_alloc_context(buffer, ioBufferSize, 0, this, State::read, nullptr,
                                            seekable ? State::seek : nullptr)
              : nullptr;
  if (!io) {
    ffmpeg().av_free(buffer);
    refuse("out of memory");
  }
  format = ffmpeg().avformat_alloc_context();
  if (!format) refuse("out of memory");
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuseNested;
  AVDictionary* options = nullptr;
  ffmpeg().av_dict_set(&options, "format_whitelist", restricted ? fuzzedContainers : videoContainers, 0);
  if (restricted) ffmpeg().av_dict_set(&options, "codec_whitelist", fuzzedCodecs, 0);
  int opened = ffmpeg().avformat_open_input(&format, "", nullptr, &options);
  ffmpeg().av_dict_free(&options);
  if (opened < 0) {  // avformat_open_input frees the context on failure
    if (startsLikeMp4()) refuse(withoutIndex);
    refuse("neither an image (PNG, JPEG, WebP, BMP) nor a video that can be read: " + ffmpegError(opened));
  }
  int found = ffmpeg().avformat_find_stream_info(format, nullptr);
  if (found < 0) refuse("cannot find the streams of the video: " + ffmpegError(found));
}

void VideoInput::State::chooseStream(std::optional<int> stream) {
  if (stream) {
    if (*stream < 0 || *stream >= static_cast<int>(format->nb_streams))
      refuse("there is no stream " + std::to_string(*stream) + ": " + describeStreams(format));
    const AVMediaType type = format->streams[*stream]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO)
      refuse("stream " + std::to_string(*stream) + " is " + mediaTypeName(type) +
             ", not video: " + describeStreams(format));
    streamIndex = *stream;
  } else {
    for (unsigned i = 0; i < format->nb_streams && streamIndex < 0; ++i) {
      const AVStream* candidate = format->streams[i];
      // A cover picture is a video stream of one frame; it is not the recording.
      if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC))
        streamIndex = static_cast<int>(i);
    }
    if (streamIndex < 0) refuse("the file holds no video stream");
  }
  // The other streams are demuxed but not decoded: their packets tell where the recording ends.
  const AVStream* chosen = format->streams[streamIndex];
  timeBase = chosen->time_base;
  startTime = chosen->start_time;
}

void VideoInput::State::openDecoder(const VideoSettings& settings) {
  const AVStream* stream = format->streams[streamIndex];
  const AVCodec* decoder = ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder)
    refuse("no decoder for the video's codec (" + std::string(ffmpeg().avcodec_get_name(stream->codecpar->codec_id)) +
           ")");
  codec = ffmpeg().avcodec_alloc_context3(decoder);
  if (!codec) refuse("out of memory");
  if (ffmpeg().avcodec_parameters_to_context(codec, stream->codecpar) < 0)
    refuse("the video's codec parameters cannot be used");
  codec->pkt_timebase = stream->time_base;
  codec->thread_count = threadsOrCores(settings.threads);
  losses = LossTracker(av_q2d(timeBase), constantFrameInterval(*format, *stream), codec->thread_count);
  codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Corrupt frames come out flagged, so that each becomes a record instead of a silent gap.
  codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  // A frame that the decoder conceals is not what was captured; with frame threads the concealment flag
  // does not reach the frame, so a damaged packet is made to fail instead.
  codec->err_recognition |= AV_EF_EXPLODE;
  codec->max_pixels = settings.maximumPixels;
  AVDictionary* codecOptions = nullptr;
  if (settings.restricted) ffmpeg().av_dict_set(&codecOptions, "codec_whitelist", fuzzedCodecs, 0);
  int opened = ffmpeg().avcodec_open2(codec, decoder, &codecOptions);
  ffmpeg().av_dict_free(&codecOptions);
  if (opened < 0) refuse(std::string("cannot open the ") + decoder->name + " decoder: " + ffmpegError(opened));
  packet = ffmpeg().av_packet_alloc();
  frame = ffmpeg().av_frame_alloc();
  if (!packet || !frame) refuse("out of memory");
}

}  // namespace reader
