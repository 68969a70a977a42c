// The screenshot inputs one by one: each format and layout told by its bytes (every file here is named
// .png), read from the top and whole, and the messages for files that are broken or of formats not read.
#include "reader/input/image_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

using reader::RowRange;

// The line is painted after the noise, so it stays legible on top of it. The size of 320 by 240 is
// repeated as plain numbers in the tests below.
painter::Picture capture(uint32_t seed) {
  painter::Picture picture = painter::scene(320, 240, painter::Scene::Noise, seed);
  painter::paint(picture, "004242,037,005,270,12\n");
  return picture;
}

int lumaAt(const painter::Picture& picture, int32_t x, int32_t y) {
  return reader::pixelLuma(picture.pixel(x, y), reader::PixelFormat::Rgb24);
}

using ImageInput = support::ScratchTest;

TEST_F(ImageInput, EveryFormatAndLayoutReadsTheRowsOfThePicture) {
  const painter::Picture picture = capture(3);
  const std::string path = directory + "/capture.png";
  const struct {
    const char* name;
    // Each case overwrites the same path just before it is read, so a case never sees another
    // one's file.
    std::function<void()> write;
    int tolerance;  // of a pixel's luma; 0: lossless
  } cases[] = {
      {"JPEG q75 4:2:0", [&] { painter::writeJpeg(picture, path); }, 40},
      {"JPEG q95 progressive",
       [&] {
         painter::writeJpeg(picture, path, {95, false, true});
       },
       24},
      {"JPEG of a JFIF version to come",  // libjpeg warns, and the pixels do not depend on it
       [&] {
         painter::writeJpeg(picture, path, {95, false, false});
         std::string bytes = painter::readFile(path);
         // The version's major number follows the five bytes of the identifier, at 6 + 5 = 11. The
         // explicit length keeps the closing zero byte in the comparison.
         ASSERT_EQ(bytes.substr(6, 5), std::string("JFIF\0", 5));
         bytes[11] = 2;
         painter::writeFile(path, bytes);
       },
       24},
      {"JPEG grey",
       [&] {
         painter::writeJpeg(picture, path, {90, true, false});
       },
       24},
      {"WebP lossy q90", [&] { painter::writeWebp(picture, path, 90); }, 40},
      {"WebP lossless", [&] { painter::writeWebp(picture, path, 0, true); }, 0},
      {"BMP 24-bit bottom-up",
       [&] { painter::writeFile(path, painter::bmpBytes(picture, painter::BmpLayout::Bgr24BottomUp)); }, 0},
      {"BMP 32-bit top-down",
       [&] { painter::writeFile(path, painter::bmpBytes(picture, painter::BmpLayout::Bgrx32TopDown)); }, 0},
      {"BMP 16-bit 5-6-5", [&] { painter::writeFile(path, painter::bmpBytes(picture, painter::BmpLayout::Rgb565)); },
       6},
      {"BMP 8-bit palette",
       [&] { painter::writeFile(path, painter::bmpBytes(picture, painter::BmpLayout::Grey8Palette)); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    // Rows 5 to 16: the range starts inside a JPEG block and crosses the boundaries at rows 8 and
    // 16, so a reader that returns whole blocks without trimming them would be caught.
    const RowRange wanted{5, 12};
    const reader::TopRows top = reader::readScreenshotTop(path, [&](int32_t width, int32_t height) {
      EXPECT_EQ(width, 320);
      EXPECT_EQ(height, 240);
      return wanted;
    });
    ASSERT_EQ(top.width, 320);
    ASSERT_EQ(top.height, 240);
    ASSERT_EQ(top.firstRow, wanted.first);
    ASSERT_EQ(top.rowCount, wanted.count);
    // Row 0 of the view is row 5 of the picture, hence the offset by the first wanted row in the
    // comparison.
    const reader::FrameRows rows = top.view();
    // Inputs may deliver different pixel formats, so the step between pixels comes from the format
    // returned.
    const int bytes = reader::bytesPerPixel(top.format);
    int worst = 0;
    for (int32_t row = 0; row < wanted.count; ++row)
      for (int32_t x = 0; x < 320; ++x)
        worst = std::max(worst, std::abs(reader::pixelLuma(rows.rows[row] + x * bytes, top.format) -
                                         lumaAt(picture, x, wanted.first + row)));
    EXPECT_LE(worst, c.tolerance + 1);  // +1: luma from RGB rounds

    const reader::RgbImage whole = reader::readScreenshotImage(path);
    ASSERT_EQ(whole.width, 320);
    ASSERT_EQ(whole.height, 240);
    // the whole picture agrees with the rows read from the top, and reaches the bottom row
    int apart = 0;
    for (int32_t x = 0; x < 320; ++x) {
      const uint8_t* p = &whole.pixels[(static_cast<size_t>(wanted.first) * 320 + x) * 3];
      apart = std::max(apart, std::abs(reader::pixelLuma(p, reader::PixelFormat::Rgb24) -
                                       reader::pixelLuma(rows.rows[0] + x * bytes, top.format)));
      const uint8_t* bottom = &whole.pixels[(static_cast<size_t>(239) * 320 + x) * 3];
      // The largest error from the top rows carries on here, so the last check covers both ends of
      // the picture.
      worst =
          std::max(worst, std::abs(reader::pixelLuma(bottom, reader::PixelFormat::Rgb24) - lumaAt(picture, x, 239)));
    }
    // Two decodings of one file must lie closer together than either does to the source: a
    // tolerance of 40 allows 12 here, and 0 allows 2.
    EXPECT_LE(apart, c.tolerance / 4 + 2);  // a JPEG's top rows are its luma, the picture its RGB
    EXPECT_LE(worst, c.tolerance + 1);
    // Only the lossless cases must also give back the painted text. The rows are read again
    // through rowsNeeded, as the range above was chosen for the pixel comparison.
    if (c.tolerance == 0) {
      reader::Origin hint;
      const reader::TopRows needed = reader::readScreenshotTop(
          path, [](int32_t, int32_t height) { return reader::rowsNeeded(height, reader::Origin{}); });
      reader::FrameResult result = reader::readFrame(needed.view(), {}, hint);
      EXPECT_EQ(result.line, "004242,037,005,270,12");
    }
  }
}

// Damage below the top rows leaves them readable, and fails the whole picture: the proof that the rows
// below were never decoded (the PNG input does the same).
TEST_F(ImageInput, AJpegIsDecodedNoFurtherThanTheRowsWanted) {
  painter::Picture picture = capture(5);
  const std::string path = directory + "/capture.jpg";
  painter::writeJpeg(picture, path, {90, false, false});
  std::string bytes = painter::readFile(path);
  // an end-of-image marker two thirds into the scan, as a damaged file would have
  const size_t scan = bytes.find("\xff\xda");
  // Without this check, a missing marker would make the position computed below meaningless.
  ASSERT_NE(scan, std::string::npos);
  const size_t at = scan + (bytes.size() - scan) * 2 / 3;
  // Two bytes are overwritten in place, so the length and the true marker at the end remain. The
  // file therefore doesn't count as cut off, and the damage shows only when decoding reaches it,
  // well below the 16 rows wanted.
  bytes.replace(at, 2, "\xff\xd9");
  painter::writeFile(path, bytes);
  const reader::TopRows top = reader::readScreenshotTop(path, [](int32_t, int32_t) { return RowRange{0, 16}; });
  EXPECT_EQ(top.rowCount, 16);
  try {
    reader::readScreenshotImage(path);
    ADD_FAILURE() << "the whole picture read";
  } catch (const reader::InputError& error) {
    EXPECT_NE(std::string(error.what()).find(path + ": corrupt JPEG: "), std::string::npos) << error.what();
  }
}

// An animated WebP made by hand around a still one's image: one frame over the whole canvas is the
// screenshot, more frames are refused.
TEST_F(ImageInput, AWebpAnimationOfOneFrameIsThatFrame) {
  const painter::Picture picture = capture(7);
  const std::string still = directory + "/still.webp";
  painter::writeWebp(picture, still, 0, true);
  // Drops the 12 bytes of "RIFF", size and "WEBP", and keeps the image chunk with its own header
  // and padding.
  const std::string image = painter::readFile(still).substr(12);  // the VP8L chunk, as a frame holds it
  // Writes the lowest byte first: 319 in three bytes becomes 3f 01 00.
  auto little = [](uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
    return text;
  };
  // RIFF chunks are padded to an even length, but the size field leaves the padding out: 5 bytes
  // of data are recorded as 5 and take up 6.
  auto chunk = [&](const char* type, const std::string& data) {
    return type + little(static_cast<uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  };
  auto animation = [&](int frames) {
    // The flag 0x02 marks an animation. WebP stores canvas and frame sizes less one, so 320 by 240
    // is written as 319 and 239.
    std::string chunks = chunk("VP8X", little(0x02, 4) + little(319, 3) + little(239, 3));
    chunks += chunk("ANIM", little(0, 4) + little(0, 2));
    for (int i = 0; i < frames; ++i)
      chunks += chunk("ANMF", little(0, 3) + little(0, 3) + little(319, 3) + little(239, 3) + little(100, 3) +
                                  std::string(1, '\0') + image);
    // The RIFF size counts everything after its own field, so the four bytes of "WEBP" are added
    // to the chunks.
    return "RIFF" + little(static_cast<uint32_t>(chunks.size() + 4), 4) + "WEBP" + chunks;
  };
  const std::string path = directory + "/animated.webp";
  painter::writeFile(path, animation(1));
  auto top = [](const std::string& file) {
    return reader::readScreenshotTop(
        file, [](int32_t, int32_t height) { return reader::rowsNeeded(height, reader::Origin{}); });
  };
  EXPECT_EQ(top(path).pixels, top(still).pixels);
  // The still was written lossless, so the pixels must be equal and need no tolerance.
  EXPECT_EQ(reader::readScreenshotImage(path).pixels, picture.rgb);
  painter::writeFile(path, animation(2));
  try {
    // Reading the top rows is already enough for the refusal; the whole picture isn't asked for.
    top(path);
    ADD_FAILURE() << "two frames read";
  } catch (const reader::InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              path + ": an animated WebP of 2 frames, not a screenshot (its frames are not read)");
  }
}

TEST_F(ImageInput, FilesThatCannotBeReadSayWhatTheyAre) {
  const painter::Picture picture = capture(9);
  painter::writeJpeg(picture, directory + "/good.jpg");
  painter::writeWebp(picture, directory + "/good.webp", 75);
  painter::writeJpeg(picture, directory + "/cmyk.jpg", {90, false, false, true});
  const std::string jpeg = painter::readFile(directory + "/good.jpg");
  const std::string webp = painter::readFile(directory + "/good.webp");
  const std::string bmp = painter::bmpBytes(picture, painter::BmpLayout::Bgr24BottomUp);
  // Takes the bytes by value, so calls can be nested to change several bytes while the original
  // stays intact for other cases.
  auto withByte = [](std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
  };
  std::string hugeBmp = bmp;
  // The width sits at offset 18, lowest byte first: 00 00 02 00 is 2 * 65536. The file is also far
  // too short for that width, so the expected message requires the dimensions to be checked before
  // the length.
  hugeBmp.replace(18, 4, std::string("\x00\x00\x02\x00", 4));  // 131072 pixels wide
  std::string garbledWebp = webp;
  // The first 40 bytes stay, with the RIFF header among them, so the file is still recognised as a
  // WebP of the right length and fails only in decoding.
  for (size_t i = 40; i < garbledWebp.size(); ++i) garbledWebp[i] = static_cast<char>(i * 7);
  // Some cases guard the order of the checks. The garbage JPEG ends in a proper end marker, so it
  // gets past the cut-off test and fails as corrupt. The text begins with "BM", as a BMP does, yet
  // must be reported as no image, so two letters can't be enough to recognise one. In the BMP
  // header, offset 28 holds the bits per pixel and offset 30 the compression, where 1 means RLE8.
  const struct {
    const char* name;
    std::string bytes;
    const char* message;  // after the path and ": "
    bool notImage;
  } cases[] = {
      {"JPEG cut off", jpeg.substr(0, jpeg.size() / 2), "does not end in a JPEG end-of-image marker", false},
      {"CMYK JPEG", painter::readFile(directory + "/cmyk.jpg"), "a CMYK JPEG, whose colours are not read", false},
      {"JPEG of garbage", std::string("\xff\xd8\xff\xe0", 4) + std::string(300, 'x') + "\xff\xd9",
       "corrupt JPEG: ", false},
      {"WebP cut off", webp.substr(0, webp.size() - 10), "cut off: its WebP header says", false},
      {"WebP garbled", garbledWebp, "corrupt WebP: ", false},
      {"BMP cut off", bmp.substr(0, bmp.size() - 1), "cut off: its BMP header says", false},
      {"BMP in RLE8", withByte(withByte(bmp, 28, 8), 30, 1), "a BMP compressed as RLE8, which is not read", false},
      {"BMP of 7 bits", withByte(bmp, 28, 7), "corrupt BMP: 7 bits a pixel", false},
      {"BMP absurdly wide", hugeBmp, "absurd dimensions 131072x240", false},
      {"GIF", "GIF89a" + std::string(40, '\0'), "a GIF image, a format that is not read", false},
      {"TIFF", std::string("II*\0", 4) + std::string(40, '\0'), "a TIFF image, a format that is not read", false},
      {"JPEG XR", std::string("II\xbc\x01", 4) + std::string(40, '\0'), "a JPEG XR image", false},
      {"text", "BMW, the notes of a session\n", "not an image", true},
      {"empty", "", "empty file", false},
  };
  const std::string path = directory + "/frame.png";
  for (const auto& c : cases) {
    painter::writeFile(path, c.bytes);
    try {
      reader::readScreenshotTop(path, [](int32_t, int32_t) { return RowRange{0, 16}; });
      // Doesn't end the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " read";
    } catch (const reader::NotImageError& error) {
      EXPECT_TRUE(c.notImage) << c.name << ": " << error.what();
      // This message must match to its end, while the other errors need only begin with the
      // expected text, because a decoder's or header's details may follow it.
      EXPECT_EQ(std::string(error.what()), path + ": " + c.message);
    } catch (const reader::InputError& error) {
      EXPECT_FALSE(c.notImage) << c.name << ": " << error.what();
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(std::string(error.what()).rfind(path + ": " + c.message, 0), 0u) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
