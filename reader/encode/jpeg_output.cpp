// One TurboJPEG handle per call: a handle is not to be shared between threads, and it costs little
// beside compressing a frame.
#include "reader/encode/jpeg_output.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace reader {

namespace {

// Turns an image view into JPEG bytes in memory. The arguments are checked first, then the pixels
// are either passed to TurboJPEG where they lie or copied into a temporary buffer, and the
// compressed result is copied into a vector for the caller. The two deleters tie the compressor
// and its output buffer to scopes, so both are released on a throw as well as on return.
struct HandleFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

int turboFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey8: return TJPF_GRAY;
    case PixelFormat::Rgb24: return TJPF_RGB;
    case PixelFormat::Bgr24: return TJPF_BGR;
    // The X formats make TurboJPEG skip the fourth byte, which is how alpha is dropped.
    case PixelFormat::Rgba: return TJPF_RGBX;
    case PixelFormat::Bgra: return TJPF_BGRX;
  }
  throw std::invalid_argument("JPEG writer: unknown pixel format");
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const ImageView& image, int quality) {
  if (quality < 1 || quality > 100)
    throw std::invalid_argument("JPEG quality " + std::to_string(quality) + " is outside 1 to 100");
  // JPEG itself stops at 65535 pixels a side.
  if (image.width > 65535 || image.height > 65535)
    throw std::invalid_argument("JPEG writer: an image of " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " pixels");
  if (const std::string fault = imageFault(image); !fault.empty()) throw std::invalid_argument("JPEG writer: " + fault);
  // TurboJPEG takes packed pixels in rows a positive pitch apart: other layouts are copied so first.
  const size_t rowBytes = static_cast<size_t>(image.width) * bytesPerPixel(image.format);
  std::vector<uint8_t> packed;
  const uint8_t* pixels = image.pixels;
  ptrdiff_t pitch = image.rowStride;
  // A bottom-up Rgb24 image 100 pixels wide with a stride of -300 is copied here and goes on with
  // a pitch of 300.
  if (!packedPixels(image) || pitch <= 0) {
    packed.resize(rowBytes * image.height);
    std::vector<uint8_t> unused;
    const FrameRows rows = frameRows(image, {0, image.height}, unused);
    for (int32_t y = 0; y < image.height; ++y) std::copy_n(rows.rows[y], rowBytes, packed.data() + y * rowBytes);
    pixels = packed.data();
    pitch = static_cast<ptrdiff_t>(rowBytes);
  }
  std::unique_ptr<void, HandleFree> handle(tjInitCompress());
  if (!handle) throw std::runtime_error(std::string("libjpeg-turbo could not start: ") + tjGetErrorStr());
  // Null with size zero makes TurboJPEG allocate the output itself, so it must be released with
  // tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int subsampling = image.format == PixelFormat::Grey8 ? TJSAMP_GRAY : TJSAMP_420;
  const int failed = tjCompress2(handle.get(), pixels, image.width, static_cast<int>(pitch), image.height,
                                 turboFormat(image.format), &out, &size, subsampling, quality, TJFLAG_ACCURATEDCT);
  // Owned before the result is checked, so that neither the throw below nor a failed allocation of
  // the returned vector leaks the buffer.
  std::unique_ptr<unsigned char, BufferFree> owned(out);
  if (failed != 0) throw std::runtime_error(std::string("libjpeg-turbo failed: ") + tjGetErrorStr2(handle.get()));
  return std::vector<uint8_t>(out, out + size);
}

}  // namespace reader
