// The runner takes the world's truth at the frames that Readback says read back as the marker, so that
// the census frame is what the receiver sees on the screen, not where the module happens to be in its
// calls to the host.
#include "runner/readback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/painter.h"

namespace {

constexpr const char* marker = "000000,000,000,000,00\n";

enum class Frame { Scene, Marker, Detection, CoveredMarker, CutMarker };

sim::Framebuffer framebuffer(Frame kind, uint32_t seed) {
  painter::Picture picture = painter::scene(640, 360, painter::Scene::Noise, seed);
  if (kind == Frame::Marker || kind == Frame::CoveredMarker) painter::paint(picture, marker);
  if (kind == Frame::Detection) painter::paint(picture, "004242,037,005,270,12\n");
  // The marker's text less its last byte: cells, but not a line.
  if (kind == Frame::CutMarker) painter::paint(picture, "000000,000,000,000,00");
  // A cursor over the marker's lower rows: the sampled rows still show the marker, the band does not.
  if (kind == Frame::CoveredMarker)
    for (int32_t y = 4; y < 9; ++y)
      for (int32_t x = 40; x < 52; ++x) picture.set(x, y, static_cast<uint8_t>(128 + (x + y) % 2 * 60));
  sim::Framebuffer frame;
  frame.width = picture.width;
  frame.height = picture.height;
  frame.rgb = std::move(picture.rgb);
  return frame;
}

TEST(Readback, TheTruthIsTakenWhereTheLineReadsAsTheMarker) {
  const struct {
    Frame frame;
    bool marker;
    const char* what;
  } frames[] = {
      {Frame::Scene, false, "a frame without the channel"},
      {Frame::Marker, true, "the marker"},
      {Frame::Detection, false, "a detection"},
      {Frame::CutMarker, false, "the marker's cells without its newline"},
      {Frame::CoveredMarker, false, "the marker under a cursor, refused as the receiver refuses it"},
      {Frame::Marker, true, "the next marker"},
      {Frame::Detection, false, "its detection"},
  };
  runner::Readback readback;
  uint32_t seed = 1;
  for (const auto& frame : frames)
    EXPECT_EQ(readback.addFrame(framebuffer(frame.frame, seed++)), frame.marker) << frame.what;

  std::vector<runner::ReceivedCensus> censuses = readback.takeCensuses();
  for (runner::ReceivedCensus& census : readback.finish()) censuses.push_back(std::move(census));
  ASSERT_EQ(censuses.size(), 2u);
  EXPECT_EQ(censuses[0].censusFrame, 1);
  ASSERT_EQ(censuses[0].detections.size(), 1u);
  EXPECT_EQ(censuses[0].detections[0].id, 4242);
  EXPECT_EQ(censuses[1].censusFrame, 5);
  ASSERT_EQ(censuses[1].detections.size(), 1u);
  EXPECT_EQ(censuses[1].detections[0].frame, 6);
}

}  // namespace
