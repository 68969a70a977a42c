// The layouts capture tools write go to png_rows; libpng reads the others. Its errors come back through
// longjmp, so everything that lives across the jump sits in a Decoding reached through a pointer, and the
// jump lands in a function with no C++ objects of its own.
#include "reader/input/png_input.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "reader/input/file_bytes.h"
#include "reader/input/png_rows.h"

namespace reader {

namespace {

struct Decoding {
  FileBytes* file = nullptr;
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

void onRead(png_structp png, png_bytep out, size_t length) {
  auto* decoding = static_cast<Decoding*>(png_get_io_ptr(png));
  if (decoding->file->take(out, length)) return;
  if (decoding->file->error != 0) png_error(png, std::strerror(decoding->file->error));
  png_error(png, "the file ends inside its data");
}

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
  png_set_read_fn(png, decoding, onRead);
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
  TopRows& top = decoding->top;
  top.width = static_cast<int32_t>(width);
  top.height = static_cast<int32_t>(height);
  const RowRange wanted = rowsWithin(decoding->rowsWanted(top.width, top.height), top.height);
  // Reading stops after the last row wanted, before the end of the compressed data where its Adler-32
  // checksum lies, so computing the checksum would be work for nothing (a tenth of the read). The CRC of
  // each chunk read is still checked.
  if (wanted.end() < top.height && passes == 1) png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_update_info(png, info);

  switch (png_get_channels(png, info)) {
    case 1: top.format = PixelFormat::Grey8; break;
    case 3: top.format = PixelFormat::Rgb24; break;
    case 4: top.format = PixelFormat::Rgba; break;
    default: png_error(png, "unexpected channel layout");
  }
  top.stride = png_get_rowbytes(png, info);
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

}  // namespace

TopRows readPngTop(const std::string& path, const std::function<RowRange(int32_t width, int32_t height)>& rowsWanted) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
  const std::unique_ptr<const int, void (*)(const int*)> closer(&descriptor, [](const int* open) { close(*open); });
  FileBytes file(descriptor);
  auto failure = [&](const char* what) {
    return InputError(path + ": " + what + ": " + std::strerror(file.error ? file.error : errno));
  };

  if (!file.refill()) {
    if (file.error != 0) throw failure("cannot read");
    throw InputError(path + ": empty file");
  }
  const uint8_t* head = file.buffer.data();
  if (file.filled < 8 || png_sig_cmp(head, 0, 8) != 0) throw NotPngError(path + ": not a PNG file");

  // The header is checked before libpng sees it, so that absurd dimensions get a message of their own.
  std::optional<PngHeader> header;
  if (file.filled >= 33 && std::memcmp(head + 12, "IHDR", 4) == 0) {
    auto bigEndian = [&](int at) {
      return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    uint32_t width = bigEndian(16), height = bigEndian(20);
    if (width == 0 || height == 0 || width > maximumImageSide || height > maximumImageSide)
      throw InputError(path + ": absurd dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                       " in the header (at most " + std::to_string(maximumImageSide) + " a side)");
    header = PngHeader{width, height, head[24], head[25], head[26], head[27], head[28]};
  }

  // A capture tool that was stopped mid-write leaves a file without its end; the rows at the top may look
  // complete, so the end is checked before any of them is believed.
  static const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  struct stat status;
  if (fstat(descriptor, &status) != 0) throw failure("cannot read");
  uint8_t tail[12];
  if (status.st_size < 12 || pread(descriptor, tail, 12, status.st_size - 12) != 12 || std::memcmp(tail, end, 12) != 0)
    throw InputError(path + ": does not end in an IEND chunk: the file is cut off or has data after its end");
  file.position = 8;

  if (header) {
    const RowRange wanted =
        rowsWithin(rowsWanted(static_cast<int32_t>(header->width), static_cast<int32_t>(header->height)),
                   static_cast<int32_t>(header->height));
    try {
      if (std::optional<TopRows> top = readCommonPng(file, *header, wanted)) return std::move(*top);
    } catch (const PngFault& fault) {
      throw InputError(path + ": corrupt PNG: " + fault.what());
    }
    if (!file.seek(8)) throw failure("cannot read");
  }
  auto decoding = std::make_unique<Decoding>();
  decoding->file = &file;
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
