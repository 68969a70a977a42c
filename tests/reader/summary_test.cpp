// The end-of-run summary: counts by status and by reason in schema order, failures, added lines.
#include "reader/summary.h"

#include <gtest/gtest.h>

namespace {

using reader::Reason;
using reader::Status;

reader::Record record(Status status, Reason reason = Reason::None) {
  reader::Record made;
  made.result.status = status;
  made.result.reason = reason;
  return made;
}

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
    EXPECT_EQ(summary.frames(), static_cast<int64_t>(c.records.size()));
  }
}

TEST(Summary, AddedLinesComeAfterTheCounts) {
  reader::Summary summary;
  summary.addLine("calibration: found");
  summary.add(record(Status::Marker));
  summary.addLine("export: 1 frame");
  EXPECT_EQ(summary.lines(), (std::vector<std::string>{"1 frame: 1 marker", "calibration: found", "export: 1 frame"}));
  EXPECT_EQ(summary.count(Status::Marker), 1);
  EXPECT_EQ(summary.count(Status::Unreadable, Reason::BadField), 0);
}

}  // namespace
