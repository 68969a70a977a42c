// The receiver's video input on any bytes, as a video file is untrusted input: libavformat reads them
// from memory, limited to the containers and codecs that the tests encode, frames of at most a
// megapixel, one decoder thread. Every frame decoded goes through the cell reader; a file that cannot be
// read may only end in InputError.
#include <cstdint>

#include "frame_checks.h"
#include "reader/input/video_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader::VideoSettings settings;
  settings.restricted = true;
  settings.threads = 1;
  settings.maximumPixels = 1 << 20;
  const reader::ReadSettings read;
  try {
    reader::VideoInput video({"fuzz", data, size}, settings,
                             [&](int32_t, int32_t height) { return reader::rowsNeeded(height, read); });
    reader::VideoFrame frame;
    reader::Origin hint;
    for (int frames = 0; frames < 64 && video.next(frame); ++frames) {
      if (!frame.decoded) continue;
      if (frame.rows.width > 4096 || frame.rows.height > 4096) std::abort();  // past the pixel bound
      checkFrameResult(reader::readFrame(frame.rows, read, hint), "video");
      if (frames == 0) video.picture()->image();
    }
  } catch (const reader::InputError&) {
  }
  return 0;
}
