// The recording reader on bands made here: cells blurred as a codec blurs them, so that the exact read
// refuses them and the model reads them once calibrated. Records come out in input order; a band that is
// two lines at once is refused, never read as either.
#include "reader/recording_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "reader/line.h"

namespace {

using reader::FrameResult;
using reader::Method;
using reader::RecordingReader;
using reader::Status;

constexpr int32_t width = 400, height = 240;

// Luma per column: the text's cells, blurred over their neighbours, then the scene right of the line.
std::vector<double> band(const std::string& text, double blur, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<double> cells(width, 0);
  for (size_t n = 0; n < text.size() * 8; ++n) cells[n] = (static_cast<unsigned char>(text[n / 8]) >> (7 - n % 8)) & 1;
  std::vector<double> luma(width);
  std::uniform_real_distribution<double> scene(0, 255);
  std::normal_distribution<double> noise(0, 3);
  for (int32_t x = 0; x < width; ++x) {
    if (x >= static_cast<int32_t>(text.size() * 8) + 1) {
      luma[x] = scene(random);
      continue;
    }
    double left = x > 0 ? cells[x - 1] : 0, right = cells[x + 1];
    luma[x] = 16 + 219 * ((1 - 2 * blur) * cells[x] + blur * (left + right)) + noise(random);
  }
  return luma;
}

// A frame as the pipeline hands it over: the exact read's result and the band.
RecordingReader::Frame frame(const std::vector<double>& luma) {
  std::vector<uint8_t> row(width);
  for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(std::clamp(luma[x], 0.0, 255.0) + 0.5);
  reader::FrameRows rows;
  rows.width = width;
  rows.height = height;
  rows.format = reader::PixelFormat::Grey8;
  rows.rows.assign(6, row.data());
  RecordingReader::Frame frame;
  frame.exact = reader::readCells(rows, {});
  frame.profile = reader::bandProfile(rows, {});
  frame.width = width;
  return frame;
}

std::string line(uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  return reader::formatDetectionLine({pick(1000, 99999), pick(0, 100), pick(0, 359), pick(0, 359), pick(0, 40)});
}

TEST(RecordingReader, HoldsFramesWhileItCalibratesAndKeepsTheirOrder) {
  RecordingReader recording({});
  std::vector<std::string> lines;
  std::vector<FrameResult> out;
  for (uint32_t i = 0; i < 30; ++i) {
    lines.push_back(i % 5 == 0 ? "000000,000,000,000,00" : line(i));
    // Every seventh frame is clean: the exact read takes it, and it waits for the frames before it.
    const double blur = i % 7 == 3 ? 0 : 0.3;
    std::vector<FrameResult> ready = recording.push(frame(band(lines.back() + "\n", blur, i)));
    if (i < 11) {
      EXPECT_TRUE(ready.empty()) << "frame " << i;  // the calibration waits for 12 refused frames
    }
    out.insert(out.end(), ready.begin(), ready.end());
  }
  std::vector<FrameResult> last = recording.finish();
  out.insert(out.end(), last.begin(), last.end());
  ASSERT_EQ(out.size(), lines.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].line, lines[i]) << "frame " << i << ": " << out[i].detail;
    EXPECT_EQ(out[i].method, i % 7 == 3 ? Method::Exact : Method::Model) << "frame " << i;
    if (out[i].method == Method::Model) {
      EXPECT_GE(out[i].margin, reader::defaultMinimumMargin);
    }
  }
  ASSERT_EQ(recording.summaryLines().size(), 1u);
  EXPECT_EQ(recording.summaryLines()[0], "model calibrated on frames 0 to 13: at the game's size, limited range");
}

TEST(RecordingReader, ABandOfTwoLinesAtOnceIsRefused) {
  RecordingReader recording({});
  for (uint32_t i = 0; i < 12; ++i) recording.push(frame(band(line(i) + "\n", 0.3, i)));
  // The mean of two lines that differ in one digit: neither may come out.
  std::vector<double> first = band("004242,037,005,270,12\n", 0.3, 100),
                      second = band("004242,037,005,270,13\n", 0.3, 100);
  for (int32_t x = 0; x < width; ++x) first[x] = (first[x] + second[x]) / 2;
  std::vector<FrameResult> ready = recording.push(frame(first));
  std::vector<FrameResult> last = recording.finish();
  ready.insert(ready.end(), last.begin(), last.end());
  ASSERT_FALSE(ready.empty());
  const FrameResult& mixed = ready.back();
  EXPECT_EQ(mixed.status, Status::Unreadable) << mixed.line;
  EXPECT_EQ(mixed.method, Method::Model);
  EXPECT_TRUE(mixed.reason == reader::Reason::LowMargin || mixed.reason == reader::Reason::PoorFit) << mixed.detail;
}

TEST(RecordingReader, ExactOnlyAndAShortRecording) {
  RecordingReader exactOnly({true, reader::defaultMinimumMargin});
  FrameResult refused = exactOnly.push(frame(band(line(1) + "\n", 0.3, 1))).at(0);
  EXPECT_EQ(refused.status, Status::Unreadable);
  EXPECT_EQ(refused.method, Method::Exact);
  EXPECT_TRUE(exactOnly.summaryLines().empty());

  // Four refused frames and the end: the calibration takes what there is.
  RecordingReader recording({});
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(recording.push(frame(band(line(i) + "\n", 0.3, i))).empty());
  std::vector<FrameResult> last = recording.finish();
  ASSERT_EQ(last.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(last[i].line, line(i)) << last[i].detail;
}

}  // namespace
