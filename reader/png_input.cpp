// libpng reads the rows; errors come back through longjmp, so everything that lives across the jump sits
// in a Decoding reached through a pointer, and the jump lands in a function with no C++ objects of its own.
#include "reader/png_input.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace reader {

namespace {

struct Decoding {
  std::FILE* file = nullptr;
  std::function<RowRange(int32_t, int32_t)> rowsWanted;
  TopRows top;
  std::vector<uint8_t> scratch;  // every row that is decoded but not wanted lands here, one after another
  char message[256] = "";
};

void onError(png_structp png, png_const_charp message) {
  auto* decoding = static_cast<Decoding*>(png_get_error_ptr(png));
  std::snprintf(decoding->message, sizeof decoding->message, "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

void onWarning(png_structp, png_const_charp) {}

// Chunks that the rows do not depend on; skipping them spares inflating colour profiles and texts.
constexpr png_byte skippedChunks[] = "iCCP\0zTXt\0iTXt\0tEXt\0sPLT\0eXIf\0tIME\0hIST\0";

bool decode(Decoding* decoding) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decoding, onError, onWarning);
  if (!png) {
    std::snprintf(decoding->message, sizeof decoding->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(decoding->message, sizeof decoding->message, "out of memory");
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, decoding->file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, maximumImageSide, maximumImageSide);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skippedChunks, (sizeof skippedChunks - 1) / 5);
  png_read_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  int colourType = png_get_color_type(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (bitDepth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  TopRows& top = decoding->top;
  top.width = static_cast<int32_t>(width);
  top.height = static_cast<int32_t>(height);
  switch (png_get_channels(png, info)) {
    case 1: top.format = PixelFormat::Grey8; break;
    case 3: top.format = PixelFormat::Rgb24; break;
    case 4: top.format = PixelFormat::Rgba; break;
    default: png_error(png, "unexpected channel layout");
  }
  top.stride = png_get_rowbytes(png, info);
  const RowRange wanted = rowsWithin(decoding->rowsWanted(top.width, top.height), top.height);
  top.firstRow = wanted.first;
  top.rowCount = wanted.count;
  const size_t wantedBytes = static_cast<size_t>(wanted.count) * top.stride;
  auto wantedRow = [&](int32_t row) { return &top.pixels[static_cast<size_t>(row - wanted.first) * top.stride]; };
  decoding->scratch.assign(top.stride, 0);
  if (passes > 1) {
    // Each pass combines its pixels into the rows it is handed, so every wanted row keeps a buffer of its
    // own from the start; the rows above and below go through the scratch row.
    top.pixels.assign(wantedBytes, 0);
    for (int pass = 0; pass < passes; ++pass)
      for (int32_t row = 0; row < top.height; ++row)
        png_read_row(png, row >= wanted.first && row < wanted.end() ? wantedRow(row) : decoding->scratch.data(),
                     nullptr);
  } else {
    for (int32_t row = 0; row < wanted.first; ++row) png_read_row(png, decoding->scratch.data(), nullptr);
    // The rows grow as they are decoded: a small file that claims a huge image costs no more memory than
    // the rows it really holds before its data is found broken.
    for (int32_t row = wanted.first; row < wanted.end(); ++row) {
      const size_t rowEnd = static_cast<size_t>(row - wanted.first + 1) * top.stride;
      if (top.pixels.size() < rowEnd) top.pixels.resize(std::min(wantedBytes, std::max(rowEnd, 2 * top.pixels.size())));
      png_read_row(png, wantedRow(row), nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

TopRows readPngTop(const std::string& path, const std::function<RowRange(int32_t width, int32_t height)>& rowsWanted) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw InputError(path + ": cannot open: " + std::strerror(errno));

  png_byte signature[8];
  size_t got = std::fread(signature, 1, sizeof signature, file.get());
  if (got == 0) throw InputError(path + ": empty file");
  if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
    throw NotPngError(path + ": not a PNG file");

  // The header is checked before libpng sees it, so that absurd dimensions get a message of their own.
  png_byte header[25];
  if (std::fread(header, 1, sizeof header, file.get()) == sizeof header && std::memcmp(header + 4, "IHDR", 4) == 0) {
    auto bigEndian = [&](int at) {
      return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 | uint32_t{header[at + 2]} << 8 |
             header[at + 3];
    };
    uint32_t width = bigEndian(8), height = bigEndian(12);
    if (width == 0 || height == 0 || width > maximumImageSide || height > maximumImageSide)
      throw InputError(path + ": absurd dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                       " in the header (at most " + std::to_string(maximumImageSide) + " a side)");
  }

  // A capture tool that was stopped mid-write leaves a file without its end; the rows at the top may look
  // complete, so the end is checked before any of them is believed.
  static const png_byte end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png_byte tail[12];
  if (std::fseek(file.get(), -12, SEEK_END) != 0 || std::fread(tail, 1, 12, file.get()) != 12 ||
      std::memcmp(tail, end, 12) != 0)
    throw InputError(path + ": does not end in an IEND chunk: the file is cut off or has data after its end");
  if (std::fseek(file.get(), 8, SEEK_SET) != 0) throw InputError(path + ": cannot seek: " + std::strerror(errno));

  auto decoding = std::make_unique<Decoding>();
  decoding->file = file.get();
  decoding->rowsWanted = rowsWanted;
  if (!decode(decoding.get())) throw InputError(path + ": corrupt PNG: " + decoding->message);
  return std::move(decoding->top);
}

RgbImage readPngImage(const std::string& path) {
  // The top-row reader with every row wanted, so that the picture has the very pixels the channel was read
  // from in every layout: 16-bit samples keep their high byte (libpng's simplified API takes them as linear
  // light and gamma-encodes them, 112 becoming 175, and misreads interlaced 16-bit grey), palettes are
  // expanded, alpha is dropped rather than composited onto black.
  TopRows top = readPngTop(path, [](int32_t, int32_t height) { return RowRange{0, height}; });
  RgbImage image;
  image.width = top.width;
  image.height = top.rowCount;
  const size_t row = static_cast<size_t>(top.width) * 3;
  if (top.format == PixelFormat::Rgb24 && top.stride == row) {
    top.pixels.resize(row * top.rowCount);
    image.pixels = std::move(top.pixels);
    return image;
  }
  image.pixels.resize(row * top.rowCount);
  const int bytes = bytesPerPixel(top.format);
  for (int32_t y = 0; y < top.rowCount; ++y)
    for (int32_t x = 0; x < top.width; ++x)
      for (int k = 0; k < 3; ++k)
        image.pixels[y * row + x * 3 + k] =
            top.pixels[y * top.stride + x * bytes + (top.format == PixelFormat::Grey8 ? 0 : k)];
  return image;
}

}  // namespace reader
