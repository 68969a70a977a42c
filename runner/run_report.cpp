// Writing the report: the terminal table and the JSON document with the same content.
#include "runner/run_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "runner/text.h"

namespace runner {

bool RunReport::agrees() const {
  if (!issues.empty()) return false;
  for (const auto& census : censuses)
    if (!census.agrees()) return false;
  return true;
}

int RunReport::detectionCount() const {
  int count = 0;
  for (const auto& census : censuses) count += static_cast<int>(census.rows.size());
  return count;
}

int RunReport::disagreementCount() const {
  int count = static_cast<int>(issues.size());
  for (const auto& census : censuses) {
    if (!census.problem.empty()) ++count;
    for (const auto& row : census.rows) count += row.agrees() ? 0 : 1;
    for (const auto& missed : census.missed) count += missed.excused ? 0 : 1;
  }
  return count;
}

namespace {

std::string truthColumns(const VehicleTruth& truth) {
  return formatText("%7.1f %6.1f %6.1f %6.1f", truth.distance, shownAngle(truth.angleToPlayer, 1),
                    shownAngle(truth.heading, 1), truth.speed);
}

const char* const header =
    "census  frame      id | dist angle head speed |  truth: dist  angle   head  speed | agreement\n";

}  // namespace

std::string formatTable(const RunReport& report) {
  std::string table = header;
  for (const auto& census : report.censuses) {
    if (!census.problem.empty())
      table += formatText("%6d %6d  census: %s\n", census.census, census.censusFrame, census.problem.c_str());
    for (const auto& row : census.rows) {
      const auto& r = row.received;
      table += formatText("%6d %6d %7d | %4d %5d %4d %5d |", census.census, r.frame, r.id, r.distance, r.angleToPlayer,
                          r.heading, r.speed);
      table += row.truth ? "  " + truthColumns(*row.truth) : std::string(30, ' ') + "-";
      table += row.agrees() ? " | agrees\n" : " | DISAGREES: " + row.problem + "\n";
    }
    for (const auto& missed : census.missed) {
      table += formatText("%6d %6s %7d | %4s %5s %4s %5s |  ", census.census, "-", missed.truth.id, "-", "-", "-", "-");
      table += truthColumns(missed.truth);
      table += missed.excused ? " | (" + missed.note + ")\n" : " | DISAGREES: " + missed.note + "\n";
    }
  }
  for (const auto& issue : report.issues)
    table += formatText("frame %d: %s", issue.frame, issue.what.c_str()) +
             (issue.detail.empty() ? "" : ": " + issue.detail) + "\n";
  table += formatText("%zu censuses, %d detections: ", report.censuses.size(), report.detectionCount());
  if (report.censuses.empty() && report.issues.empty()) return table + "nothing read back to compare\n";
  table +=
      report.agrees() ? "all agree with the world\n" : formatText("%d disagreements\n", report.disagreementCount());
  return table;
}

namespace {

int countedTrucks(const CensusTruth& truth) {
  int count = 0;
  for (const auto& vehicle : truth.vehicles) count += vehicle.verdict == Verdict::Counted ? 1 : 0;
  return count;
}

}  // namespace

RunReport buildReport(const sim::Scenario& scenario, const RunRecord& record,
                      const std::vector<ReceivedCensus>& received, std::vector<FrameIssue> issues) {
  RunReport report;
  report.scenario = scenario.name;
  report.frames = record.frames;
  report.screenWidth = scenario.world.screen.width;
  report.screenHeight = scenario.world.screen.height;

  const auto& truths = record.truths;
  const auto truthAt = [&](int frame) -> const CensusTruth* {
    for (const auto& truth : truths)
      if (truth.frame == frame) return &truth;
    return nullptr;
  };
  for (size_t i = 0; i < received.size(); ++i) {
    const CensusTruth* truth = truthAt(received[i].censusFrame);
    // A census followed by the next marker was sent in full. The last one was cut short when the
    // module painted fewer lines after it than it had trucks to send: the run ended first (or the
    // module was held, the character dead, until it ended).
    bool complete = i + 1 < received.size() || !truth;
    if (!complete) {
      const auto later =
          std::upper_bound(record.paintedFrames.begin(), record.paintedFrames.end(), received[i].censusFrame);
      complete = record.paintedFrames.end() - later >= countedTrucks(*truth);
    }
    report.censuses.push_back(compareCensus(received[i], truth, complete));
  }
  for (const auto& truth : truths) {
    bool seen = false;
    for (const auto& census : received) seen = seen || census.censusFrame == truth.frame;
    if (!seen) issues.push_back({truth.frame, "no marker read back", "the module took a census in this frame"});
  }
  std::stable_sort(issues.begin(), issues.end(),
                   [](const FrameIssue& a, const FrameIssue& b) { return a.frame < b.frame; });
  report.issues = std::move(issues);
  return report;
}

namespace {

// Truth is written to a centimetre and a hundredth of a degree: more is noise, and the file stays readable.
double round2(double value) { return std::round(value * 100) / 100; }

nlohmann::ordered_json vehicleTruthJson(const VehicleTruth& truth) {
  nlohmann::ordered_json json;
  json["id"] = truth.id;
  json["model"] = truth.model;
  if (!truth.modelName.empty()) json["modelName"] = truth.modelName;
  json["distance"] = round2(truth.distance);
  json["angleToPlayer"] = shownAngle(truth.angleToPlayer, 2);
  json["heading"] = shownAngle(truth.heading, 2);
  json["speed"] = round2(truth.speed);
  json["height"] = round2(truth.height);
  json["verdict"] = verdictText(truth.verdict);
  if (truth.borderline) json["borderline"] = true;
  return json;
}

nlohmann::ordered_json receivedJson(const ReceivedDetection& received) {
  return {{"frame", received.frame},       {"id", received.id},
          {"distance", received.distance}, {"angleToPlayer", received.angleToPlayer},
          {"heading", received.heading},   {"speed", received.speed}};
}

nlohmann::ordered_json censusJson(const CensusComparison& census) {
  nlohmann::ordered_json json;
  json["census"] = census.census;
  json["censusFrame"] = census.censusFrame;
  json["agrees"] = census.agrees();
  if (!census.problem.empty()) json["problem"] = census.problem;
  if (census.truth) {
    const auto& player = census.truth->playerPosition;
    json["player"] = {{"x", round2(player.x)},
                      {"y", round2(player.y)},
                      {"z", round2(player.z)},
                      {"facing", shownAngle(census.truth->playerFacing, 2)}};
  }
  json["detections"] = nlohmann::ordered_json::array();
  for (const auto& row : census.rows) {
    nlohmann::ordered_json entry;
    entry["received"] = receivedJson(row.received);
    entry["truth"] = row.truth ? vehicleTruthJson(*row.truth) : nlohmann::ordered_json();
    if (row.truth)
      entry["fieldsAgree"] = {{"distance", row.fields.distance},
                              {"angleToPlayer", row.fields.angleToPlayer},
                              {"heading", row.fields.heading},
                              {"speed", row.fields.speed}};
    entry["agrees"] = row.agrees();
    if (!row.agrees()) entry["problem"] = row.problem;
    json["detections"].push_back(entry);
  }
  json["missed"] = nlohmann::ordered_json::array();
  for (const auto& missed : census.missed) {
    nlohmann::ordered_json entry = vehicleTruthJson(missed.truth);
    entry["excused"] = missed.excused;
    entry["note"] = missed.note;
    json["missed"].push_back(entry);
  }
  json["dropped"] = nlohmann::ordered_json::array();
  if (census.truth)
    for (const auto& vehicle : census.truth->vehicles)
      if (vehicle.verdict != Verdict::Counted) json["dropped"].push_back(vehicleTruthJson(vehicle));
  return json;
}

}  // namespace

std::string reportJson(const RunReport& report) {
  nlohmann::ordered_json json;
  json["scenario"] = report.scenario;
  json["frames"] = report.frames;
  json["screen"] = {{"width", report.screenWidth}, {"height", report.screenHeight}};
  json["agrees"] = report.agrees();
  json["detections"] = report.detectionCount();
  json["disagreements"] = report.disagreementCount();
  json["tolerance"] = {{"distance", wholeUnitTolerance},
                       {"speed", wholeUnitTolerance},
                       {"angleToPlayer", angleTolerance},
                       {"heading", angleTolerance}};
  json["issues"] = nlohmann::ordered_json::array();
  for (const auto& issue : report.issues)
    json["issues"].push_back({{"frame", issue.frame}, {"what", issue.what}, {"detail", issue.detail}});
  json["censuses"] = nlohmann::ordered_json::array();
  for (const auto& census : report.censuses) json["censuses"].push_back(censusJson(census));
  return json.dump(2) + "\n";
}

}  // namespace runner
