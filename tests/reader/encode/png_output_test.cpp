// The PNG writer checked against libpng as the reader: every pixel format at the levels' ends and middle
// comes back pixel for pixel, with strides wider than the rows; views of other layouts encode as their
// packed copies; bad arguments and unwritable paths fail.
#include "reader/encode/png_output.h"
#include "reader/encode/jpeg_output.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <random>

namespace {

using reader::PixelFormat;

// A picture that exercises every filter: smooth gradients, noise and flat runs, side by side.
std::vector<uint8_t> picture(int32_t width, int32_t height, size_t stride) {
  // Filled with the pattern up to the smaller of width * 4 and stride, so one function serves
  // every pixel size. For 67 RGBA pixels with a stride of 273, bytes 268 to 272 of a row keep
  // 0xee; with a stride of 206 for three-byte pixels the pattern runs to the row's end.
  std::vector<uint8_t> pixels(stride * height, 0xee);  // the padding past each row must not leak in
  // The fixed seed makes the same arguments give the same bytes on every run.
  std::mt19937 random(7);
  for (int32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < static_cast<size_t>(width) * 4; ++x) {
      if (x >= stride) break;
      uint8_t value = static_cast<uint8_t>(x * 3 + y * 5);
      // Noise covers bytes 61 to 96 of each 97, and the flat rows below overwrite it, since that
      // test comes last.
      if (x % 97 > 60) value = static_cast<uint8_t>(random());
      if (y % 9 == 0) value = 40;
      pixels[static_cast<size_t>(y) * stride + x] = value;
    }
  return pixels;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  png_uint_32 format = 0;
  std::vector<uint8_t> pixels;
};

// Reads through libpng's simplified API, which releases its own state both when a read fails and
// when it finishes, so nothing is freed here.
Decoded decode(const std::vector<uint8_t>& bytes) {
  // Zeroed first, because libpng requires a null opaque pointer and a set version before reading
  // begins.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error(image.message);
  // The format is the file's own and is never changed before the read is finished, so the channels
  // arrive unconverted and the caller can check which colour type was written.
  Decoded decoded{image.width, image.height, image.format, {}};
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows, which the index arithmetic of the format test relies on.
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  return decoded;
}

TEST(PngOutput, LibpngReadsBackEveryFormatPixelForPixel) {
  const struct {
    PixelFormat format;
    int bytes;
    png_uint_32 pngFormat;
    std::vector<int> order;  // the source byte of each decoded channel
  } cases[] = {
      {PixelFormat::Grey8, 1, PNG_FORMAT_GRAY, {0}},         {PixelFormat::Rgb24, 3, PNG_FORMAT_RGB, {0, 1, 2}},
      {PixelFormat::Bgr24, 3, PNG_FORMAT_RGB, {2, 1, 0}},    {PixelFormat::Rgba, 4, PNG_FORMAT_RGBA, {0, 1, 2, 3}},
      {PixelFormat::Bgra, 4, PNG_FORMAT_RGBA, {2, 1, 0, 3}},
  };
  const int32_t width = 67, height = 23;
  for (const auto& c : cases)
    for (int level : {0, 1, 6, 12}) {
      const size_t stride = static_cast<size_t>(width) * c.bytes + 5;
      const std::vector<uint8_t> pixels = picture(width, height, stride);
      const Decoded decoded =
          decode(reader::encodePng(reader::packedImage(pixels.data(), width, height, c.format, stride), level));
      ASSERT_EQ(decoded.width, 67u);
      ASSERT_EQ(decoded.height, 23u);
      // Fatal, because the format fixes how many channels each decoded pixel has, and the loops
      // below index by that number.
      ASSERT_EQ(decoded.format, c.pngFormat);
      // Mismatches are counted and checked once, so a bad encoding gives one failure instead of
      // thousands. For Bgr24 at x 2, y 1, decoded byte (67 + 2) * 3 = 207 is compared with source
      // byte 206 + 6 + 2 = 214.
      size_t mismatches = 0;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
          for (size_t k = 0; k < c.order.size(); ++k)
            mismatches += decoded.pixels[(static_cast<size_t>(y) * width + x) * c.order.size() + k] !=
                          pixels[y * stride + static_cast<size_t>(x) * c.bytes + c.order[k]];
      EXPECT_EQ(mismatches, 0u) << "format " << static_cast<int>(c.format) << " level " << level;
    }
}

TEST(PngOutput, HigherLevelsWriteSmallerFiles) {
  const int32_t width = 320, height = 120;
  const std::vector<uint8_t> pixels = picture(width, height, width * 3);
  const reader::ImageView image = reader::packedImage(pixels.data(), width, height, PixelFormat::Rgb24);
  const size_t stored = reader::encodePng(image, 0).size(), fast = reader::encodePng(image, 1).size(),
               small = reader::encodePng(image, 12).size();
  // Level 0 must come out larger than the 115200 bytes of pixels, as the filter bytes and chunks
  // are added to them.
  EXPECT_GT(stored, static_cast<size_t>(width) * height * 3);
  EXPECT_LT(fast, stored / 2);
  EXPECT_LE(small, fast);
}

TEST(PngOutput, RefusesWhatItCannotWrite) {
  // Holds 12288 bytes, far fewer than the 70000-pixel case claims, so that case must be refused
  // before its pixels are read. Its stride does fit its row: 70000 * 3 = 210000.
  const std::vector<uint8_t> pixels(64 * 64 * 3);
  const struct {
    int32_t width, height;
    size_t stride;
    int level;
  } cases[] = {
      {64, 64, 192, -1}, {64, 64, 192, 13}, {0, 64, 192, 1}, {64, 0, 192, 1}, {64, 64, 191, 1}, {70000, 1, 210000, 1},
  };
  for (const auto& c : cases)
    EXPECT_THROW(
        reader::encodePng(reader::packedImage(pixels.data(), c.width, c.height, PixelFormat::Rgb24, c.stride), c.level),
        std::invalid_argument)
        << c.width << "x" << c.height << " stride " << c.stride << " level " << c.level;

  const auto missing = std::filesystem::temp_directory_path() / "truckcast-no-such-directory" / "frame.png";
  try {
    reader::writePng(reader::packedImage(pixels.data(), 64, 64, PixelFormat::Rgb24), missing.string(), 1);
    FAIL() << "wrote into a directory that does not exist";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
  }
}

}  // namespace

// A view flipped upside down (a negative row stride) or of every second column (a pixel stride of two
// pixels) encodes, as PNG and as JPEG, to the very bytes of the same pixels copied packed.
TEST(ImageWriters, ViewsOfOtherLayoutsEncodeAsTheirPackedCopies) {
  const int32_t width = 41, height = 17;
  const std::vector<uint8_t> source = picture(width * 2, height, static_cast<size_t>(width) * 2 * 3);
  const size_t sourceRow = static_cast<size_t>(width) * 2 * 3;
  const struct {
    const char* name;
    // The flipped view starts at the last row, byte 16 * 246 = 3936, and steps back 246 bytes a
    // row. The row size is cast to a signed type before it is negated, as an unsigned one would
    // wrap.
    reader::ImageView view;
    // Finds each pixel by its own arithmetic, independent of the view's strides, so the packed
    // copy can expose a wrong step.
    std::function<const uint8_t*(int32_t, int32_t)> pixel;
  } cases[] = {
      {"flipped",
       {source.data() + (height - 1) * sourceRow, width * 2, height, -static_cast<ptrdiff_t>(sourceRow), 3,
        PixelFormat::Rgb24},
       [&](int32_t x, int32_t y) { return &source[(height - 1 - y) * sourceRow + x * 3]; }},
      {"every second column",
       {source.data(), width, height, static_cast<ptrdiff_t>(sourceRow), 6, PixelFormat::Rgb24},
       [&](int32_t x, int32_t y) { return &source[y * sourceRow + x * 6]; }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> packed;
    for (int32_t y = 0; y < c.view.height; ++y)
      for (int32_t x = 0; x < c.view.width; ++x) packed.insert(packed.end(), c.pixel(x, y), c.pixel(x, y) + 3);
    const reader::ImageView copy = reader::packedImage(packed.data(), c.view.width, c.view.height, PixelFormat::Rgb24);
    // Whole files are compared, which works for lossy JPEG too, since equal pixels at equal
    // settings must give equal bytes.
    EXPECT_EQ(reader::encodePng(c.view, 6), reader::encodePng(copy, 6)) << c.name;
    EXPECT_EQ(reader::encodeJpeg(c.view, 90), reader::encodeJpeg(copy, 90)) << c.name;
  }
}
