// libavformat demuxes from a descriptor or from memory through our own I/O callbacks, never from a path
// it would parse as a URL, and may not open any other resource (a playlist naming further files is
// refused); libavcodec decodes on its frame threads. Each decoded frame is read where it lies: 8-bit luma
// and packed RGB rows are pointed at, deeper luma is shifted to 8 bits, anything else has its top band,
// and only that, converted to RGB by libswscale.
#include "reader/video_input.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace reader {

namespace {

// FFmpeg's libraries are opened at the first video, not linked: with every codec's own libraries they are
// about 130 shared objects, whose loading cost each start of truckcast-read some 45 ms (a batch of PNG
// captures, an `import truckcast` and every short run paid it for nothing). The table holds each function
// that this file calls; the sonames are those of the headers it was built with.
#define TRUCKCAST_FFMPEG_FUNCTIONS(X) \
  X(av_dict_free)                     \
  X(av_dict_set)                      \
  X(av_frame_alloc)                   \
  X(av_frame_clone)                   \
  X(av_frame_free)                    \
  X(av_free)                          \
  X(av_freep)                         \
  X(av_log_set_level)                 \
  X(av_malloc)                        \
  X(av_packet_alloc)                  \
  X(av_packet_free)                   \
  X(av_packet_unref)                  \
  X(av_pix_fmt_desc_get)              \
  X(av_read_frame)                    \
  X(av_rescale)                       \
  X(av_rescale_q)                     \
  X(av_strerror)                      \
  X(avcodec_alloc_context3)           \
  X(avcodec_find_decoder)             \
  X(avcodec_free_context)             \
  X(avcodec_get_name)                 \
  X(avcodec_open2)                    \
  X(avcodec_parameters_to_context)    \
  X(avcodec_receive_frame)            \
  X(avcodec_send_packet)              \
  X(avformat_alloc_context)           \
  X(avformat_close_input)             \
  X(avformat_find_stream_info)        \
  X(avformat_open_input)              \
  X(avio_alloc_context)               \
  X(avio_context_free)                \
  X(sws_freeContext)                  \
  X(sws_getCachedContext)             \
  X(sws_getContext)                   \
  X(sws_scale)

struct Ffmpeg {
#define TRUCKCAST_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  TRUCKCAST_FFMPEG_FUNCTIONS(TRUCKCAST_FFMPEG_POINTER)
#undef TRUCKCAST_FFMPEG_POINTER
};

Ffmpeg loadFfmpeg() {
  static const char* const libraries[] = {
      "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
      "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
      "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
      "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
  };
  std::vector<void*> handles;
  for (const char* library : libraries) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      throw std::runtime_error(std::string("video input needs FFmpeg's ") + library + ": " + dlerror());
    handles.push_back(handle);  // kept open for the process's life
  }
  Ffmpeg functions;
  const auto find = [&](const char* name) {
    for (void* handle : handles)
      if (void* symbol = dlsym(handle, name)) return symbol;
    throw std::runtime_error(std::string("video input: FFmpeg's libraries lack ") + name);
  };
#define TRUCKCAST_FFMPEG_FIND(name) functions.name = reinterpret_cast<decltype(functions.name)>(find(#name));
  TRUCKCAST_FFMPEG_FUNCTIONS(TRUCKCAST_FFMPEG_FIND)
#undef TRUCKCAST_FFMPEG_FIND
  return functions;
}

// The loaded functions; throws std::runtime_error (and tries again at the next call) where FFmpeg's
// libraries cannot be opened.
const Ffmpeg& ffmpeg() {
  static const Ffmpeg functions = loadFfmpeg();
  return functions;
}

// The containers a capture comes in, by libavformat's demuxer names. Probing by content over every
// demuxer would also take image sequences, playlists and raw streams that only look like something.
const char* const videoContainers =
    "matroska,webm,mov,mp4,avi,mpegts,flv,nut,ivf,asf,yuv4mpegpipe,mpeg,h264,hevc,mjpeg,m4v";
// What the fuzz target covers: the containers and codecs that the tests encode.
const char* const fuzzedContainers = "matroska,webm,mov,mp4,avi,mpegts";
const char* const fuzzedCodecs = "ffv1,h264,hevc,vp9,mjpeg";

constexpr int ioBufferSize = 1 << 16;
// A decoder that answers only errors, packet after packet, is given up on after this many.
constexpr int maximumErrorsInARow = 256;

// Limited-range luma to full range: 16 to 0, 235 to 255, clamped beyond.
const std::array<uint8_t, 256> limitedToFull = [] {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value)
    table[value] = static_cast<uint8_t>(std::clamp(((value - 16) * 255 * 2 / 219 + 1) / 2, 0, 255));
  return table;
}();

// libswscale's vector code may write this far past the last row of its output.
constexpr size_t scalerSlack = 256;

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

void quietLibraries() {
  static std::once_flag once;
  // FFmpeg's own log lines would interleave with the records' messages; every failure is reported by us.
  std::call_once(once, [] { ffmpeg().av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

struct VideoInput::State {
  std::string name;
  int descriptor = -1;
  bool ownsDescriptor = false;
  const uint8_t* memory = nullptr;
  size_t size = 0;
  size_t position = 0;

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
  bool draining = false;       // the demuxer has ended; the decoder is being flushed
  bool finished = false;       // the decoder has given its last frame
  bool packetPending = false;  // `packet` was refused with EAGAIN and is sent again
  bool receiveFirst = true;    // false right after the decoder returned an error: feed it a packet first
  bool frameHeld = false;      // `frame` came out of the decoder and is not handed out yet
  int errorsInARow = 0;
  // Time stamps of the packets sent that have not come out as a frame. Frames come out in presentation
  // order, so a packet whose time stamp lies before a frame's that has come out gave no frame. Given up
  // when time stamps are missing.
  std::vector<int64_t> packetsSent;
  int64_t lastFramePts = INT64_MIN;
  double frameInterval = 0;           // in time base units, for a constant-rate stream; 0 otherwise
  int64_t damageFrom = INT64_MAX;     // the earliest time stamp of a damaged or missing frame, until a key frame
  std::deque<int64_t> keyframesSent;  // time stamps of the last key frame packets sent
  int64_t lastSentPts = AV_NOPTS_VALUE;
  std::deque<std::pair<int64_t, int>> flaggedCorrupt;  // packets flagged corrupt, and the packets sent since
  bool trackingPackets = true;
  struct DecodeError {
    int64_t pts;
    std::string message;
  };
  std::deque<DecodeError> errors;           // handed out before anything else
  int64_t lastPacketEnd = AV_NOPTS_VALUE;   // of any stream, in AV_TIME_BASE units
  std::optional<std::string> demuxFailure;  // thrown once the frames decoded before it are handed out

  std::string lastError;  // the decoder's last error, for the packets that give no frame

  std::string lostPacket() const {
    return "the packet gave no frame" + (lastError.empty() ? std::string() : " (the decoder said: " + lastError + ")");
  }
  void decoderFailed(int code, int64_t pts);
  void reportLost(std::vector<int64_t> lost, int64_t next);
  void damage(int64_t pts);
  bool damagedAt(int64_t pts);
  bool describeFrame(VideoFrame& out);
  void frameReceived();
  void streamEnded();
  void step();

  ~State() {
    ffmpeg().sws_freeContext(bandScaler);
    ffmpeg().av_frame_free(&frame);
    ffmpeg().av_packet_free(&packet);
    ffmpeg().avcodec_free_context(&codec);
    ffmpeg().avformat_close_input(&format);
    if (io) ffmpeg().av_freep(&io->buffer);
    ffmpeg().avio_context_free(&io);
    if (ownsDescriptor) close(descriptor);
  }

  static int read(void* opaque, uint8_t* into, int count) {
    auto* state = static_cast<State*>(opaque);
    if (state->memory) {
      const size_t left = state->size - state->position;
      if (left == 0) return AVERROR_EOF;
      const size_t taken = std::min(left, static_cast<size_t>(count));
      std::memcpy(into, state->memory + state->position, taken);
      state->position += taken;
      return static_cast<int>(taken);
    }
    for (;;) {
      ssize_t got = ::read(state->descriptor, into, static_cast<size_t>(count));
      if (got > 0) return static_cast<int>(got);
      if (got == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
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

  // Nothing a file names is opened: no playlists, no external tracks, no other protocols.
  static int refuseNested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
};

VideoInput::VideoInput(const VideoSource& source, const VideoSettings& settings,
                       std::function<RowRange(int32_t width, int32_t height)> rowsWanted)
    : state(std::make_unique<State>()) {
  try {
    quietLibraries();
  } catch (const std::runtime_error& error) {
    throw InputError(source.name + ": " + error.what());
  }
  State& s = *state;
  s.name = source.name;
  s.rowsWanted = std::move(rowsWanted);
  bool seekable = true;
  if (source.memory) {
    s.memory = source.memory;
    s.size = source.size;
  } else if (source.name == "-") {
    s.descriptor = STDIN_FILENO;
    struct stat status {};
    seekable = fstat(s.descriptor, &status) == 0 && S_ISREG(status.st_mode);
  } else {
    s.descriptor = open(source.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.descriptor < 0) throw InputError(s.name + ": cannot open: " + std::strerror(errno));
    s.ownsDescriptor = true;
    struct stat status {};
    seekable = fstat(s.descriptor, &status) == 0 && S_ISREG(status.st_mode);
  }

  auto* buffer = static_cast<uint8_t*>(ffmpeg().av_malloc(ioBufferSize));
  s.io = buffer ? ffmpeg().avio_alloc_context(buffer, ioBufferSize, 0, &s, State::read, nullptr,
                                              seekable ? State::seek : nullptr)
                : nullptr;
  if (!s.io) {
    ffmpeg().av_free(buffer);
    throw InputError(s.name + ": out of memory");
  }
  s.format = ffmpeg().avformat_alloc_context();
  if (!s.format) throw InputError(s.name + ": out of memory");
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.format->io_open = State::refuseNested;
  AVDictionary* options = nullptr;
  ffmpeg().av_dict_set(&options, "format_whitelist", settings.restricted ? fuzzedContainers : videoContainers, 0);
  if (settings.restricted) ffmpeg().av_dict_set(&options, "codec_whitelist", fuzzedCodecs, 0);
  int opened = ffmpeg().avformat_open_input(&s.format, "", nullptr, &options);
  ffmpeg().av_dict_free(&options);
  if (opened < 0)  // avformat_open_input frees the context on failure
    throw InputError(s.name + ": not a PNG file, nor a video that can be read: " + errorText(opened));
  int found = ffmpeg().avformat_find_stream_info(s.format, nullptr);
  if (found < 0) throw InputError(s.name + ": cannot find the streams of the video: " + errorText(found));

  if (settings.stream) {
    if (*settings.stream < 0 || *settings.stream >= static_cast<int>(s.format->nb_streams))
      throw InputError(s.name + ": there is no stream " + std::to_string(*settings.stream) + " (the file has " +
                       std::to_string(s.format->nb_streams) + ")");
    if (s.format->streams[*settings.stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
      throw InputError(s.name + ": stream " + std::to_string(*settings.stream) + " is not a video stream");
    s.streamIndex = *settings.stream;
  } else {
    for (unsigned i = 0; i < s.format->nb_streams && s.streamIndex < 0; ++i) {
      const AVStream* stream = s.format->streams[i];
      // A cover picture is a video stream of one frame; it is not the recording.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        s.streamIndex = static_cast<int>(i);
    }
    if (s.streamIndex < 0) throw InputError(s.name + ": the file holds no video stream");
  }
  // The other streams are demuxed but not decoded: their packets tell where the recording ends.
  AVStream* stream = s.format->streams[s.streamIndex];
  s.timeBase = stream->time_base;
  // A transport stream is where packets get lost on the way, and its video runs at a constant rate there
  // (its real and average frame rates agree): a frame time that passes without a packet is a loss. Other
  // containers state no such thing reliably (Matroska gives a variable-rate file its average as both), so
  // their gaps are taken as the recording's own.
  const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate;
  if (std::strcmp(s.format->iformat->name, "mpegts") == 0 && real.num > 0 && real.den > 0 &&
      av_cmp_q(real, average) == 0 && s.timeBase.num > 0)
    s.frameInterval = static_cast<double>(s.timeBase.den) * real.den / (static_cast<double>(s.timeBase.num) * real.num);
  s.startTime = stream->start_time;

  const AVCodec* decoder = ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder)
    throw InputError(s.name + ": no decoder for the video's codec (" +
                     std::string(ffmpeg().avcodec_get_name(stream->codecpar->codec_id)) + ")");
  s.codec = ffmpeg().avcodec_alloc_context3(decoder);
  if (!s.codec) throw InputError(s.name + ": out of memory");
  if (ffmpeg().avcodec_parameters_to_context(s.codec, stream->codecpar) < 0)
    throw InputError(s.name + ": the video's codec parameters cannot be used");
  s.codec->pkt_timebase = stream->time_base;
  s.codec->thread_count =
      settings.threads > 0 ? settings.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  s.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Corrupt frames come out flagged, so that each becomes a record instead of a silent gap.
  s.codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  // A frame that the decoder conceals is not what was captured; with frame threads the concealment flag
  // does not reach the frame, so a damaged packet is made to fail instead.
  s.codec->err_recognition |= AV_EF_EXPLODE;
  s.codec->max_pixels = settings.maximumPixels;
  AVDictionary* codecOptions = nullptr;
  if (settings.restricted) ffmpeg().av_dict_set(&codecOptions, "codec_whitelist", fuzzedCodecs, 0);
  int codecOpened = ffmpeg().avcodec_open2(s.codec, decoder, &codecOptions);
  ffmpeg().av_dict_free(&codecOptions);
  if (codecOpened < 0)
    throw InputError(s.name + ": cannot open the " + decoder->name + " decoder: " + errorText(codecOpened));
  s.packet = ffmpeg().av_packet_alloc();
  s.frame = ffmpeg().av_frame_alloc();
  if (!s.packet || !s.frame) throw InputError(s.name + ": out of memory");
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

namespace {

// The frame's time stamp and its time from the stream's start; the start is the first time stamp seen
// when the container states none.
void stamp(VideoFrame& out, int64_t pts, int64_t& startTime, AVRational timeBase) {
  out.pts.reset();
  out.time.reset();
  if (pts == AV_NOPTS_VALUE) return;
  out.pts = pts;
  if (startTime == AV_NOPTS_VALUE) startTime = pts;
  const int64_t micros = ffmpeg().av_rescale_q(pts - startTime, timeBase, AVRational{1, 1000000});
  out.time = static_cast<double>(micros) / 1e6;
}

}  // namespace

// Points `out.rows` at the wanted rows of the decoded frame, converting them first where they are not
// 8-bit luma or a packed RGB layout that the cell reader takes. False (with `out.error`) when the frame
// cannot be read at all.
bool VideoInput::State::describeFrame(VideoFrame& out) {
  const int32_t width = frame->width, height = frame->height;
  if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
    out.error = "the decoder flagged the frame as corrupt";
    return false;
  }
  if (width <= 0 || height <= 0 || width > maximumImageSide || height > maximumImageSide) {
    out.error = "the decoder gave a frame of " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* layout = ffmpeg().av_pix_fmt_desc_get(pixelFormat);
  if (!layout) {
    out.error = "the decoder gave a frame in an unknown pixel format";
    return false;
  }
  FrameRows& rows = out.rows;
  const RowRange wanted = rowsWithin(rowsWanted(width, height), height);
  rows.width = width;
  rows.height = height;
  rows.firstRow = wanted.first;
  const AVComponentDescriptor& first = layout->comp[0];
  const bool luma = !(layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                       AV_PIX_FMT_FLAG_BITSTREAM)) &&
                    first.plane == 0 && first.offset == 0 && first.shift == 0;
  auto pointAt = [&](PixelFormat as) {
    rows.format = as;
    for (int32_t row = wanted.first; row < wanted.end(); ++row)
      rows.rows.push_back(frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0]);
    return true;
  };
  // Limited-range luma (16 to 235, what YUV video nearly always is) is stretched to full range, as a
  // conversion to RGB would: the model read's margins are in full-range levels.
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || pixelFormat == AV_PIX_FMT_YUVJ420P ||
                         pixelFormat == AV_PIX_FMT_YUVJ422P || pixelFormat == AV_PIX_FMT_YUVJ444P ||
                         pixelFormat == AV_PIX_FMT_YUVJ440P || pixelFormat == AV_PIX_FMT_YUVJ411P;
  if (luma && first.step == 1 && first.depth == 8 && fullRange) return pointAt(PixelFormat::Grey8);
  if (pixelFormat == AV_PIX_FMT_RGB24) return pointAt(PixelFormat::Rgb24);
  if (pixelFormat == AV_PIX_FMT_BGR24) return pointAt(PixelFormat::Bgr24);
  if (pixelFormat == AV_PIX_FMT_RGBA || pixelFormat == AV_PIX_FMT_RGB0) return pointAt(PixelFormat::Rgba);
  if (pixelFormat == AV_PIX_FMT_BGRA || pixelFormat == AV_PIX_FMT_BGR0) return pointAt(PixelFormat::Bgra);
  if (luma && ((first.step == 1 && first.depth == 8) ||
               (first.step == 2 && first.depth > 8 && first.depth <= 16 && !(layout->flags & AV_PIX_FMT_FLAG_BE)))) {
    // 8-bit luma through the range table; 9 to 16-bit luma, little-endian, by its top 8 bits first.
    const int shift = first.depth - 8;
    rows.format = PixelFormat::Grey8;
    band.resize(static_cast<size_t>(width) * wanted.count);
    for (int32_t row = 0; row < wanted.count; ++row) {
      const uint8_t* from = frame->data[0] + static_cast<ptrdiff_t>(wanted.first + row) * frame->linesize[0];
      uint8_t* to = band.data() + static_cast<size_t>(row) * width;
      if (first.step == 1) {
        for (int32_t x = 0; x < width; ++x) to[x] = fullRange ? from[x] : limitedToFull[from[x]];
      } else {
        for (int32_t x = 0; x < width; ++x) {
          const auto value = static_cast<uint8_t>((from[2 * x] | from[2 * x + 1] << 8) >> shift);
          to[x] = fullRange ? value : limitedToFull[value];
        }
      }
      rows.rows.push_back(to);
    }
    return true;
  }
  // The band from the top down to the last wanted row, as RGB: the scaler sees an image that tall.
  rows.format = PixelFormat::Rgb24;
  const int32_t bandHeight = wanted.end();
  if (bandHeight == 0) return true;
  bandScaler = ffmpeg().sws_getCachedContext(bandScaler, width, bandHeight, pixelFormat, width, bandHeight,
                                             AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!bandScaler) {
    out.error = std::string("frames in pixel format ") + layout->name + " cannot be converted";
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * 3;
  band.resize(stride * bandHeight + scalerSlack);
  uint8_t* planes[4] = {band.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  ffmpeg().sws_scale(bandScaler, frame->data, frame->linesize, 0, bandHeight, planes, strides);
  for (int32_t row = wanted.first; row < wanted.end(); ++row) rows.rows.push_back(band.data() + row * stride);
  return true;
}

// A frame that came out of the decoder: the packets sent before it, in presentation order, that gave no
// frame of their own are decode errors, reported ahead of it.
void VideoInput::State::frameReceived() {
  errorsInARow = 0;
  frameHeld = true;
  if (!trackingPackets) return;
  auto own = std::find(packetsSent.begin(), packetsSent.end(), frame->pts);
  if (frame->pts == AV_NOPTS_VALUE || own == packetsSent.end()) {
    // The decoder does not give each packet's time stamp to one frame: nothing can be told missing.
    trackingPackets = false;
    packetsSent.clear();
    return;
  }
  packetsSent.erase(own);
  if (frame->pts < lastFramePts) damageFrom = INT64_MAX;  // a new run of time stamps
  // Time stamps between the last frame's and this one's will not come out any more. A time stamp below
  // the last frame's is a new run of time stamps (files joined end to end), not a loss.
  std::vector<int64_t> kept, lost;
  for (int64_t sent : packetsSent) (sent > lastFramePts && sent < frame->pts ? lost : kept).push_back(sent);
  packetsSent = std::move(kept);
  reportLost(std::move(lost), frame->pts);
  lastFramePts = frame->pts;
}

// The decode errors between the last frame and one at `next` (INT64_MAX: the end), in time order: the
// packets that gave no frame, and in a constant-rate stream, each frame time with no packet at all (a
// transport stream that lost packets on the way).
void VideoInput::State::reportLost(std::vector<int64_t> lost, int64_t next) {
  std::sort(lost.begin(), lost.end());
  std::vector<int64_t> known;  // the frame before, the packets that gave none, the frame after
  if (lastFramePts != INT64_MIN) known.push_back(lastFramePts);
  known.insert(known.end(), lost.begin(), lost.end());
  if (next != INT64_MAX) known.push_back(next);
  std::vector<DecodeError> found;
  for (size_t i = 0; i < known.size(); ++i) {
    if (i > 0 && frameInterval > 0 && known[i] > known[i - 1]) {
      const double gap = static_cast<double>(known[i] - known[i - 1]);
      const auto missing = static_cast<int64_t>(std::llround(gap / frameInterval)) - 1;
      // A jump of more than ten seconds is a new run of time stamps, not a loss.
      if (gap * av_q2d(timeBase) <= 10)
        for (int64_t slot = 1; slot <= missing; ++slot)
          found.push_back({known[i - 1] + std::llround(static_cast<double>(slot) * frameInterval),
                           "no packet arrived for this frame's time: the stream lost it"});
    }
    const bool isLost = !(i == 0 && lastFramePts != INT64_MIN) && !(i + 1 == known.size() && next != INT64_MAX);
    if (isLost) found.push_back({known[i], lostPacket()});
  }
  for (DecodeError& error : found) {
    damage(error.pts);
    errors.push_back(std::move(error));
  }
}

// At the end of the stream: the packets that never gave a frame, then whether the stream ended where its
// container says it does.
void VideoInput::State::streamEnded() {
  finished = true;
  for (const auto& flagged : flaggedCorrupt) damage(flagged.first);
  reportLost(std::move(packetsSent), INT64_MAX);
  packetsSent.clear();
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
                  ": the streams end at %.3f s, before the %.3f s that the container states: "
                  "the file is cut off or damaged",
                  static_cast<double>(lastPacketEnd - start) / AV_TIME_BASE,
                  static_cast<double>(format->duration) / AV_TIME_BASE);
    demuxFailure = name + text;
  }
}

// One step of demuxing and decoding: takes a frame, a decode error or the end from the decoder, or feeds
// it the next packet.
void VideoInput::State::step() {
  if (receiveFirst || draining) {
    int received = ffmpeg().avcodec_receive_frame(codec, frame);
    if (received == 0) return frameReceived();
    if (received == AVERROR_EOF) return streamEnded();
    if (received != AVERROR(EAGAIN)) {
      receiveFirst = false;
      return decoderFailed(received, AV_NOPTS_VALUE);
    }
    if (draining) return streamEnded();  // a decoder that asks for input after its flush has nothing left
  }
  receiveFirst = true;
  if (!packetPending) {
    int read = ffmpeg().av_read_frame(format, packet);
    if (read < 0) {
      if (read != AVERROR_EOF) demuxFailure = name + ": the container cannot be read to its end: " + errorText(read);
      ffmpeg().avcodec_send_packet(codec, nullptr);
      draining = true;
      return;
    }
    const AVStream* stream = format->streams[packet->stream_index];
    if (packet->pts != AV_NOPTS_VALUE)
      lastPacketEnd = std::max(lastPacketEnd, ffmpeg().av_rescale_q(packet->pts + packet->duration, stream->time_base,
                                                                    AVRational{1, AV_TIME_BASE}));
    if (packet->stream_index != streamIndex) {
      ffmpeg().av_packet_unref(packet);
      return;
    }
  }
  packetPending = false;
  const int64_t pts = packet->pts;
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
  if (trackingPackets) {
    if (pts == AV_NOPTS_VALUE) {
      trackingPackets = false;
      packetsSent.clear();
    } else {
      packetsSent.push_back(pts);
      if (key) {
        keyframesSent.push_back(pts);
        if (keyframesSent.size() > 64) keyframesSent.pop_front();
      }
      // The demuxer saw data missing (a transport stream's continuity counter) in the packets it flags
      // corrupt. Files joined end to end break the count too, flagging one of the first file's last
      // packets: so a flag counts once a few more packets have come without a new run of time stamps
      // starting a second or more back.
      const bool newRun =
          lastSentPts != AV_NOPTS_VALUE && static_cast<double>(lastSentPts - pts) * av_q2d(timeBase) >= 1;
      if (newRun) flaggedCorrupt.clear();
      for (auto& [flagged, after] : flaggedCorrupt)
        if (++after == 4) damage(flagged);
      while (!flaggedCorrupt.empty() && flaggedCorrupt.front().second >= 4) flaggedCorrupt.pop_front();
      if (corrupt) flaggedCorrupt.push_back({pts, 0});
      lastSentPts = pts;
    }
  }
  if (sent < 0) decoderFailed(sent, pts);
}

void VideoInput::State::damage(int64_t pts) {
  damageFrom = std::min(damageFrom, pts);
  // a key frame that is itself damaged starts nothing clean
  keyframesSent.erase(std::remove(keyframesSent.begin(), keyframesSent.end(), pts), keyframesSent.end());
}

// A frame at `pts` shows pixels of a damaged frame when the damage lies before it and no key frame has
// come between: the decoder conceals what it lacks with earlier pictures, which can read as a
// well-formed line of another frame.
bool VideoInput::State::damagedAt(int64_t pts) {
  if (damageFrom == INT64_MAX) return false;
  for (int64_t key : keyframesSent)
    if (key > damageFrom && key <= pts) {
      damageFrom = INT64_MAX;
      return false;
    }
  return pts >= damageFrom;
}

void VideoInput::State::decoderFailed(int code, int64_t pts) {
  if (++errorsInARow > maximumErrorsInARow)
    throw InputError(name + ": the decoder fails on every packet: " + errorText(code));
  lastError = errorText(code);
  // Without time stamps to tell which packet gave no frame, each error is a record where it happens.
  if (!trackingPackets) errors.push_back({pts, "the packet did not decode: " + lastError});
}

bool VideoInput::next(VideoFrame& out) {
  State& s = *state;
  out.rows.rows.clear();
  out.error.clear();
  for (;;) {
    if (!s.errors.empty()) {
      s.frameValid = false;
      stamp(out, s.errors.front().pts, s.startTime, s.timeBase);
      out.decoded = false;
      out.error = std::move(s.errors.front().message);
      s.errors.pop_front();
      return true;
    }
    if (s.frameHeld) {
      s.frameHeld = false;
      s.frameValid = true;
      stamp(out, s.frame->pts != AV_NOPTS_VALUE ? s.frame->pts : s.frame->best_effort_timestamp, s.startTime,
            s.timeBase);
      out.decoded = s.describeFrame(out);
      if (out.decoded && s.trackingPackets && s.damagedAt(s.frame->pts)) {
        out.decoded = false;
        out.rows.rows.clear();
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
  if (!s.frameValid) throw InputError(s.name + ": no decoded picture for this frame");
  std::shared_ptr<VideoPicture> picture(new VideoPicture);
  picture->name = s.name;
  AVFrame* kept = ffmpeg().av_frame_clone(s.frame);
  if (!kept) throw InputError(s.name + ": out of memory");
  picture->frame = kept;
  return picture;
}

VideoPicture::~VideoPicture() {
  auto* kept = static_cast<AVFrame*>(frame);
  ffmpeg().av_frame_free(&kept);
}

RgbImage VideoPicture::image() const {
  const auto* kept = static_cast<const AVFrame*>(frame);
  RgbImage image;
  image.width = kept->width;
  image.height = kept->height;
  SwsContext* scaler =
      ffmpeg().sws_getContext(image.width, image.height, static_cast<AVPixelFormat>(kept->format), image.width,
                              image.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) throw InputError(name + ": the frame's pixel format cannot be converted to RGB");
  const size_t size = static_cast<size_t>(image.width) * image.height * 3;
  image.pixels.resize(size + scalerSlack);
  uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {image.width * 3, 0, 0, 0};
  ffmpeg().sws_scale(scaler, kept->data, kept->linesize, 0, image.height, planes, strides);
  image.pixels.resize(size);
  ffmpeg().sws_freeContext(scaler);
  return image;
}

}  // namespace reader
