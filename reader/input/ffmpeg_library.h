// FFmpeg's libraries as the video input calls them: opened at the first video, not linked, each function
// it calls looked up once. Included only by the video input's own files (video_*.cpp), where FFmpeg's
// types stay.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace reader {

// Every function of FFmpeg's that the video input calls.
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

// The loaded functions; throws std::runtime_error (and tries again at the next call) where FFmpeg's
// libraries cannot be opened.
const Ffmpeg& ffmpeg();

// FFmpeg's own log lines silenced, once: they would interleave with the records' messages, and every
// failure is reported by the video input. Throws as ffmpeg() does.
void quietFfmpeg();

// FFmpeg's words for an error code.
std::string ffmpegError(int code);

}  // namespace reader
