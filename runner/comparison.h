// Each received detection beside the world's truth at its census frame, and the agreement rules: the
// whole-unit fields of a detection line carry truncation, so distance and speed agree within 1, the two
// angles within 2 degrees across the 0/359 seam.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/truth.h"

namespace runner {

// One detection as read back from the screen.
struct ReceivedDetection {
  int frame = 0;  // the frame that carried its line
  int32_t id = 0, distance = 0, angleToPlayer = 0, heading = 0, speed = 0;
};

// One census as read back: its marker frame and the detections that followed it.
struct ReceivedCensus {
  int census = 0;
  int censusFrame = 0;
  std::vector<ReceivedDetection> detections;
};

// How far a received field may lie from the truth and still agree.
constexpr double wholeUnitTolerance = 1;  // a truncated distance or speed
constexpr double angleTolerance = 2;      // a bearing or heading made of two truncated angles

struct FieldAgreement {
  bool distance = false, angleToPlayer = false, heading = false, speed = false;
  bool all() const { return distance && angleToPlayer && heading && speed; }
};

// Smallest difference between two angles in degrees, 0 to 180.
double angleDifference(double a, double b);

FieldAgreement compareFields(const ReceivedDetection& received, const VehicleTruth& truth);

struct DetectionRow {
  ReceivedDetection received;
  std::optional<VehicleTruth> truth;  // the world's vehicle with that handle, if there is one
  FieldAgreement fields;
  std::string problem;  // empty when the row agrees
  bool agrees() const { return problem.empty(); }
};

// A vehicle that the world counts but that the census did not carry.
struct MissedVehicle {
  VehicleTruth truth;
  bool excused = false;  // the run ended before the census could send it
  std::string note;
};

struct CensusComparison {
  int census = 0;
  int censusFrame = 0;
  std::optional<CensusTruth> truth;  // absent when the module took no census at that frame
  std::vector<DetectionRow> rows;
  std::vector<MissedVehicle> missed;
  std::string problem;  // about the census as a whole; empty when none
  bool agrees() const;
};

// Puts one received census beside the truth recorded at its frame (null when none was recorded).
// `complete` is false for a census that the run ended before it was sent in full.
CensusComparison compareCensus(const ReceivedCensus& received, const CensusTruth* truth, bool complete);

}  // namespace runner
