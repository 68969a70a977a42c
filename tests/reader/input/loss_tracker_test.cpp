// The loss tracker on scripts of integer time stamps: packets sent, frames received, decoder errors and
// the end, as a video decoder gives them, and the decode errors and damaged frames it tells from them.
#include "reader/input/loss_tracker.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using reader::LossTracker;

std::optional<int64_t> stampOf(const std::string& digits) {
  if (digits.empty() || digits[0] == '-') return std::nullopt;
  return std::stoll(digits);
}

// Plays `script`, words separated by spaces: "s5" a packet at 5 sent ("s5k" a key frame, "s5c" flagged
// corrupt, "s-" without a time stamp), "r5" a frame at 5 received, "f" the decoder answering an error
// ("Invalid data"), "e" the end. Returns what came out, in order: "5" a clean frame, "d5" a frame predicted
// from a damaged one, "x5" a packet that gave no frame, "g5" a frame time without a packet, "u5" or "u-"
// an error reported where it happened.
std::string play(const std::string& script, double tick = 1, double interval = 0) {
  LossTracker tracker(tick, interval);
  std::string out;
  auto drain = [&] {
    for (const reader::DecodeError& error : tracker.errors()) {
      const char kind = error.message.starts_with("the packet gave no frame")    ? 'x'
                        : error.message.starts_with("no packet arrived")         ? 'g'
                        : error.message.starts_with("the packet did not decode") ? 'u'
                                                                                 : '?';
      out += kind + (error.pts ? std::to_string(*error.pts) : "-") + " ";
    }
    tracker.errors().clear();
  };
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    const std::string digits = word.substr(1, word.find_first_not_of("0123456789-", 1) - 1);
    switch (word[0]) {
      case 's':
        tracker.sent(stampOf(digits), word.find('k') != std::string::npos, word.find('c') != std::string::npos);
        break;
      case 'r': {
        const std::optional<int64_t> pts = stampOf(digits);
        tracker.received(pts);
        drain();
        out += (pts && tracker.damagedAt(*pts) ? "d" : "") + (pts ? std::to_string(*pts) : "-") + " ";
        break;
      }
      case 'f': EXPECT_TRUE(tracker.failed(stampOf(digits), "Invalid data")) << word; break;
      case 'e':
        tracker.ended();
        drain();
        break;
      default: ADD_FAILURE() << "no such word: " << word;
    }
  }
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(LossTracker, PacketsThatGaveNoFrameAndWhatTheyDamaged) {
  const std::string joined =
      "s400k s401c s402 r400 r401 r402 s396k s397 r396 s398 s399 s400 s401 s402 r397 r398 r399 r400 r401 r402";
  std::string keysInFlight = "s0k s1";
  for (size_t key = 2; key < 3 + LossTracker::keyFramesBeyondThreads; ++key)
    keysInFlight += " s" + std::to_string(key) + "k";
  const struct {
    const char* what;
    std::string script;
    const char* out;
    double tick = 1;  // seconds
  } cases[] = {
      {"in order", "s0k s1 s2 r0 r1 r2 e", "0 1 2"},
      {"reordered: a frame comes out after packets sent later", "s0k s3 s1 s2 r0 r1 r2 r3 e", "0 1 2 3"},
      {"a packet that gave no frame, and the frames after it", "s0k s1 s2 s3 r0 r2 r3 e", "0 x1 d2 d3"},
      {"a key frame ends the damage", "s0k s1 s2 s3k s4 r0 r2 r3 r4 e", "0 x1 d2 3 4"},
      {"a key frame that gave no frame starts nothing clean", "s0k s1k s2 r0 r2 e", "0 x1 d2"},
      {"lost at the end", "s0k s1 s2 r0 r1 e", "0 1 x2"},
      {"lost in time order at the end", "s0k s3 s1 s2 r0 e", "0 x1 x2 x3"},
      {"files joined end to end: time stamps start again", "s100k s101 r100 r101 s0k s1 r0 r1 e", "100 101 0 1"},
      {"a new run of time stamps clears a damage", "s100k s101 s102 r100 r102 s0 s1 r0 r1 e", "100 x101 d102 0 1"},
      {"without time stamps nothing is told lost", "s0k s- s2 r0 r2 e", "0 2"},
      {"a frame whose time stamp no packet had", "s0k s1 s2 r0 r7 r2 e", "0 7 2"},
      {"a decoder error, once tracking is off, is a record where it happens", "s0k s- f5 f r0 e", "u5 u- 0"},
      {"a decoder error while tracking waits for the packet to give no frame", "s0k s1 f1 s2 r0 r2 e", "0 x1 d2"},
      {"a corrupt flag counts once 4 more packets came", "s0k s1c s2 s3 s4 s5 r0 r1 r2 r3 r4 r5 e", "0 d1 d2 d3 d4 d5"},
      {"a corrupt flag with 3 packets after it does not count yet", "s0k s1c s2 s3 s4 r0 r1 r2 r3 r4 e", "0 1 2 3 4"},
      // the second run's frames come out at the first run's time stamps again, past the flag's packet
      {"a step back of a second or more is a join", joined, "400 401 402 396 397 398 399 400 401 402", 0.25},
      {"a step back of less than a second is no join", joined, "400 401 402 396 397 398 399 400 d401 d402", 0.1},
      {"the damage ends at a key frame with as many key frames in flight as are kept", keysInFlight + " r0 r2",
       "0 x1 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.script, c.tick), c.out) << c.what << ": " << c.script;
}

// A decoder on many frame threads holds a packet per thread: in an intra-only stream every one of them is
// a key frame, and the first after a packet lost still ends the damage.
TEST(LossTracker, KeyFramesInFlightOnManyThreads) {
  for (int threads : {1, 15, 64, 200, 1024}) {
    LossTracker tracker(1, 0, threads);
    tracker.sent(0, true, false);
    tracker.sent(1, true, false);
    for (int64_t key = 2; key < 2 + threads + 16; ++key) tracker.sent(key, true, false);  // 16: reordering
    tracker.received(0);
    tracker.received(2);
    EXPECT_EQ(tracker.errors().size(), 1u) << threads;
    EXPECT_FALSE(tracker.damagedAt(2)) << threads << " threads";
  }
}

// A transport stream runs at a constant rate: a frame time that passed without any packet is a loss.
TEST(LossTracker, FrameTimesWithoutAPacketInAConstantRateStream) {
  const double tick = 1.0 / 90000;  // MPEG-TS's 90 kHz clock, at 30 frames a second
  const struct {
    const char* what;
    const char* script;
    const char* out;
  } cases[] = {
      {"every frame time has its packet", "s0k s3000 s6000 r0 r3000 r6000 e", "0 3000 6000"},
      {"two frame times without a packet", "s0k s3000 s12000k r0 r3000 r12000 e", "0 3000 g6000 g9000 12000"},
      {"and the frames predicted after them", "s0k s3000 s12000 r0 r3000 r12000 e", "0 3000 g6000 g9000 d12000"},
      {"a missing packet beside one that gave no frame", "s0k s6000 s9000 r0 r9000 e", "0 g3000 x6000 d9000"},
      {"a gap of 10 s is still a loss", "s0k s3000k s903000k r0 r3000 r903000 e", nullptr},
      {"a jump of more than 10 s is a new run of time stamps", "s0k s3000k s906000k r0 r3000 r906000 e",
       "0 3000 906000"},
  };
  for (const auto& c : cases) {
    const std::string out = play(c.script, tick, 3000);
    if (c.out) EXPECT_EQ(out, c.out) << c.what;
    else EXPECT_EQ(std::count(out.begin(), out.end(), 'g'), 299) << c.what << ": " << out;
  }
  EXPECT_EQ(play("s0k s3000 s12000k r0 r3000 r12000 e", tick, 0), "0 3000 12000") << "a gap in another container";
}

TEST(LossTracker, MessagesAndTheDecoderGivenUp) {
  LossTracker tracker;
  tracker.sent(0, true, false);
  tracker.sent(1, false, false);
  EXPECT_TRUE(tracker.failed(1, "Invalid data found when processing input"));
  tracker.sent(2, false, false);
  tracker.received(0);
  tracker.received(2);
  ASSERT_EQ(tracker.errors().size(), 1u);
  EXPECT_EQ(tracker.errors().front().pts, 1);
  EXPECT_EQ(tracker.errors().front().message,
            "the packet gave no frame (the decoder said: Invalid data found when processing input)");
  tracker.errors().clear();
  tracker.sent(3, false, false);
  tracker.ended();
  ASSERT_EQ(tracker.errors().size(), 1u);
  EXPECT_EQ(tracker.errors().front().message,
            "the packet gave no frame (the decoder said: Invalid data found when processing input)");

  // Errors in a row, with no frame between them: given up on past the limit; a frame starts the count again.
  LossTracker failing;
  failing.sent(std::nullopt, false, false);
  for (int error = 0; error < LossTracker::errorsInARowGivenUp; ++error) ASSERT_TRUE(failing.failed({}, "x")) << error;
  failing.received(std::nullopt);
  for (int error = 0; error < LossTracker::errorsInARowGivenUp; ++error) ASSERT_TRUE(failing.failed({}, "x")) << error;
  EXPECT_FALSE(failing.failed({}, "x"));
  EXPECT_EQ(failing.errors().size(), 2u * LossTracker::errorsInARowGivenUp)
      << "untracked, every error is a record of its own";
  EXPECT_EQ(failing.errors().front().message, "the packet did not decode: x");
}

}  // namespace
