// A small PNG file that claims a huge image and whose data is broken, read for rows far down in it: it is
// refused with no allocation beyond the rows it really holds, where it once cost all the wanted rows
// first (65536 by 4096 RGB, 4000 rows wanted: 750 MiB, zero-filled, for a file of 70 bytes). The rows
// would be touched as they are filled, so the process's peak resident size shows them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "reader/png_input.h"

namespace {

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void appendBigEndian(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  appendBigEndian(png, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  appendBigEndian(png, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

TEST(PngHugeClaim, IsRefusedWithoutAllocatingTheRowsItClaims) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  appendBigEndian(header, 65536);
  appendBigEndian(header, 4096);
  header += std::string("\x08\x02\x00\x00\x00", 5);   // 8-bit RGB, not interlaced
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", "\x78\x9c\xff\xff\xff\xff");   // a zlib stream that breaks at once
  appendChunk(png, "IEND", "");
  const std::string path = testing::TempDir() + "huge-claim.png";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), file), png.size());
  std::fclose(file);

  const long before = peakResidentKilobytes();
  EXPECT_THROW(reader::readPngTop(path, [](int32_t, int32_t) { return 4000; }), reader::InputError);
  EXPECT_LT(peakResidentKilobytes() - before, 200 * 1024) << "kilobytes more at the peak";
  std::remove(path.c_str());
}
