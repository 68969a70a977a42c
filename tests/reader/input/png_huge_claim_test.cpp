// A small PNG file that claims a huge image and whose data is broken, read for rows far down in it: it is
// refused with no allocation beyond the rows it really holds, where it once cost all the wanted rows
// first (65536 by 4096 RGB, 4000 rows wanted: 750 MiB, zero-filled, for a file of 70 bytes). The rows
// would be touched as they are filled, so the process's peak resident size shows them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "reader/painter.h"
#include "reader/input/png_input.h"
#include "tests/support/scratch_directory.h"

namespace {

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST(PngHugeClaim, IsRefusedWithoutAllocatingTheRowsItClaims) {
  const std::string header = painter::bigEndian(65536) + painter::bigEndian(4096) +
                             std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
  const std::string png = "\x89PNG\r\n\x1a\n" + painter::pngChunk("IHDR", header) +
                          painter::pngChunk("IDAT", "\x78\x9c\xff\xff\xff\xff") +  // a zlib stream that breaks at once
                          painter::pngChunk("IEND", "");
  const support::ScratchDirectory scratch("huge-claim");
  const std::string path = scratch.string() + "/huge-claim.png";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), file), png.size());
  std::fclose(file);

  const long before = peakResidentKilobytes();
  EXPECT_THROW(reader::readPngTop(path,
                                  [](int32_t, int32_t) {
                                    return reader::RowRange{0, 4000};
                                  }),
               reader::InputError);
  EXPECT_LT(peakResidentKilobytes() - before, 200 * 1024) << "kilobytes more at the peak";
}
