// A raw stream far shorter than the frame size it is read as, with the screen low in a tall frame: it
// is found short with no more memory than its bytes, where it once cost the whole of the frame's top
// rows first (1000 bytes read as 65536 by 4096 RGBA with 4000 rows wanted: 1 GiB, zero-filled).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "reader/input/raw_input.h"

TEST(RawShortStream, IsFoundShortWithNoMoreMemoryThanItsBytes) {
  constexpr size_t growthStep = size_t{1} << 24;
  const struct {
    size_t bytes;
    bool fromPipe;
  } cases[] = {{1000, false}, {1000, true}, {20u << 20, false}};
  for (const auto& c : cases) {
    const std::string bytes(c.bytes, '\x40');
    int descriptor = -1;
    std::FILE* file = nullptr;
    if (c.fromPipe) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(ends[1]);
      descriptor = ends[0];
    } else {
      file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
      std::fflush(file);
      descriptor = fileno(file);
      ASSERT_EQ(lseek(descriptor, 0, SEEK_SET), 0);
    }
    reader::RawStream stream(descriptor, "short.raw", 65536, 4096, reader::PixelFormat::Rgba, {0, 4000});
    reader::TopRows top;
    EXPECT_THROW(stream.next(top), reader::InputError) << c.bytes;
    EXPECT_LE(top.pixels.capacity(), 2 * (c.bytes + growthStep)) << c.bytes;
    if (file) {
      std::fclose(file);
    } else {
      close(descriptor);
    }
  }
}
