// Writing the report: the terminal table and the JSON document with the same content.
#include "runner/run_report.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "runner/output_directory.h"
#include "runner/text.h"

namespace runner {

// Counts one disagreement for a problem of the census itself, one for each row that disagrees
// however many of its fields are off, and one for each missed truck that is not excused. A census
// with a problem, two bad rows and an excused miss adds 3 disagreements.
void RunSummary::add(const CensusComparison& census) {
  ++censuses;
  detections += static_cast<int>(census.rows.size());
  int count = census.problem.empty() ? 0 : 1;
  for (const auto& row : census.rows) count += row.agrees() ? 0 : 1;
  for (const auto& missed : census.missed) count += missed.excused ? 0 : 1;
  disagreements += count;
  disagreeingCensuses += census.agrees() ? 0 : 1;
}

namespace {

// The four truth columns, shared by matched rows and missed trucks so that both line up under the
// header. The widths are minimums, so a longer number pushes the rest of its row to the right.
std::string truthColumns(const VehicleTruth& truth) {
  return formatText("%7.1f %6.1f %6.1f %6.1f", truth.distance, shownAngle(truth.angleToPlayer, 1),
                    shownAngle(truth.heading, 1), truth.speed);
}

const char* const header =
    "census  frame      id | dist angle head speed |  truth: dist  angle   head  speed | agreement\n";

}  // namespace

std::string tableHeader() { return header; }

// Prints the census's own problem first, then a row for each detection received, then the missed
// trucks. The result is empty when there are none of these.
std::string tableRows(const CensusComparison& census) {
  std::string table;
  if (!census.problem.empty())
    table += formatText("%6d %6d  census: %s\n", census.census, census.censusFrame, census.problem.c_str());
  for (const auto& row : census.rows) {
    const auto& r = row.received;
    table += formatText("%6d %6d %7d | %4d %5d %4d %5d |", census.census, r.frame, r.id, r.distance, r.angleToPlayer,
                        r.heading, r.speed);
    // A detection without a matching vehicle has no truth to dereference and shows a dash instead.
    table += row.truth ? "  " + truthColumns(*row.truth) : std::string(30, ' ') + "-";
    table += row.agrees() ? " | agrees\n" : " | DISAGREES: " + row.problem + "\n";
  }
  for (const auto& missed : census.missed) {
    // No line was received for a missed truck, so its frame and received fields are dashes; only
    // the id comes from the truth.
    table += formatText("%6d %6s %7d | %4s %5s %4s %5s |  ", census.census, "-", missed.truth.id, "-", "-", "-", "-");
    table += truthColumns(missed.truth);
    // An excused miss shows its note in brackets without the word DISAGREES, in step with
    // `RunSummary::add`, which does not count it.
    table += missed.excused ? " | (" + missed.note + ")\n" : " | DISAGREES: " + missed.note + "\n";
  }
  return table;
}

// For a run that went to its end: the state is all that needs setting, because the frame count and
// the signal are printed only for the other states.
std::string tableEnd(const RunSummary& summary) {
  RunStatus finished;
  finished.state = RunState::Finished;
  return tableEnd(summary, finished);
}

std::string tableEnd(const RunSummary& summary, const RunStatus& status) {
  std::string table;
  // Issues are listed before any early return, so a failed run still shows them.
  for (const auto& issue : summary.issues)
    table += formatText("frame %d: %s", issue.frame, issue.what.c_str()) +
             (issue.detail.empty() ? "" : ": " + issue.detail) + "\n";
  table += formatText("%d censuses, %d detections", summary.censuses, summary.detections);
  if (status.state == RunState::Failed)
    return table + formatText(" before the run failed after %d frames: no verdict\n", status.framesRun);
  // Unlike a failure, an interruption goes on to a verdict on the frames that did run.
  if (status.state == RunState::Interrupted)
    table += formatText(" in the %d frames run before %s", status.framesRun, status.signal.c_str());
  // Without this case, an empty run would be reported by the verdict below. Issues alone are
  // enough to get past it.
  if (summary.censuses == 0 && summary.issues.empty()) return table + ": nothing read back to compare\n";
  table += summary.agrees() ? ": all agree with the world\n"
                            : formatText(": %d disagreements\n", summary.disagreementCount());
  return table;
}

namespace {

// The number of detection lines the module owes for a census: vehicles with any other verdict are
// not sent.
int countedTrucks(const CensusTruth& truth) {
  int count = 0;
  for (const auto& vehicle : truth.vehicles) count += vehicle.verdict == Verdict::Counted ? 1 : 0;
  return count;
}

}  // namespace

// Truths must be added in frame order, since `judgePending` matches them from the front of the
// queue.
void CensusJudge::addTruth(CensusTruth truth) { truths.push_back(std::move(truth)); }

// Frames must come in ascending order, because `addReceived` drops old ones from the front and
// stops at the first newer one.
void CensusJudge::addPaintedFrame(int frame) { painted.push_back(frame); }

// Judges the one census held back, if there is one. `complete` says whether it is already known to
// have been sent in full; if not, the painted frames decide.
void CensusJudge::judgePending(bool complete) {
  if (pending.empty()) return;
  // A reference into `pending`, which therefore must not be cleared until the comparison is done.
  const ReceivedCensus& received = pending.front();
  // Truths of earlier frames were never answered: the census frames come in order on both sides.
  while (!truths.empty() && truths.front().frame < received.censusFrame) {
    // With truths at frames 100 and 200 and a census received for frame 200, the truth of 100
    // becomes an issue and that of 200 is matched.
    unanswered.push_back({truths.front().frame, "no marker read back", "the module took a census in this frame"});
    truths.pop_front();
  }
  // A truth from a later frame is no match: it stays queued for a later census, and this one is
  // compared without a truth.
  const CensusTruth* truth =
      !truths.empty() && truths.front().frame == received.censusFrame ? &truths.front() : nullptr;
  // The last census was cut short when the module painted fewer lines after it than it had trucks to
  // send: the run ended first (or the module was held, the character dead, until it ended).
  if (!complete && truth)
    complete = std::count_if(painted.begin(), painted.end(), [&](int frame) { return frame > received.censusFrame; }) >=
               countedTrucks(*truth);
  // With 5 counted trucks and only 3 frames painted after the census, it is judged as cut short.
  // Without a truth there is no count to measure against, so it passes as complete. The truth
  // leaves the queue only afterwards, because `truth` points into it.
  judged(compareCensus(received, truth, complete || !truth));
  if (truth) truths.pop_front();
  pending.clear();
}

void CensusJudge::addReceived(ReceivedCensus census) {
  // A census followed by the next marker was sent in full.
  judgePending(true);
  // Only the frames after the newest census can decide whether it was sent in full.
  while (!painted.empty() && painted.front() <= census.censusFrame) painted.pop_front();
  // Held back rather than judged now, since only the next marker or the end of the run tells
  // whether all its lines came. The previous one was judged above, so at most one is waiting.
  pending.push_back(std::move(census));
}

// No marker follows the last census, so the painted frames decide whether it was complete. It has
// to be judged before the leftover truths are reported, or its own truth would be listed as
// unanswered.
std::vector<FrameIssue> CensusJudge::finish() {
  judgePending(false);
  for (const auto& truth : truths)
    unanswered.push_back({truth.frame, "no marker read back", "the module took a census in this frame"});
  truths.clear();
  // Moves the issues out of the member, so this is meant to be called once, after everything has
  // been added.
  return std::move(unanswered);
}

namespace {

// Truth is written to a centimetre and a hundredth of a degree: more is noise, and the file stays readable.
double round2(double value) { return std::round(value * 100) / 100; }

}  // namespace

namespace {

// The ordered type writes keys in the order they are set here. `modelName` and `borderline` are
// left out when empty or false, so a reader must take a missing `borderline` as false.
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

// One census as a JSON object. The three lists are created as arrays explicitly, because a list
// that is never filled would otherwise be written as null instead of [].
nlohmann::ordered_json censusJson(const CensusComparison& census) {
  nlohmann::ordered_json json;
  json["census"] = census.census;
  json["censusFrame"] = census.censusFrame;
  json["agrees"] = census.agrees();
  if (!census.problem.empty()) json["problem"] = census.problem;
  // The player's position comes from the truth, so a census without one has no `player` key.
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
    // A default-constructed value is written as null, so `truth` is present in every entry,
    // whereas `fieldsAgree` appears only where there was something to compare.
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
  // Vehicles in the truth whose verdict is not Counted. Without a truth the list stays empty.
  json["dropped"] = nlohmann::ordered_json::array();
  if (census.truth)
    for (const auto& vehicle : census.truth->vehicles)
      if (vehicle.verdict != Verdict::Counted) json["dropped"].push_back(vehicleTruthJson(vehicle));
  return json;
}

}  // namespace

// dump() without an indent escapes line breaks inside strings, so each census takes exactly one
// line and the report can be read line by line.
std::string censusJsonLine(const CensusComparison& census) { return censusJson(census).dump() + "\n"; }

const char* stateName(RunState state) {
  switch (state) {
    case RunState::Running: return "running";
    case RunState::Finished: return "finished";
    case RunState::Interrupted: return "interrupted";
    case RunState::Failed: return "failed";
  }
  // Reached only by a value outside the enumeration; with no default case, a compiler can warn
  // when a new state lacks a name.
  return "";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The format needs 20 characters and the terminating null, which fit in 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Writes one of two shapes. A running run gets only its settings, process id and files, and
// returns early; the results follow for a run that has ended.
std::string summaryJson(const RunSummary& summary, const RunOutputs& outputs, const RunStatus& status) {
  nlohmann::ordered_json json;
  json["tool"] = "truckcast-sim";
  json["state"] = stateName(status.state);
  json["scenario"] = summary.scenario;
  json["startedAt"] = status.startedAt;
  json["framesAsked"] = status.framesAsked;
  json["screen"] = {{"width", summary.screenWidth}, {"height", summary.screenHeight}};
  if (status.state == RunState::Running) {
    json["processId"] = status.processId;
    json["files"] = outputs.files;
    nlohmann::ordered_json patterns = nlohmann::ordered_json::array();
    // The pattern list ends with a null pointer, which stops the loop.
    for (const char* const* pattern = runFilePatterns; *pattern; ++pattern) patterns.push_back(*pattern);
    json["filesBeingWritten"] = patterns;
    return json.dump(2) + "\n";
  }
  json["frames"] = status.framesRun;
  if (status.state == RunState::Interrupted) json["signal"] = status.signal;
  if (status.state == RunState::Failed) json["failure"] = status.failure;
  // A verdict only for what ran to its end or was stopped by the user: a failed run has none.
  if (status.state != RunState::Failed) json["agrees"] = summary.agrees();
  json["censuses"] = summary.censuses;
  json["detections"] = summary.detections;
  json["disagreements"] = summary.disagreementCount();
  json["disagreeingCensuses"] = summary.disagreeingCensuses;
  json["tolerance"] = {{"distance", wholeUnitTolerance},
                       {"speed", wholeUnitTolerance},
                       {"angleToPlayer", angleTolerance},
                       {"heading", angleTolerance}};
  json["issues"] = nlohmann::ordered_json::array();
  for (const auto& issue : summary.issues)
    json["issues"].push_back({{"frame", issue.frame}, {"what", issue.what}, {"detail", issue.detail}});
  json["report"] = "report.jsonl";
  json["pictures"] = {{"count", outputs.pictures}, {"chosen", outputs.pictureChoice}};
  // Left out when no PNG frames were written, so the key's presence tells whether there are any.
  if (outputs.pngFrames > 0)
    json["png"] = {{"frames", outputs.pngFrames},
                   {"bytes", outputs.pngBytes},
                   {"millisecondsPerFrame", std::round(outputs.pngMillisecondsPerFrame * 100) / 100}};
  json["files"] = outputs.files;
  return json.dump(2) + "\n";
}

}  // namespace runner
