// The recording reader on bands made here: cells blurred as a codec blurs them, so that the exact read
// refuses them and the model reads them once calibrated. Records come out in input order; a band that is
// two lines at once is refused, never read as either.
#include "reader/decode/recording_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "reader/decode/line.h"

namespace {

using reader::FrameResult;
using reader::Method;
using reader::RecordingReader;
using reader::Status;

constexpr int32_t width = 400, height = 240;

// Luma per column: the text's cells, blurred over their neighbours, then the scene right of the line.
std::vector<double> band(const std::string& text, double blur, uint32_t seed, double dark = 16, double light = 235,
                         double noiseLevel = 3) {
  std::mt19937 random(seed);
  std::vector<double> cells(width, 0);
  for (size_t n = 0; n < text.size() * 8; ++n) cells[n] = (static_cast<unsigned char>(text[n / 8]) >> (7 - n % 8)) & 1;
  std::vector<double> luma(width);
  std::uniform_real_distribution<double> scene(0, 255);
  std::normal_distribution<double> noise(0, noiseLevel);
  for (int32_t x = 0; x < width; ++x) {
    if (x >= static_cast<int32_t>(text.size() * 8) + 1) {
      luma[x] = scene(random);
      continue;
    }
    double left = x > 0 ? cells[x - 1] : 0, right = cells[x + 1];
    luma[x] = dark + (light - dark) * ((1 - 2 * blur) * cells[x] + blur * (left + right)) + noise(random);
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

// The levels in the summary are the recording's own: a limited-range video's frames reach the model
// stretched to full range, and the summary says limited range all the same.
TEST(RecordingReader, TheSummaryGivesTheLevelsAsRecorded) {
  const struct {
    double dark, light;
    bool limitedRange;
    const char* levels;
  } cases[] = {
      {16, 235, false, "limited range"},  // a capture of limited-range levels, as its pixels are
      {0, 255, true, "limited range"},    // a limited-range video, stretched as it was read
      {0, 255, false, "full range"},
      {40, 200, false, "levels 40 to 200"},
  };
  for (const auto& c : cases) {
    RecordingReader recording({});
    for (uint32_t i = 0; i < 14; ++i) {
      RecordingReader::Frame read = frame(band(line(i) + "\n", 0.3, i, c.dark, c.light));
      read.limitedRange = c.limitedRange;
      recording.push(std::move(read));
    }
    recording.finish();
    ASSERT_EQ(recording.summaryLines().size(), 1u) << c.levels;
    EXPECT_EQ(recording.summaryLines()[0],
              std::string("model calibrated on frames 0 to 11: at the game's size, ") + c.levels);
  }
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

// However few frames a recording refuses, they calibrate a model at its end, one included; clean frames
// between them keep their place. A lone refused frame that is two lines at once is still refused.
TEST(RecordingReader, CalibratesOnTheFewFramesARecordingRefuses) {
  for (uint32_t refusals : {1u, 2u, 3u}) {
    RecordingReader recording({});
    std::vector<std::string> lines;
    std::vector<FrameResult> out;
    for (uint32_t i = 0; i < 2 * refusals + 1; ++i) {
      lines.push_back(line(i));
      std::vector<FrameResult> ready = recording.push(frame(band(lines.back() + "\n", i % 2 ? 0.3 : 0, i)));
      out.insert(out.end(), ready.begin(), ready.end());
    }
    std::vector<FrameResult> last = recording.finish();
    out.insert(out.end(), last.begin(), last.end());
    ASSERT_EQ(out.size(), lines.size()) << refusals;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].line, lines[i]) << refusals << " refusals, frame " << i << ": " << out[i].detail;
      EXPECT_EQ(out[i].method, i % 2 ? Method::Model : Method::Exact) << refusals << " refusals, frame " << i;
    }
    ASSERT_EQ(recording.summaryLines().size(), 1u) << refusals;
    EXPECT_EQ(recording.summaryLines()[0].rfind("model calibrated on frames 1 to ", 0), 0u)
        << recording.summaryLines()[0];
  }
  // The mean of two lines that differ in one digit, between clean frames: the exact read finds a grey cell.
  RecordingReader recording({});
  std::vector<FrameResult> out = recording.push(frame(band(line(1) + "\n", 0, 1)));
  std::vector<double> first = band("004242,037,005,270,12\n", 0, 100), second = band("004242,037,005,270,13\n", 0, 100);
  for (int32_t x = 0; x < width; ++x) first[x] = (first[x] + second[x]) / 2;
  for (std::vector<FrameResult> ready :
       {recording.push(frame(first)), recording.push(frame(band(line(2) + "\n", 0, 2))), recording.finish()})
    out.insert(out.end(), ready.begin(), ready.end());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].line, line(1));
  EXPECT_EQ(out[1].status, Status::Unreadable) << out[1].line;
  EXPECT_EQ(out[2].line, line(2));
}

// A clean capture (x264 at 20 Mbit/s and more, decoded to RGB) whose cells are exact but for a few per
// frame: the residuals' median is near nothing, and the few that are off are not to count as damage
// in units of it (a frame was refused poor-fit for two cells of a character 50 luma off, a fifth of the
// contrast).
TEST(RecordingReader, AFewCellsOffInAnExactBandAreNoDamage) {
  RecordingReader recording({});
  std::vector<std::string> lines;
  std::vector<FrameResult> out;
  for (uint32_t i = 0; i < 24; ++i) {
    lines.push_back(i % 6 == 0 ? "000000,000,000,000,00" : line(i));
    std::vector<double> luma = band(lines.back() + "\n", 0, i, 0, 255, 0.4);
    // Two cells of one of the id's digits, its first two free bits.
    for (int32_t x : {8 * static_cast<int32_t>(i % 5) + 4, 8 * static_cast<int32_t>(i % 5) + 5})
      luma[x] += luma[x] > 128 ? -50 : 50;
    std::vector<FrameResult> ready = recording.push(frame(luma));
    out.insert(out.end(), ready.begin(), ready.end());
  }
  std::vector<FrameResult> last = recording.finish();
  out.insert(out.end(), last.begin(), last.end());
  ASSERT_EQ(out.size(), lines.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].line, lines[i]) << "frame " << i << ": " << out[i].detail;
    EXPECT_EQ(out[i].method, Method::Model) << "frame " << i;
  }
}

// The first frames the exact read leaves to the model are mostly scene (a menu over the top rows, say):
// the first calibration fails, and its frames wait for the next one instead of being given up, so the
// lines among them are read too, in their place.
TEST(RecordingReader, AFailedCalibrationKeepsItsFramesForTheNext) {
  RecordingReader recording({});
  std::vector<std::string> lines;
  std::vector<FrameResult> out;
  for (uint32_t i = 0; i < 40; ++i) {
    const bool scene = i < 12 && i % 4 != 1;
    lines.push_back(scene ? "" : line(i));
    std::vector<FrameResult> ready = recording.push(frame(band(scene ? "" : lines.back() + "\n", 0.3, i)));
    out.insert(out.end(), ready.begin(), ready.end());
  }
  std::vector<FrameResult> last = recording.finish();
  out.insert(out.end(), last.begin(), last.end());
  ASSERT_EQ(out.size(), lines.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (lines[i].empty()) {
      EXPECT_TRUE(out[i].status == Status::NoSignal || out[i].status == Status::Unreadable)
          << "frame " << i << ": " << out[i].line;
      continue;
    }
    EXPECT_EQ(out[i].line, lines[i]) << "frame " << i << ": " << out[i].detail;
    EXPECT_EQ(out[i].method, Method::Model) << "frame " << i;
  }
  ASSERT_EQ(recording.summaryLines().size(), 1u);
  EXPECT_EQ(recording.summaryLines()[0].rfind("model calibrated on frames 0 to ", 0), 0u)
      << recording.summaryLines()[0];
}

}  // namespace
