// BMP screenshots, read here: uncompressed rows (1 to 32 bits a pixel, palettes and bit fields) at known
// offsets, so that only the rows wanted are read from the file, with one read. Most files are stored
// bottom-up, the screen's top rows at the end.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reader/input/image_file.h"
#include "reader/input/image_input.h"

namespace reader {

namespace {

uint32_t little(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// One colour channel's bits in a 16- or 32-bit pixel, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t largest = 0;  // the mask's value shifted down

  explicit Field(uint32_t bits = 0) : mask(bits) {
    if (mask == 0) return;
    while (!(mask >> shift & 1)) ++shift;
    largest = mask >> shift;
  }
  bool contiguous() const { return mask == 0 || (largest & (largest + 1)) == 0; }
  uint8_t of(uint32_t pixel) const {
    return static_cast<uint8_t>(largest == 0 ? 0 : uint64_t{(pixel & mask) >> shift} * 255 / largest);
  }
};

struct Layout {
  int32_t width = 0;
  int32_t height = 0;  // of the image, positive
  bool bottomUp = true;
  int bits = 0;
  uint32_t pixelOffset = 0;
  size_t stride = 0;             // bytes of a row in the file
  std::vector<uint8_t> palette;  // BGR0 entries, for 1 to 8 bits
  Field red, green, blue;        // for 16 and 32 bits
};

const char* compressionName(uint32_t compression) {
  switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 4: return "JPEG";
    case 5: return "PNG";
    default: return nullptr;
  }
}

InputError corrupt(const std::string& path, const std::string& what) {
  return InputError(path + ": corrupt BMP: " + what);
}

// The pixel bits that the header names and, for 16 and 32 bits, the colour masks, from the information
// header at `info` (`got` bytes of the file read); throws for a layout that is not read.
void readPixelBits(Layout& layout, uint32_t compression, const uint8_t* info, size_t got, const std::string& path) {
  const bool bitFields = compression == 3 || compression == 6;
  if (compression != 0 && !bitFields) throw corrupt(path, "unknown compression " + std::to_string(compression));
  switch (layout.bits) {
    case 1:
    case 4:
    case 8:
      if (compression != 0) throw corrupt(path, "bit fields in a palette image");
      break;
    case 16:
    case 32:
      if (bitFields) {
        // The masks follow a 40-byte header, or lie inside a longer one.
        const uint8_t* masks = info + 40;
        if (got < 14 + 40 + 12) throw InputError(path + ": cut off inside its BMP header");
        layout.red = Field(little(masks, 4));
        layout.green = Field(little(masks + 4, 4));
        layout.blue = Field(little(masks + 8, 4));
      } else if (layout.bits == 16) {
        layout.red = Field(0x7c00), layout.green = Field(0x03e0), layout.blue = Field(0x001f);
      } else {
        layout.red = Field(0xff0000), layout.green = Field(0xff00), layout.blue = Field(0xff);
      }
      if (!layout.red.contiguous() || !layout.green.contiguous() || !layout.blue.contiguous())
        throw corrupt(path, "a colour mask whose bits are not contiguous");
      break;
    case 24:
      if (compression != 0) throw corrupt(path, "bit fields in a 24-bit image");
      break;
    default: throw corrupt(path, std::to_string(layout.bits) + " bits a pixel");
  }
}

// The palette of a 1- to 8-bit image, which follows the information header, as BGR0 entries.
void readPalette(Layout& layout, const uint8_t* head, size_t got, uint32_t infoSize, uint32_t coloursUsed,
                 const std::string& path) {
  const uint32_t entries = coloursUsed == 0 || coloursUsed > (1u << layout.bits) ? 1u << layout.bits : coloursUsed;
  const int entrySize = infoSize == 12 ? 3 : 4;
  const size_t at = 14 + infoSize;
  if (got < at + entries * entrySize) throw InputError(path + ": cut off inside its BMP palette");
  layout.palette.assign(size_t{256} * 4, 0);
  for (uint32_t i = 0; i < entries; ++i) std::memcpy(&layout.palette[i * 4], head + at + i * entrySize, 3);
}

Layout readLayout(const ImageFile& file) {
  const std::string& path = file.path;
  uint8_t head[14 + 124 + 4 * 256] = {};
  const size_t got = file.readAt(head, sizeof head, 0);
  if (got < 26) throw InputError(path + ": cut off inside its BMP header");
  Layout layout;
  layout.pixelOffset = little(head + 10, 4);
  const uint32_t infoSize = little(head + 14, 4);
  const uint8_t* info = head + 14;
  uint32_t compression = 0, coloursUsed = 0;
  int64_t height = 0;
  if (infoSize == 12) {  // the OS/2 header: 16-bit sides, no compression
    layout.width = static_cast<int32_t>(little(info + 4, 2));
    height = little(info + 6, 2);
    layout.bits = static_cast<int>(little(info + 10, 2));
  } else if (infoSize >= 40 && infoSize <= 124) {
    if (got < 14 + infoSize) throw InputError(path + ": cut off inside its BMP header");
    layout.width = static_cast<int32_t>(little(info + 4, 4));
    height = static_cast<int32_t>(little(info + 8, 4));
    layout.bits = static_cast<int>(little(info + 14, 2));
    compression = little(info + 16, 4);
    coloursUsed = little(info + 32, 4);
  } else {
    throw corrupt(path, "an information header of " + std::to_string(infoSize) + " bytes");
  }
  layout.bottomUp = height > 0;
  height = std::abs(height);
  if (layout.width <= 0 || height == 0 || layout.width > maximumImageSide || height > maximumImageSide)
    throw InputError(path + ": absurd dimensions " + std::to_string(static_cast<int32_t>(layout.width)) + "x" +
                     std::to_string(height) + " in the BMP header (at most " + std::to_string(maximumImageSide) +
                     " a side)");
  layout.height = static_cast<int32_t>(height);
  if (const char* name = compressionName(compression))
    throw InputError(path + ": a BMP compressed as " + name + ", which is not read (uncompressed BMP files are)");
  readPixelBits(layout, compression, info, got, path);
  if (layout.bits <= 8) readPalette(layout, head, got, infoSize, coloursUsed, path);
  layout.stride = (static_cast<size_t>(layout.width) * layout.bits + 31) / 32 * 4;
  const uint64_t end = uint64_t{layout.pixelOffset} + layout.stride * static_cast<uint64_t>(layout.height);
  if (layout.pixelOffset < 14 + infoSize) throw corrupt(path, "its pixels start inside its header");
  // A capture tool stopped mid-write leaves the file without its last rows, which are the screen's top.
  if (file.size < end)
    throw InputError(path + ": cut off: its BMP header says " + std::to_string(end) + " bytes, the file has " +
                     std::to_string(file.size));
  return layout;
}

// Converts one row of the file's pixels to RGB.
void convertRow(const Layout& layout, const uint8_t* in, uint8_t* out) {
  for (int32_t x = 0; x < layout.width; ++x, out += 3) {
    if (layout.bits <= 8) {
      const int bit = x * layout.bits;
      const int index = in[bit / 8] >> (8 - layout.bits - bit % 8) & ((1 << layout.bits) - 1);
      const uint8_t* entry = &layout.palette[static_cast<size_t>(index) * 4];
      out[0] = entry[2], out[1] = entry[1], out[2] = entry[0];
      continue;
    }
    const uint32_t pixel = little(in + static_cast<size_t>(x) * (layout.bits / 8), layout.bits / 8);
    out[0] = layout.red.of(pixel), out[1] = layout.green.of(pixel), out[2] = layout.blue.of(pixel);
  }
}

TopRows readBmp(const std::string& path, const RowsWanted* rowsWanted) {
  ImageFile file(path);
  const Layout layout = readLayout(file);
  TopRows top;
  top.width = layout.width;
  top.height = layout.height;
  const RowRange wanted =
      rowsWanted ? rowsWithin((*rowsWanted)(top.width, top.height), top.height) : RowRange{0, top.height};
  top.firstRow = wanted.first;
  top.rowCount = wanted.count;
  // The rows wanted lie together in the file, in one order or the other.
  const int32_t firstStored = layout.bottomUp ? layout.height - wanted.end() : wanted.first;
  std::vector<uint8_t> stored(layout.stride * static_cast<size_t>(wanted.count));
  file.readAt(stored.data(), stored.size(), layout.pixelOffset + layout.stride * static_cast<uint64_t>(firstStored));
  auto storedRow = [&](int32_t row) {
    const int32_t index = layout.bottomUp ? wanted.count - 1 - row : row;
    return stored.data() + static_cast<size_t>(index) * layout.stride;
  };
  const bool asStored = layout.bits == 24 || (layout.bits == 32 && layout.red.mask == 0xff0000 &&
                                              layout.green.mask == 0xff00 && layout.blue.mask == 0xff);
  if (asStored) {
    // Blue, green, red as the cell reader takes them; only a bottom-up file's rows change places.
    top.format = layout.bits == 24 ? PixelFormat::Bgr24 : PixelFormat::Bgra;
    top.stride = layout.stride;
    if (layout.bottomUp)
      for (int32_t row = 0; row < wanted.count / 2; ++row)
        std::swap_ranges(storedRow(row), storedRow(row) + layout.stride, storedRow(wanted.count - 1 - row));
    top.pixels = std::move(stored);
    return top;
  }
  top.format = PixelFormat::Rgb24;
  top.stride = static_cast<size_t>(top.width) * 3;
  top.pixels.resize(top.stride * static_cast<size_t>(wanted.count));
  for (int32_t row = 0; row < wanted.count; ++row)
    convertRow(layout, storedRow(row), top.pixels.data() + static_cast<size_t>(row) * top.stride);
  return top;
}

}  // namespace

TopRows readBmpTop(const std::string& path, const RowsWanted& rowsWanted) { return readBmp(path, &rowsWanted); }

RgbImage readBmpImage(const std::string& path) { return rgbImage(readBmp(path, nullptr)); }

}  // namespace reader
