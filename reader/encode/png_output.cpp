// PNG encoding by hand around libdeflate: the chunks are a few lines, and libdeflate compresses a whole frame
// in one call, several times faster than zlib at the same size.
#include "reader/encode/png_output.h"

#include <libdeflate.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace reader {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

void putBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t>& bytes, const char (&type)[5], const uint8_t* data, size_t size) {
  putBigEndian(bytes, static_cast<uint32_t>(size));
  const size_t typeAt = bytes.size();
  bytes.insert(bytes.end(), type, type + 4);
  if (size > 0) bytes.insert(bytes.end(), data, data + size);
  putBigEndian(bytes, libdeflate_crc32(0, bytes.data() + typeAt, size + 4));
}

// The channels a PNG pixel gets, and where each comes from in the source pixel.
struct Layout {
  int channels;
  uint8_t colourType;
  std::array<int, 4> from;
};

Layout layoutOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey8: return {1, 0, {0, 0, 0, 0}};
    case PixelFormat::Rgb24: return {3, 2, {0, 1, 2, 0}};
    case PixelFormat::Bgr24: return {3, 2, {2, 1, 0, 0}};
    case PixelFormat::Rgba: return {4, 6, {0, 1, 2, 3}};
    case PixelFormat::Bgra: return {4, 6, {2, 1, 0, 3}};
  }
  throw std::invalid_argument("PNG writer: unknown pixel format");
}

uint8_t paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Writes `row` filtered by `filter` into `out` (the filter byte first); `previous` is the row above, zeros
// for the first. Each filter is its own loop so that the compiler vectorises the plain ones.
template <int filter>
void filterRow(const uint8_t* row, const uint8_t* previous, size_t size, size_t bytesPerPixel, uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  ++out;
  for (size_t i = 0; i < size; ++i) {
    const bool first = i < bytesPerPixel;  // the pixel left of the first is taken as zero
    const int left = first ? 0 : row[i - bytesPerPixel];
    const int up = previous[i];
    if constexpr (filter == 0) out[i] = row[i];
    if constexpr (filter == 1) out[i] = static_cast<uint8_t>(row[i] - left);
    if constexpr (filter == 2) out[i] = static_cast<uint8_t>(row[i] - up);
    if constexpr (filter == 3) out[i] = static_cast<uint8_t>(row[i] - (left + up) / 2);
    if constexpr (filter == 4)
      out[i] = static_cast<uint8_t>(row[i] - paeth(left, up, first ? 0 : previous[i - bytesPerPixel]));
  }
}

using RowFilter = void (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);
constexpr RowFilter rowFilters[] = {filterRow<0>, filterRow<1>, filterRow<2>, filterRow<3>, filterRow<4>};
constexpr int filterCount = 5;

// Row `y` of the image in the PNG's channel order.
void pngRow(const ImageView& image, const Layout& layout, int32_t y, uint8_t* into) {
  const uint8_t* source = image.pixels + y * image.rowStride;
  for (int32_t x = 0; x < image.width; ++x)
    for (int c = 0; c < layout.channels; ++c)
      into[static_cast<size_t>(x) * layout.channels + c] = source[x * image.pixelStride + layout.from[c]];
}

// The one filter for every row: the one whose sample of rows (8 strips of 4, spread over the image)
// deflates smallest at the image's level. Choosing per row by the least sum of absolute values, as is
// usual, mixes filters into data that deflates worse and slower: on a simulated 1080p frame at level 1 it
// gave 3.0 MB in 160 ms, where the Up filter alone, which this picks there, gives 2.1 MB in 40 ms.
int chooseFilter(const ImageView& image, const Layout& layout, libdeflate_compressor* compressor) {
  constexpr int32_t strips = 8, stripRows = 4;
  std::vector<int32_t> rows;
  if (image.height <= strips * stripRows) {
    for (int32_t y = 0; y < image.height; ++y) rows.push_back(y);
  } else {
    for (int32_t strip = 0; strip < strips; ++strip) {
      const int32_t first = static_cast<int32_t>(int64_t{strip} * (image.height - stripRows) / (strips - 1));
      for (int32_t y = first; y < first + stripRows; ++y) rows.push_back(y);
    }
  }
  const size_t rowSize = static_cast<size_t>(image.width) * layout.channels;
  const size_t channels = static_cast<size_t>(layout.channels);
  std::vector<uint8_t> current(rowSize), previous(rowSize);
  std::vector<std::vector<uint8_t>> samples(filterCount, std::vector<uint8_t>(rows.size() * (rowSize + 1)));
  for (size_t index = 0; index < rows.size(); ++index) {
    const int32_t y = rows[index];
    if (y > 0) pngRow(image, layout, y - 1, previous.data());
    else std::fill(previous.begin(), previous.end(), uint8_t{0});
    pngRow(image, layout, y, current.data());
    for (int filter = 0; filter < filterCount; ++filter)
      rowFilters[filter](current.data(), previous.data(), rowSize, channels, &samples[filter][index * (rowSize + 1)]);
  }
  std::vector<uint8_t> deflated(libdeflate_zlib_compress_bound(compressor, samples[0].size()));
  int best = 0;
  size_t bestSize = SIZE_MAX;
  for (int filter = 0; filter < filterCount; ++filter) {
    const size_t size = libdeflate_zlib_compress(compressor, samples[filter].data(), samples[filter].size(),
                                                 deflated.data(), deflated.size());
    if (size != 0 && size < bestSize) {
      bestSize = size;
      best = filter;
    }
  }
  return best;
}

}  // namespace

std::vector<uint8_t> encodePng(const ImageView& image, int level) {
  if (level < minimumPngLevel || level > maximumPngLevel)
    throw std::invalid_argument("PNG level " + std::to_string(level) + " is outside 0 to 12");
  if (const std::string fault = imageFault(image); !fault.empty()) throw std::invalid_argument("PNG writer: " + fault);
  const Layout layout = layoutOf(image.format);

  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();

  // The rows in the PNG's channel order, each with its filter byte in front. Stored rows (level 0) are
  // left unfiltered: filtering pays only when the rows are compressed.
  const RowFilter filterOf = rowFilters[level > 0 ? chooseFilter(image, layout, compressor.get()) : 0];
  const size_t rowSize = static_cast<size_t>(image.width) * layout.channels;
  const size_t channels = static_cast<size_t>(layout.channels);
  std::vector<uint8_t> filtered((rowSize + 1) * image.height);
  std::vector<uint8_t> current(rowSize), previous(rowSize, 0);
  for (int32_t y = 0; y < image.height; ++y) {
    pngRow(image, layout, y, current.data());
    filterOf(current.data(), previous.data(), rowSize, channels, &filtered[(rowSize + 1) * y]);
    current.swap(previous);
  }

  std::vector<uint8_t> deflated(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const size_t deflatedSize =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), deflated.data(), deflated.size());
  if (deflatedSize == 0) throw std::runtime_error("PNG writer: libdeflate found its bound too small");

  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> bytes(std::begin(signature), std::end(signature));
  bytes.reserve(bytes.size() + deflatedSize + 64);
  std::vector<uint8_t> header;
  putBigEndian(header, static_cast<uint32_t>(image.width));
  putBigEndian(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, layout.colourType, 0, 0, 0});  // depth, colour, deflate, adaptive, no interlace
  putChunk(bytes, "IHDR", header.data(), header.size());
  // One IDAT chunk holds at most 2^31 - 1 bytes; a frame of 65535 x 65535 RGBA could exceed it.
  constexpr size_t chunkLimit = size_t{1} << 30;
  for (size_t at = 0; at < deflatedSize; at += chunkLimit)
    putChunk(bytes, "IDAT", deflated.data() + at, std::min(chunkLimit, deflatedSize - at));
  putChunk(bytes, "IEND", nullptr, 0);
  return bytes;
}

void writePng(const ImageView& image, const std::string& path, int level) {
  const std::vector<uint8_t> bytes = encodePng(image, level);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot open " + path + " to write a PNG: " + std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace reader
