// Censuses, census frames and repeated frames over sequences of frame results.
#include "reader/decode/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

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

// Runs a sequence written as one character a frame ('x' a file that could not be read, '=' the frame
// before shown again, the same picture) and returns per frame the census ('-' for none), the census
// frame, and '*' for a duplicate.
std::string run(const std::string& frames, std::vector<reader::Census>* censuses = nullptr) {
  reader::Sequence sequence(true);
  std::string out;
  char previous = '.';
  for (char kind : frames) {
    if (kind == 'x') {
      sequence.addFailed();
      out += "x ";
      continue;
    }
    const bool samePicture = kind == '=';
    if (samePicture) kind = previous;
    previous = kind;
    reader::Record record = sequence.add("f.png", frame(kind), samePicture);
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
      {"M=ab", "0@0 0@0* 0@0 0@0 "},       // a repeated marker opens no census
      {"M==a", "0@0 0@0* 0@0* 0@0 "},      // nor does a second repeat
      {"MMab", "0@0 1@1 1@1 1@1 "},        // another picture: a census that found no truck
      {"Ma=b", "0@0 0@0 0@0* 0@0 "},       // a repeated detection, its picture the same too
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
      {"M=ab.", "-"},        // a repeated marker: one census, whole
  };
  for (const auto& c : cases) {
    std::vector<reader::Census> censuses;
    run(c.frames, &censuses);
    std::string got;
    for (const reader::Census& census : censuses) got += (got.empty() ? "" : " ") + flags(census);
    EXPECT_EQ(got, c.expected) << c.frames;
  }
}

// A game that paints the census of `trucks` over and over (its marker, then a line per truck), kept by a
// recorder whose k-th frame shows game frame shown[k]: the censuses as the sequence judges them, and per
// census the ids that its recorded lines lack.
struct Truck {
  int32_t id, distance, speed;
};

struct Judged {
  std::vector<reader::Census> censuses;
  std::vector<std::vector<int32_t>> lost;  // by game census, the ids the recorder dropped
};

Judged record(const std::vector<Truck>& trucks, const std::vector<int64_t>& shown) {
  reader::Sequence sequence(true);
  const int64_t period = static_cast<int64_t>(trucks.size()) + 1;
  std::vector<std::set<int64_t>> seen(static_cast<size_t>(shown.back() / period + 1));
  for (size_t k = 0; k < shown.size(); ++k) {
    const int64_t game = shown[k], position = game % period, census = game / period;
    reader::FrameResult result;
    result.reason = reader::Reason::None;
    if (position == 0) {
      result.status = Status::Marker;
      result.line = "000000,000,000,000,00";
    } else {
      const Truck& truck = trucks[static_cast<size_t>(position - 1)];
      // the values change from census to census, as a truck's do, so no two censuses share a line
      result.status = Status::Detection;
      result.fields = {truck.id, truck.distance, static_cast<int32_t>(census % 360), 0, truck.speed};
      result.line = std::to_string(truck.id) + "," + std::to_string(truck.distance) + "," + std::to_string(census);
    }
    seen[static_cast<size_t>(census)].insert(position);
    sequence.add("capture.mkv", result, k > 0 && shown[k - 1] == game);
  }
  sequence.finish();
  Judged judged;
  judged.censuses = sequence.takeCensuses();
  for (const std::set<int64_t>& positions : seen) {
    judged.lost.emplace_back();
    for (int64_t position = 1; position < period; ++position)
      if (!positions.count(position)) judged.lost.back().push_back(trucks[static_cast<size_t>(position - 1)].id);
  }
  return judged;
}

// The game frame in each frame of a recorder at `recorder` fps keeping a game at `game` fps, as ffmpeg's
// fps filter does (the nearest frame).
std::vector<int64_t> resampled(double game, double recorder, int64_t gameFrames) {
  std::vector<int64_t> shown;
  for (int64_t k = 0;; ++k) {
    const auto frame = static_cast<int64_t>(std::floor(static_cast<double>(k) * game / recorder + 0.5));
    if (frame >= gameFrames) return shown;
    shown.push_back(frame);
  }
}

// A game at the recorder's rate presenting near its tick: each tick shows the frame presented just
// before it, or, where that frame came late, the one before again (so one is repeated, the next lost).
std::vector<int64_t> nearTheTick(int64_t ticks, uint32_t seed) {
  std::vector<int64_t> shown;
  uint32_t state = seed;
  for (int64_t k = 1; k <= ticks; ++k) {
    state = state * 1664525u + 1013904223u;
    shown.push_back((state >> 31) ? k - 1 : k);
  }
  return shown;
}

// Five trucks, one of them (13) near the 100 m range, where trucks come and go: its absence is no sign.
const std::vector<Truck> scene = {{11, 20, 0}, {12, 45, 8}, {13, 97, 5}, {14, 60, 12}, {15, 30, 3}};

TEST(DropCheck, AGameFasterThanTheRecorderShowsInTheNeighbours) {
  // 75 fps kept at 60: one game frame in five never appears
  const Judged judged = record(scene, resampled(75, 60, 300));
  ASSERT_EQ(judged.censuses.size(), 40u);
  // Each census of the recording, matched to its game census by the line of its first detection.
  for (const reader::Census& census : judged.censuses) {
    if (census.detections.empty()) continue;
    const auto gameCensus = static_cast<size_t>(census.detections.front().fields.angleToPlayer);
    std::vector<int32_t> lost = judged.lost[gameCensus];
    // the first census is judged by the two after it; the last, with one neighbour and cut off, is not
    const bool last = census.census + 1 == static_cast<int64_t>(judged.censuses.size());
    std::vector<int32_t> seenFar;  // lost trucks clear of the range
    for (int32_t id : lost)
      if (id != 13) seenFar.push_back(id);
    if (census.merged) {
      EXPECT_EQ(census.suspicion, reader::Suspicion::Merged) << census.census;
    } else if (!last && !seenFar.empty()) {
      EXPECT_EQ(census.suspicion, reader::Suspicion::MissingId) << census.census;
      EXPECT_EQ(census.missingIds, seenFar) << census.census;
    }
    if (lost.empty() && !census.merged) {
      EXPECT_EQ(census.suspicion, reader::Suspicion::None) << census.census;
    }
  }
}

TEST(DropCheck, RepeatsAreASignOnlyAtTheGamesRate) {
  const struct {
    const char* what;
    std::vector<int64_t> shown;
    bool dropsHappen;
  } cases[] = {
      {"50 fps kept at 60: frames repeated, none lost", resampled(50, 60, 300), false},
      {"60 fps kept at 60 in step", resampled(60, 60, 300), false},
      {"60 fps kept at 60 near the tick", nearTheTick(240, 7), true},
      {"60 fps kept at 60 near the tick, another run", nearTheTick(240, 1234), true},
  };
  for (const auto& c : cases) {
    const Judged judged = record(scene, c.shown);
    int suspect = 0, wrongAndUnflagged = 0;
    for (const reader::Census& census : judged.censuses) {
      suspect += census.suspicion != reader::Suspicion::None;
      if (census.detections.empty()) continue;
      const auto gameCensus = static_cast<size_t>(census.detections.front().fields.angleToPlayer);
      const bool incomplete = !judged.lost[gameCensus].empty() || census.merged;
      const bool edge = census.census + 1 == static_cast<int64_t>(judged.censuses.size());
      if (incomplete && !edge && census.suspicion == reader::Suspicion::None) ++wrongAndUnflagged;
      // repeats near a whole census at the game's rate are a sign all the same; a missing truck is not
      if (!incomplete && census.suspicion != reader::Suspicion::RepeatedFrames) {
        EXPECT_EQ(census.suspicion, reader::Suspicion::None) << c.what << ", census " << census.census;
      }
    }
    if (!c.dropsHappen) {
      EXPECT_EQ(suspect, 0) << c.what;
    }
    EXPECT_EQ(wrongAndUnflagged, 0) << c.what;
  }
}

TEST(DropCheck, MissingTrucksCountOnlyClearOfTheRange) {
  // three censuses, the middle one without truck 2; the farthest its two sightings allow, plus 5 m and
  // what it can drive in the time between (at 30 fps at the slowest), must stay under 100 m
  const struct {
    int32_t distance, speed;
    bool suspect;
  } cases[] = {
      {40, 0, true},   {94, 0, true}, {95, 0, false}, {80, 60, true},  // 5 frames between the neighbours' markers: 10 m
      {80, 90, false},                                                 // 15 m
      {-3, 0, false},                                                  // no distance to go by
  };
  for (const auto& c : cases) {
    reader::Sequence sequence(true);
    int64_t census = 0;
    auto detection = [&](int32_t id, int32_t distance, int32_t speed) {
      reader::FrameResult result;
      result.status = Status::Detection;
      result.reason = reader::Reason::None;
      result.fields = {id, distance, 0, 0, speed};
      result.line = std::to_string(id) + "," + std::to_string(census);
      return result;
    };
    for (const char* layout : {"M12", "M1", "M12"}) {
      for (const char* kind = layout; *kind; ++kind)
        sequence.add("f.png", *kind == 'M'   ? frame('M')
                              : *kind == '1' ? detection(1, 10, 0)
                                             : detection(2, c.distance, c.speed));
      ++census;
    }
    sequence.add("f.png", frame('.'));
    sequence.finish();
    const std::vector<reader::Census> censuses = sequence.takeCensuses();
    ASSERT_EQ(censuses.size(), 3u);
    EXPECT_EQ(censuses[1].suspicion == reader::Suspicion::MissingId, c.suspect) << c.distance << " m";
    EXPECT_EQ(censuses[0].suspicion, reader::Suspicion::None);
    EXPECT_EQ(censuses[2].suspicion, reader::Suspicion::None);
  }
}

// A frame the reader refused (grey cells in a lossy recording read with --exact-only) ends its census; the
// truck it held is missing from that census, which is interrupted, not dropped: no drop is claimed.
TEST(DropCheck, ATruckInAnUnreadableFrameIsNoDrop) {
  const struct {
    const char* frames;
    reader::Suspicion middle;
  } cases[] = {
      {"MabMa?MabMab.", reader::Suspicion::None},      // the frame before the next marker
      {"MabMa?bMabMab.", reader::Suspicion::None},     // a frame in the middle, the next read without a census
      {"MabM?bMabMab.", reader::Suspicion::None},      // the first detection
      {"MabMaMabMab.", reader::Suspicion::MissingId},  // nothing explains the missing truck: a drop
      // A frame without signal after the last detection does not interrupt a census, so the neighbours'
      // test is what keeps it from being exported whole.
      {"MabMa.MabMab.", reader::Suspicion::MissingId},
  };
  for (const auto& c : cases) {
    std::vector<reader::Census> censuses;
    run(c.frames, &censuses);
    ASSERT_EQ(censuses.size(), 4u) << c.frames;
    EXPECT_EQ(censuses[1].suspicion, c.middle) << c.frames;
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(censuses[i].suspicion, reader::Suspicion::None) << c.frames << " " << i;
  }
}

TEST(DropCheck, AFileThatCouldNotBeReadMakesItsCensusSuspect) {
  std::vector<reader::Census> censuses;
  run("MabMaxbMab.", &censuses);
  ASSERT_EQ(censuses.size(), 3u);
  EXPECT_EQ(censuses[0].suspicion, reader::Suspicion::None);
  EXPECT_EQ(censuses[1].suspicion, reader::Suspicion::FailedInput);
  EXPECT_EQ(censuses[2].suspicion, reader::Suspicion::None);
}

}  // namespace
