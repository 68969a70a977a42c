// A decoded frame described for the cell reader: 8-bit luma and packed RGB rows are pointed at where they
// lie, limited-range or deeper luma is brought to full-range 8 bits row by row, and anything else has its
// top band, and only that, converted to RGB by libswscale. A kept picture is converted whole on request.
#include <algorithm>
#include <array>
#include <optional>

#include "reader/input/video_state.h"

namespace reader {

namespace {

// Limited-range luma to full range: 16 to 0, 235 to 255, clamped beyond.
const std::array<uint8_t, 256> limitedToFull = [] {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value)
    table[value] = static_cast<uint8_t>(std::clamp(((value - 16) * 255 * 2 / 219 + 1) / 2, 0, 255));
  return table;
}();

// libswscale's vector code may write this far past the last row of its output.
constexpr size_t scalerSlack = 256;

// Why a decoded frame cannot be read at all, or empty.
std::string frameFault(const AVFrame& frame, const AVPixFmtDescriptor* layout) {
  if ((frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags)
    return "the decoder flagged the frame as corrupt";
  if (frame.width <= 0 || frame.height <= 0 || frame.width > maximumImageSide || frame.height > maximumImageSide)
    return "the decoder gave a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height);
  if (!layout) return "the decoder gave a frame in an unknown pixel format";
  return {};
}

// How the frame's first plane can be read without libswscale.
struct Plane {
  // its rows as they lie: 8-bit luma or a packed RGB layout that the cell reader takes
  std::optional<PixelFormat> direct;
  // luma of 8 bits, or of 9 to 16 little-endian, brought to full-range 8 bits row by row
  bool convertible = false;
  // the levels are full range (JPEG's), not 16 to 235
  bool fullRange = false;
};

Plane planeOf(const AVFrame& frame, const AVPixFmtDescriptor& layout) {
  const auto pixelFormat = static_cast<AVPixelFormat>(frame.format);
  const AVComponentDescriptor& first = layout.comp[0];
  const bool luma = !(layout.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                      AV_PIX_FMT_FLAG_BITSTREAM)) &&
                    first.plane == 0 && first.offset == 0 && first.shift == 0;
  const bool luma8 = luma && first.step == 1 && first.depth == 8;
  Plane plane;
  if (luma8) plane.direct = PixelFormat::Grey8;
  else if (pixelFormat == AV_PIX_FMT_RGB24) plane.direct = PixelFormat::Rgb24;
  else if (pixelFormat == AV_PIX_FMT_BGR24) plane.direct = PixelFormat::Bgr24;
  else if (pixelFormat == AV_PIX_FMT_RGBA || pixelFormat == AV_PIX_FMT_RGB0) plane.direct = PixelFormat::Rgba;
  else if (pixelFormat == AV_PIX_FMT_BGRA || pixelFormat == AV_PIX_FMT_BGR0) plane.direct = PixelFormat::Bgra;
  plane.convertible = luma8 || (luma && first.step == 2 && first.depth > 8 && first.depth <= 16 &&
                                !(layout.flags & AV_PIX_FMT_FLAG_BE));
  plane.fullRange = frame.color_range == AVCOL_RANGE_JPEG || pixelFormat == AV_PIX_FMT_YUVJ420P ||
                    pixelFormat == AV_PIX_FMT_YUVJ422P || pixelFormat == AV_PIX_FMT_YUVJ444P ||
                    pixelFormat == AV_PIX_FMT_YUVJ440P || pixelFormat == AV_PIX_FMT_YUVJ411P;
  return plane;
}

const uint8_t* rowOf(const AVFrame& frame, int32_t row) {
  return frame.data[0] + static_cast<ptrdiff_t>(row) * frame.linesize[0];
}

// The wanted rows of luma in `band`, at full range and 8 bits: 8-bit luma through the range table, deeper
// luma by its top 8 bits first.
void convertLuma(const AVFrame& frame, const AVPixFmtDescriptor& layout, bool fullRange, RowRange wanted,
                 std::vector<uint8_t>& band, FrameRows& rows) {
  const AVComponentDescriptor& first = layout.comp[0];
  const int32_t width = frame.width;
  const int shift = first.depth - 8;
  rows.format = PixelFormat::Grey8;
  band.resize(static_cast<size_t>(width) * wanted.count);
  for (int32_t row = 0; row < wanted.count; ++row) {
    const uint8_t* from = rowOf(frame, wanted.first + row);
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
}

}  // namespace

bool VideoInput::State::describeFrame(VideoFrame& out) {
  const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* layout = ffmpeg().av_pix_fmt_desc_get(pixelFormat);
  if (std::string fault = frameFault(*frame, layout); !fault.empty()) {
    out.error = std::move(fault);
    return false;
  }
  const int32_t width = frame->width, height = frame->height;
  FrameRows& rows = out.rows;
  const RowRange wanted = rowsWithin(rowsWanted(width, height), height);
  rows.width = width;
  rows.height = height;
  rows.firstRow = wanted.first;
  const Plane plane = planeOf(*frame, *layout);
  // A repeated frame is told from the next by the whole picture, where it can be had without converting.
  FrameRows& whole = out.whole;
  whole = FrameRows{width, height, PixelFormat::Grey8, 0, {}};
  if (plane.direct) {
    whole.format = *plane.direct;
    for (int32_t row = 0; row < height; row += 4) whole.rows.push_back(rowOf(*frame, row));
  }
  // Limited-range luma (16 to 235, what YUV video nearly always is) is stretched to full range, as a
  // conversion to RGB would: the model read's margins are in full-range levels.
  out.limitedRange = !plane.fullRange && !(layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
  if (plane.direct && (*plane.direct != PixelFormat::Grey8 || plane.fullRange)) {
    rows.format = *plane.direct;
    for (int32_t row = wanted.first; row < wanted.end(); ++row) rows.rows.push_back(rowOf(*frame, row));
    return true;
  }
  if (plane.convertible) {
    convertLuma(*frame, *layout, plane.fullRange, wanted, band, rows);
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
