// The agreement rules and the matching of a received census to the world's vehicles.
#include "runner/comparison.h"

#include <gtest/gtest.h>

#include "tests/runner/vehicle_truth.h"

namespace runner {
namespace {

// Checks how a received detection is compared with the true state of a vehicle, first field by
// field through compareFields, then for a whole census through compareCensus. The census tests
// share a fixture whose truth is built anew for each test, so a test may change it freely.
// compareCensus yields a row for each received line, a list of missed vehicles and an overall
// verdict.
TEST(CompareFields, ToleranceOfTheWholeUnitFields) {
  // Distance and speed may differ by up to 1, the two angles by up to 2, limits included: 50
  // agrees with 49.0 and 50.99 but not 51.01, and 120 agrees with 118.0 and 121.9 but not 122.1.
  // Across north, 359 against 0.9 is 1.9 apart and agrees, while 359 against 1.5 is 2.5 apart and
  // does not.
  const struct {
    ReceivedDetection received;
    VehicleTruth truth;
    bool distance, angle, heading, speed;
  } cases[] = {
      {{0, 1, 50, 120, 70, 5}, vehicleTruth(1, 50.99, 121.9, 71.9, 5.99), true, true, true, true},
      {{0, 1, 50, 120, 70, 5}, vehicleTruth(1, 51.01, 122.1, 67.9, 6.01), false, false, false, false},
      {{0, 1, 50, 120, 70, 5}, vehicleTruth(1, 49.0, 118.0, 72.0, 4.0), true, true, true, true},
      // the angles wrap at 0/359 in both directions
      {{0, 1, 0, 0, 359, 0}, vehicleTruth(1, 0, 358.5, 0.9, 0), true, true, true, true},
      {{0, 1, 0, 359, 1, 0}, vehicleTruth(1, 0, 1.5, 357.5, 0), true, false, false, true},
      // a field the module widened past its width is still compared as a number
      {{0, 1, 1250, 0, 0, 100}, vehicleTruth(1, 1250.4, 0, 0, 100.2), true, true, true, true},
  };
  for (const auto& c : cases) {
    const FieldAgreement fields = compareFields(c.received, c.truth);
    EXPECT_EQ(fields.distance, c.distance) << c.truth.distance;
    EXPECT_EQ(fields.angleToPlayer, c.angle) << c.truth.angleToPlayer;
    EXPECT_EQ(fields.heading, c.heading) << c.truth.heading;
    EXPECT_EQ(fields.speed, c.speed) << c.truth.speed;
  }
}

class CompareCensus : public ::testing::Test {
 protected:
  CensusTruth truth;
  void SetUp() override {
    truth.frame = 40;
    // Vehicles 11, 12 and 14 should be reported; 13, at 140 m, is out of range and should not be.
    // Tests reach them by index, so their order matters.
    truth.vehicles = {vehicleTruth(11, 20.5, 10, 0, 3), vehicleTruth(12, 60.2, 200, 90, 8),
                      vehicleTruth(13, 140, 90, 0, 0, Verdict::BeyondRange), vehicleTruth(14, 30, 45, 0, 0)};
  }
};

TEST_F(CompareCensus, EveryProblemIsShownOnItsRow) {
  const ReceivedCensus received{3,
                                40,
                                {{41, 11, 20, 10, 0, 3},    // agrees
                                 {42, 12, 60, 200, 95, 8},  // heading off by 5
                                 {43, 13, 99, 90, 0, 0},    // the world drops it
                                 {44, 99, 10, 0, 0, 0},     // no such vehicle
                                 {45, 11, 20, 10, 0, 3}}};  // a second line for the same truck
  // The last argument says whether the census was completed; with true, a vehicle that is absent
  // counts against it.
  const CensusComparison comparison = compareCensus(received, &truth, true);
  ASSERT_EQ(comparison.rows.size(), 5u);
  EXPECT_TRUE(comparison.rows[0].agrees());
  EXPECT_EQ(comparison.rows[1].problem, "differs in heading");
  EXPECT_EQ(comparison.rows[2].problem, "the world does not count it: beyond 100 m");
  EXPECT_EQ(comparison.rows[3].problem, "no vehicle with this handle in the world");
  EXPECT_EQ(comparison.rows[4].problem, "sent twice in one census");
  // Only 14 is missed: 12 was received, if with a wrong heading, and 13 was not due.
  ASSERT_EQ(comparison.missed.size(), 1u);
  EXPECT_EQ(comparison.missed[0].truth.id, 14);
  EXPECT_FALSE(comparison.missed[0].excused);
  EXPECT_FALSE(comparison.agrees());
}

TEST_F(CompareCensus, MissingTrucksAreExcusedOnlyWhenTheRunEndedFirst) {
  const ReceivedCensus received{0, 40, {{41, 11, 20, 10, 0, 3}, {42, 12, 60, 200, 90, 8}}};
  // With false the run ended during the census, so the line for 14 may simply not have been sent
  // yet.
  const CensusComparison cut = compareCensus(received, &truth, false);
  ASSERT_EQ(cut.missed.size(), 1u);
  EXPECT_TRUE(cut.missed[0].excused);
  EXPECT_TRUE(cut.agrees());
  EXPECT_FALSE(compareCensus(received, &truth, true).agrees());

  // Within rounding of a limit the module may count a vehicle or not: neither is a disagreement.
  truth.vehicles[3].borderline = true;
  EXPECT_TRUE(compareCensus(received, &truth, true).agrees());
  // Being borderline excuses whether 13 is counted, not what is reported about it: its fields are
  // still compared.
  truth.vehicles[2].borderline = true;
  const ReceivedCensus withBorderline{
      0, 40, {{41, 11, 20, 10, 0, 3}, {42, 12, 60, 200, 90, 8}, {43, 13, 99, 90, 0, 0}}};
  EXPECT_FALSE(compareCensus(withBorderline, &truth, true).agrees()) << "99 is not within 1 of 140";
}

TEST_F(CompareCensus, ACensusWithoutTruthDisagrees) {
  const ReceivedCensus received{0, 41, {{42, 11, 20, 10, 0, 3}}};
  const CensusComparison comparison = compareCensus(received, nullptr, true);
  EXPECT_EQ(comparison.problem, "the module took no census at this frame");
  EXPECT_FALSE(comparison.agrees());
  // The row is still listed, but with no truth to compare it with it cannot agree, even though its
  // values would fit vehicle 11.
  EXPECT_FALSE(comparison.rows.at(0).agrees());
}

}  // namespace
}  // namespace runner
