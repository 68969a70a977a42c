// The end-of-run summary: counts by status and by reason in schema order, failures, added lines.
#include "reader/summary.h"

#include <gtest/gtest.h>

namespace {

using reader::Reason;
using reader::Status;

// Sets the reason even when it is None, replacing whatever a fresh result starts with. The method
// keeps its default, which the summary does not count as a model read.
reader::Record record(Status status, Reason reason = Reason::None) {
  reader::Record made;
  made.result.status = status;
  made.result.reason = reason;
  return made;
}

// Statuses and reasons with a count of zero are left out of the line. In the last case bad-field
// is added first and twice, yet grey-cells is listed before it: the order is fixed, not that of
// arrival or size. The marker there carries NoCells too, but no-cells stays at 1, from the
// no-signal frame alone.
TEST(Summary, CountsByStatusAndReason) {
  const struct {
    std::vector<reader::Record> records;
    int failures;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, 0, {"no frames read"}},
      {{}, 2, {"no frames read", "2 inputs could not be read"}},
      {{record(Status::Detection)}, 0, {"1 frame: 1 detection"}},
      // A marker's or detection's leftover reason is not counted; reasons follow their status.
      {{record(Status::Unreadable, Reason::BadField), record(Status::Marker, Reason::NoCells),
        record(Status::NoSignal, Reason::NoCells), record(Status::Unreadable, Reason::GreyCells),
        record(Status::Unreadable, Reason::BadField), record(Status::Detection)},
       1,
       {"6 frames: 1 marker, 1 detection, 1 no-signal (1 no-cells), 3 unreadable (1 grey-cells, 2 bad-field)",
        "1 input could not be read"}},
  };
  for (const auto& c : cases) {
    reader::Summary summary;
    for (const reader::Record& r : c.records) summary.add(r);
    for (int i = 0; i < c.failures; ++i) summary.addFailed();
    EXPECT_EQ(summary.lines(), c.lines);
    // Failures are kept apart from frames: the last case has one failure and still counts 6, and
    // the second has two failures and counts 0.
    EXPECT_EQ(summary.frames(), static_cast<int64_t>(c.records.size()));
  }
}

// One line is added before the record and one after it; both end up below the counts, in the order
// they were added.
TEST(Summary, AddedLinesComeAfterTheCounts) {
  reader::Summary summary;
  summary.addLine("export: 1 frame");
  summary.add(record(Status::Marker));
  summary.addLine("export: done");
  EXPECT_EQ(summary.lines(), (std::vector<std::string>{"1 frame: 1 marker", "export: 1 frame", "export: done"}));
  EXPECT_EQ(summary.count(Status::Marker), 1);
  // A pair that was never added counts as zero.
  EXPECT_EQ(summary.count(Status::Unreadable, Reason::BadField), 0);
}

// What the model read found and what it read come first, before the totals they are part of.
TEST(Summary, TheModelReadComesBeforeTheTotals) {
  auto model = [](Status status, Reason reason = Reason::None) {
    reader::Record made = record(status, reason);
    made.result.method = reader::Method::Model;
    return made;
  };
  // In the second case the model reads three frames and refuses three. The totals include these
  // six and add the exact marker and the frame without signal, which gives 8 frames and 2 markers.
  // In the last case only the low-margin refusal is the model's, so no-cells appears in the totals
  // alone.
  const struct {
    std::vector<reader::Record> records;
    std::vector<std::string> modelLines;
    std::vector<std::string> lines;
  } cases[] = {
      // No model line without the model: an exact run's summary is as it was.
      {{record(Status::Marker), record(Status::Detection)}, {}, {"2 frames: 1 marker, 1 detection"}},
      {{record(Status::Marker), model(Status::Detection), model(Status::Detection), model(Status::Marker),
        model(Status::Unreadable, Reason::LowMargin), record(Status::NoSignal, Reason::NoCells),
        model(Status::Unreadable, Reason::PoorFit), model(Status::Unreadable, Reason::LowMargin)},
       {"model calibrated on frames 1 to 7: at the game's size, limited range"},
       {"model calibrated on frames 1 to 7: at the game's size, limited range",
        "the model read 3 frames: 1 marker, 2 detection; it refused 3 (2 low-margin, 1 poor-fit)",
        "8 frames: 2 marker, 2 detection, 1 no-signal (1 no-cells), 3 unreadable (2 low-margin, 1 poor-fit)"}},
      {{model(Status::Detection)}, {}, {"the model read 1 frame: 1 detection", "1 frame: 1 detection"}},
      {{model(Status::Unreadable, Reason::LowMargin), record(Status::Unreadable, Reason::NoCells)},
       {"no model calibrated on frames 0 to 1: the capture looks scaled or too lossy"},
       {"no model calibrated on frames 0 to 1: the capture looks scaled or too lossy",
        "the model read no frame; it refused 1 (1 low-margin)", "2 frames: 2 unreadable (1 no-cells, 1 low-margin)"}},
  };
  for (const auto& c : cases) {
    reader::Summary summary;
    // Added before everything else, yet expected last, so a line's place depends on its kind and
    // not on when it was added.
    summary.addLine("dataset out: 1 image of 1 census");
    for (const std::string& line : c.modelLines) summary.addModelLine(line);
    for (const reader::Record& r : c.records) summary.add(r);
    std::vector<std::string> expected = c.lines;
    expected.push_back("dataset out: 1 image of 1 census");
    EXPECT_EQ(summary.lines(), expected);
  }
}

}  // namespace
