// A screen far down a frame that claims a huge size: the inputs keep only the rows sampled at the origin,
// where they once kept every row from the top down to it (a raw frame of 4096 by 65536 RGBA read at
// origin 0,65000: 1 GiB, zero-filled). The rows are touched as they are filled, so the process's peak
// resident size shows them. Frames of zeros: a sparse file, a pipe, PNG files of under a megabyte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "painter.h"
#include "reader/input/png_input.h"
#include "reader/input/raw_input.h"
#include "tests/support/scratch_directory.h"

namespace {

using reader::PixelFormat;

// Far below what the rows down to the origin take (about 100 MB and more in every case), far above the
// rows that are sampled and one row of scratch.
constexpr long allowedKilobytes = 24 * 1024;

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The compressed rows of an all-black 8-bit RGB image, pass by pass when interlaced, each row with its
// filter byte; runs of zeros deflate about a thousandfold.
std::string blackImageData(uint32_t width, uint32_t height, bool interlaced) {
  struct Pass {
    uint32_t x, y, dx, dy;
  };
  const std::vector<Pass> passes = interlaced
                                       ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<uint8_t> row(1 + 3 * static_cast<size_t>(width), 0);
  std::string out;
  std::vector<uint8_t> buffer(1 << 16);
  auto feed = [&](const uint8_t* bytes, size_t count, int flush) {
    stream.next_in = const_cast<uint8_t*>(bytes);
    stream.avail_in = static_cast<uInt>(count);
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  for (const Pass& pass : passes) {
    const uint32_t passWidth = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
    const uint32_t passHeight = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
    if (passWidth == 0) continue;
    for (uint32_t y = 0; y < passHeight; ++y) feed(row.data(), 1 + 3 * static_cast<size_t>(passWidth), Z_NO_FLUSH);
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

std::string pngFile(uint32_t width, uint32_t height, bool interlaced, const std::string& data) {
  const std::string header = painter::bigEndian(width) + painter::bigEndian(height) +
                             std::string("\x08\x02\x00\x00", 4) + (interlaced ? '\x01' : '\x00');  // 8-bit RGB
  return "\x89PNG\r\n\x1a\n" + painter::pngChunk("IHDR", header) + painter::pngChunk("IDAT", data) +
         painter::pngChunk("IEND", "");
}

// Raw frames: one frame of zeros from a sparse file, or written into a pipe by a thread.
reader::TopRows readRawFrame(int32_t width, int32_t height, reader::Origin origin, bool fromPipe) {
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  std::FILE* file = nullptr;
  int descriptor = -1;
  std::thread writer;
  if (fromPipe) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    descriptor = ends[0];
    const int writeEnd = ends[1];
    writer = std::thread([writeEnd, frameBytes] {
      const std::vector<char> zeros(1 << 20, 0);
      for (size_t done = 0; done < frameBytes;) {
        const ssize_t written = write(writeEnd, zeros.data(), std::min(zeros.size(), frameBytes - done));
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
      close(writeEnd);
    });
  } else {
    file = std::tmpfile();
    if (!file || ftruncate(fileno(file), static_cast<off_t>(frameBytes)) != 0) throw std::runtime_error("tmpfile");
    descriptor = fileno(file);
  }
  reader::TopRows top;
  {
    reader::RawStream stream(descriptor, "far.raw", width, height, PixelFormat::Rgba,
                             reader::rowsNeeded(height, origin));
    EXPECT_TRUE(stream.next(top));
    reader::TopRows after;
    EXPECT_FALSE(stream.next(after));
  }
  if (writer.joinable()) writer.join();
  if (file) {
    std::fclose(file);
  } else {
    close(descriptor);
  }
  return top;
}

TEST(FarOrigin, OnlyTheSampledRowsOfAHugeFrameAreKept) {
  enum Input { RawFile, RawPipe, Png, InterlacedPng, BrokenInterlacedPng };
  const struct {
    const char* name;
    Input input;
    int32_t width, height;
    reader::Origin origin;
  } cases[] = {
      {"raw file", RawFile, 4096, 65536, {0, 65000}},
      {"raw file, wide", RawFile, 65536, 4096, {0, 4000}},
      {"raw pipe", RawPipe, 1024, 65536, {0, 65000}},
      {"png", Png, 512, 65536, {0, 65000}},
      {"png, wide", Png, 65536, 512, {0, 500}},
      {"interlaced png", InterlacedPng, 512, 65536, {0, 65000}},
      // Six bytes of data that break at once: refused at the first row of the first pass.
      {"broken interlaced png", BrokenInterlacedPng, 4096, 65536, {0, 65530}},
  };
  const support::ScratchDirectory scratch("far-origin");
  const std::string path = scratch.string() + "/far-origin.png";
  for (const auto& c : cases) {
    const reader::RowRange wanted = reader::rowsNeeded(c.height, c.origin);
    std::string png;
    const bool interlaced = c.input == InterlacedPng;
    if (c.input == Png || interlaced)
      png = pngFile(c.width, c.height, interlaced, blackImageData(c.width, c.height, interlaced));
    if (c.input == BrokenInterlacedPng) png = pngFile(c.width, c.height, true, "\x78\x9c\xff\xff\xff\xff");
    if (!png.empty()) {
      painter::writeFile(path, png);
      png = std::string();  // its memory is the test's, not the reader's
    }

    const long before = peakResidentKilobytes();
    reader::TopRows top;
    if (c.input == RawFile || c.input == RawPipe) {
      top = readRawFrame(c.width, c.height, c.origin, c.input == RawPipe);
    } else if (c.input == BrokenInterlacedPng) {
      EXPECT_THROW(reader::readPngTop(path, [&](int32_t, int32_t) { return wanted; }), reader::InputError) << c.name;
    } else {
      top = reader::readPngTop(path, [&](int32_t, int32_t) { return wanted; });
    }
    EXPECT_LT(peakResidentKilobytes() - before, allowedKilobytes) << c.name << ": kilobytes more at the peak";
    if (c.input == BrokenInterlacedPng) continue;
    EXPECT_EQ(top.firstRow, c.origin.y) << c.name;
    EXPECT_EQ(top.rowCount, wanted.count) << c.name;
    EXPECT_EQ(reader::readCells(top.view(), c.origin).status, reader::Status::NoSignal) << c.name;
  }
}

}  // namespace
