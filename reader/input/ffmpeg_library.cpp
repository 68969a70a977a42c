// FFmpeg's libraries are opened at the first video, not linked: with every codec's own libraries they are
// about 130 shared objects, whose loading cost each start of truckcast-read some 45 ms (a batch of PNG
// captures, an `import truckcast` and every short run paid it for nothing). The sonames are those of the
// headers this was built with.
#include "reader/input/ffmpeg_library.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace reader {

namespace {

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

}  // namespace

const Ffmpeg& ffmpeg() {
  static const Ffmpeg functions = loadFfmpeg();
  return functions;
}

void quietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { ffmpeg().av_log_set_level(AV_LOG_QUIET); });
}

std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace reader
