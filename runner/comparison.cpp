// Matching received detections to the world's vehicles by handle, and judging each field.
#include "runner/comparison.h"

#include <cmath>

namespace runner {

// Judges a census read back from the screen against the world recorded at the same frame.
// compareCensus matches each received line to a vehicle by handle, has compareFields check the
// four numbers, and then walks the vehicles left unmatched to find the missed ones. Agreement is
// carried by empty problem texts, so CensusComparison::agrees only has to look for a text or an
// unexcused miss. angleDifference folds angles across the seam: 359 against 1 gives 358, which
// becomes 2 and still agrees.
double angleDifference(double a, double b) {
  const double difference = wrapDegrees(a - b);
  return difference > 180 ? 360 - difference : difference;
}

// Both limits are inclusive: a received 49 agrees with a true 50, but not with 50.5.
FieldAgreement compareFields(const ReceivedDetection& received, const VehicleTruth& truth) {
  FieldAgreement fields;
  fields.distance = std::fabs(received.distance - truth.distance) <= wholeUnitTolerance;
  fields.speed = std::fabs(received.speed - truth.speed) <= wholeUnitTolerance;
  fields.angleToPlayer = angleDifference(received.angleToPlayer, truth.angleToPlayer) <= angleTolerance;
  fields.heading = angleDifference(received.heading, truth.heading) <= angleTolerance;
  return fields;
}

// A census with truth but no rows and no missed vehicles agrees; an excused miss does not count
// against it.
bool CensusComparison::agrees() const {
  if (!problem.empty()) return false;
  for (const auto& row : rows)
    if (!row.agrees()) return false;
  for (const auto& vehicle : missed)
    if (!vehicle.excused) return false;
  return true;
}

namespace {

std::string fieldProblem(const FieldAgreement& fields) {
  std::string text;
  // Only the first failing name gets the prefix, so a bad distance and speed read "differs in
  // distance, speed". With no failure the text stays empty, which DetectionRow takes as agreement.
  const auto add = [&](bool good, const char* name) {
    if (good) return;
    text += text.empty() ? "differs in " : ", ";
    text += name;
  };
  add(fields.distance, "distance");
  add(fields.angleToPlayer, "angleToPlayer");
  add(fields.heading, "heading");
  add(fields.speed, "speed");
  return text;
}

}  // namespace

CensusComparison compareCensus(const ReceivedCensus& received, const CensusTruth* truth, bool complete) {
  CensusComparison comparison;
  comparison.census = received.census;
  comparison.censusFrame = received.censusFrame;
  if (!truth) {
    comparison.problem = "the module took no census at this frame";
    for (const auto& detection : received.detections)
      comparison.rows.push_back({detection, std::nullopt, {}, "no truth recorded"});
    return comparison;
  }
  comparison.truth = *truth;

  // Each counted vehicle answers for one received line with its handle; a second line is an extra.
  std::vector<bool> used(truth->vehicles.size(), false);
  for (const auto& detection : received.detections) {
    DetectionRow row{detection, std::nullopt, {}, {}};
    // The vector's size stands for "no match", since no index can reach it.
    size_t match = truth->vehicles.size();
    for (size_t i = 0; i < truth->vehicles.size(); ++i) {
      if (truth->vehicles[i].id != detection.id) continue;
      // An unused entry wins over a used one, so two vehicles sharing a handle can each answer for
      // a line.
      if (!used[i]) {
        match = i;
        break;
      }
      if (match == truth->vehicles.size()) match = i;  // seen already: keep it for the comparison
    }
    if (match == truth->vehicles.size()) {
      row.problem = "no vehicle with this handle in the world";
    } else {
      const VehicleTruth& vehicle = truth->vehicles[match];
      row.truth = vehicle;
      row.fields = compareFields(detection, vehicle);
      // The first reason that applies is the one reported; this must be tested before the entry is
      // marked below.
      if (used[match]) {
        row.problem = "sent twice in one census";
      } else if (vehicle.verdict != Verdict::Counted && !vehicle.borderline) {
        row.problem = "the world does not count it: " + verdictText(vehicle.verdict);
      } else {
        row.problem = fieldProblem(row.fields);
      }
      // Marked even when the row has a problem, so the vehicle is not reported as missed too.
      used[match] = true;
    }
    comparison.rows.push_back(row);
  }

  for (size_t i = 0; i < truth->vehicles.size(); ++i) {
    const VehicleTruth& vehicle = truth->vehicles[i];
    // A borderline vehicle may be sent or left out; neither is a disagreement.
    if (used[i] || vehicle.verdict != Verdict::Counted || vehicle.borderline) continue;
    MissedVehicle missed{vehicle, !complete, {}};
    missed.note = complete ? "counted by the world, not received" : "not sent before the run ended";
    comparison.missed.push_back(missed);
  }
  return comparison;
}

}  // namespace runner
