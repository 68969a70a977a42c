// WebP screenshots through libwebp. Its decoder crops: asked for the top rows only, lossy and lossless
// files alike are decoded down to the last row wanted and no further. An animation of one frame (as
// ffmpeg writes an image) is that frame, through libwebpdemux. The file is read whole first (its
// RIFF header says how long it is, and a screenshot's is some hundreds of kilobytes).
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <memory>
#include <string>
#include <vector>

#include "reader/input/image_file.h"
#include "reader/input/image_input.h"

namespace reader {

namespace {

const char* statusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "the bitstream is broken";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "a feature the decoder does not support";
    case VP8_STATUS_SUSPENDED: return "the decoder was suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the data ends too soon";
  }
  return "unknown error";
}

TopRows readWebp(const std::string& path, const RowsWanted* rowsWanted) {
  ImageFile file(path);
  uint8_t header[12];
  if (file.readAt(header, 12, 0) != 12) throw InputError(path + ": cut off inside its WebP header");
  const uint64_t claimed =
      8 + (uint32_t{header[4]} | uint32_t{header[5]} << 8 | uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24);
  // A capture tool stopped mid-write leaves a file shorter than its header says; the rows at the top may
  // decode whole all the same.
  if (file.size < claimed)
    throw InputError(path + ": cut off: its WebP header says " + std::to_string(claimed) + " bytes, the file has " +
                     std::to_string(file.size));
  std::vector<uint8_t> bytes(claimed);
  if (file.readAt(bytes.data(), bytes.size(), 0) != bytes.size())
    throw InputError(path + ": cut off: the file shrank while it was read");

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw InputError(path + ": libwebp does not match the headers it was built with");
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
  if (status != VP8_STATUS_OK) throw InputError(path + ": corrupt WebP: " + statusText(status));
  if (config.input.has_animation) {
    // ffmpeg's encoder writes each image as an animation of one frame: that frame is the screenshot.
    const WebPData whole{data, size};
    const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    if (!demux) throw InputError(path + ": corrupt WebP: its animation cannot be demuxed");
    const uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    if (frames != 1)
      throw InputError(path + ": an animated WebP of " + std::to_string(frames) +
                       " frames, not a screenshot (its frames are not read)");
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
      throw InputError(path + ": corrupt WebP: its frame cannot be found");
    const bool covers = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == config.input.width &&
                        frame.height == config.input.height;
    data = frame.fragment.bytes;
    size = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame);
    if (!covers) throw InputError(path + ": an animated WebP whose one frame does not cover its canvas");
    status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) throw InputError(path + ": corrupt WebP: " + statusText(status));
  }
  TopRows top;
  top.width = config.input.width;
  top.height = config.input.height;
  top.format = PixelFormat::Rgb24;
  top.stride = static_cast<size_t>(top.width) * 3;
  const RowRange wanted =
      rowsWanted ? rowsWithin((*rowsWanted)(top.width, top.height), top.height) : RowRange{0, top.height};
  top.firstRow = wanted.first;
  top.rowCount = wanted.count;
  if (wanted.count == 0) return top;
  // Rows from the top of the image down to the last one wanted: a crop's top is rounded to an even row
  // for the chroma of a lossy file, so it starts at row 0 and the rows above `first` are dropped after.
  std::vector<uint8_t> decoded(top.stride * static_cast<size_t>(wanted.end()));
  config.options.use_cropping = wanted.end() < top.height;
  config.options.crop_left = 0;
  config.options.crop_top = 0;
  config.options.crop_width = top.width;
  config.options.crop_height = wanted.end();
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = decoded.data();
  config.output.u.RGBA.stride = static_cast<int>(top.stride);
  config.output.u.RGBA.size = decoded.size();
  status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw InputError(path + ": corrupt WebP: " + statusText(status));
  decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(top.stride * wanted.first));
  top.pixels = std::move(decoded);
  return top;
}

}  // namespace

TopRows readWebpTop(const std::string& path, const RowsWanted& rowsWanted) { return readWebp(path, &rowsWanted); }

RgbImage readWebpImage(const std::string& path) {
  TopRows whole = readWebp(path, nullptr);
  return RgbImage{whole.width, whole.height, std::move(whole.pixels)};
}

}  // namespace reader
