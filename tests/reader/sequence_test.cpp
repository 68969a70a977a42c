// Censuses, census frames and repeated frames over sequences of frame results.
#include "reader/sequence.h"

#include <gtest/gtest.h>

namespace {

using reader::Status;

reader::FrameResult frame(char kind) {
  reader::FrameResult result;
  switch (kind) {
    case 'M':
      result.status = Status::Marker;
      result.line = "000000,000,000,000,00";
      break;
    case 'a':
      result.status = Status::Detection;
      result.line = "000001,010,000,000,01";
      result.fields = {1, 10, 0, 0, 1};
      break;
    case 'b':
      result.status = Status::Detection;
      result.line = "000002,020,000,000,02";
      result.fields = {2, 20, 0, 0, 2};
      break;
    case 'B':  // truck 2 again, measured anew: a line of another census
      result.status = Status::Detection;
      result.line = "000002,021,000,000,02";
      result.fields = {2, 21, 0, 0, 2};
      break;
    case '.': result.status = Status::NoSignal; break;
    case '?': result.status = Status::Unreadable; break;
  }
  if (result.status == Status::Marker || result.status == Status::Detection) result.reason = reader::Reason::None;
  return result;
}

// Runs a sequence written as one character a frame ('x' a file that could not be read) and returns per
// frame the census ('-' for none), the census frame, and '*' for a duplicate.
std::string run(const std::string& frames, std::vector<reader::Census>* censuses = nullptr) {
  reader::Sequence sequence;
  std::string out;
  for (char kind : frames) {
    if (kind == 'x') {
      sequence.addFailed();
      out += "x ";
      continue;
    }
    reader::Record record = sequence.add("f.png", frame(kind));
    out += record.census ? std::to_string(*record.census) + "@" + std::to_string(*record.censusFrame) : "-";
    out += record.duplicate ? "* " : " ";
  }
  sequence.finish();
  if (censuses) *censuses = sequence.takeCensuses();
  return out;
}

TEST(Sequence, AssignsCensusesAndRepeats) {
  const struct {
    const char* frames;
    const char* expected;
  } cases[] = {
      {"Mab", "0@0 0@0 0@0 "},
      {"abMa", "- - 0@2 0@2 "},            // before the first marker: no census
      {"MaMMb", "0@0 0@0 1@2 2@3 2@3 "},   // an empty census between two markers
      {"Maab", "0@0 0@0 0@0* 0@0 "},       // a repeated frame
      {"Ma.ab", "0@0 0@0 0@0 0@0 0@0 "},   // the detector off and on: the census goes on
      {"Maa.a", "0@0 0@0 0@0* 0@0 0@0 "},  // not a repeat across a gap
      {"Ma?bMa", "0@0 0@0 - - 1@4 1@4 "},  // the unreadable frame may have been a marker
      {"MaxbMa", "0@0 0@0 x - 1@4 1@4 "},  // as may a file that could not be read
      {"Ma?a", "0@0 0@0 - - "},            // nor is a repeat seen across it
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.frames), c.expected) << c.frames;
}

TEST(Sequence, GathersCensuses) {
  std::vector<reader::Census> censuses;
  run("aMabbM.Ma?bM", &censuses);
  ASSERT_EQ(censuses.size(), 4u);
  const struct {
    int64_t census, censusFrame, lastFrame;
    std::vector<int64_t> detectionFrames;
    bool interrupted;
  } expected[] = {
      {0, 1, 4, {2, 3}, false},  // the repeat at frame 4 is left out but extends the census
      {1, 5, 5, {}, false},
      {2, 7, 8, {8}, true},
      {3, 11, 11, {}, false},
  };
  for (size_t i = 0; i < censuses.size(); ++i) {
    EXPECT_EQ(censuses[i].census, expected[i].census);
    EXPECT_EQ(censuses[i].censusFrame, expected[i].censusFrame);
    EXPECT_EQ(censuses[i].lastFrame, expected[i].lastFrame);
    std::vector<int64_t> frames;
    for (const auto& detection : censuses[i].detections) frames.push_back(detection.frame);
    EXPECT_EQ(frames, expected[i].detectionFrames) << i;
    EXPECT_EQ(censuses[i].interrupted, expected[i].interrupted) << i;
  }
  EXPECT_EQ(censuses[0].detections[0].fields, (reader::Fields{1, 10, 0, 0, 1}));
}

// What may be wrong with a census, one letter a flag: i interrupted (u by an unreadable frame or file, g by
// a gap without signal), m merged, c cut off; '-' for a census that is whole.
std::string flags(const reader::Census& census) {
  std::string out;
  if (census.interrupted) out += 'i';
  if (census.endedUnreadable) out += 'u';
  if (census.gap) out += 'g';
  if (census.merged) out += 'm';
  if (census.cutOff) out += 'c';
  return out.empty() ? "-" : out;
}

TEST(Sequence, FlagsCensusesThatCannotBeWhole) {
  const struct {
    const char* frames;
    const char* expected;  // the flags of each census, in order
  } cases[] = {
      {"Mab.", "-"},         // the capture goes on after the last detection
      {"MabM.", "- -"},      // and after an empty census's marker
      {"Mab", "c"},          // it ends on a detection: more may have followed
      {"MabM", "- c"},       // or on a marker
      {"Mabb.", "-"},        // a repeated frame is no new detection
      {"Ma.bM.", "ig -"},    // a frame without signal between two detections lost a truck
      {"M.abM.", "ig -"},    // as between the marker and the first detection
      {"Mab..M.", "- -"},    // after the last detection it is the end of the census
      {"Ma?bM.", "iu -"},    // an unreadable frame ends the census
      {"MaxM.", "iu -"},     // as does a file that could not be read
      {"MabBM.", "m -"},     // truck 2 twice: a lost marker merged two censuses
      {"Mab.BM.", "igm -"},  // both
      {"Ma.a", "igmc"},      // the same line across a gap is a new line, so a repeat of truck 1
  };
  for (const auto& c : cases) {
    std::vector<reader::Census> censuses;
    run(c.frames, &censuses);
    std::string got;
    for (const reader::Census& census : censuses) got += (got.empty() ? "" : " ") + flags(census);
    EXPECT_EQ(got, c.expected) << c.frames;
  }
}

}  // namespace
