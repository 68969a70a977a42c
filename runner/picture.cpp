// SVG and HTML written by hand: the pictures are simple, and a fixed layout keeps them comparable from
// one census to the next.
#include "runner/picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runner/text.h"

namespace runner {

namespace {

constexpr double centre = pictureSize / 2;
constexpr double edgePixels = centre - 20;  // room for labels at the edge
constexpr double pixelsPerMetre = edgePixels / pictureRadiusMetres;
constexpr double arrowPixels = 26;

struct Point {
  double x, y;
};

// Screen up is the player's facing; angles run clockwise, as bearings do.
Point placeAt(double bearing, double metres) {
  const double radians = bearing * std::numbers::pi / 180;
  const double pixels = std::min(metres, pictureRadiusMetres) * pixelsPerMetre;
  return {centre + pixels * std::sin(radians), centre - pixels * std::cos(radians)};
}

Point ahead(Point from, double heading, double pixels) {
  const double radians = heading * std::numbers::pi / 180;
  return {from.x + pixels * std::sin(radians), from.y - pixels * std::cos(radians)};
}

std::string arrow(Point from, double heading, const char* marker, const char* colour) {
  const Point to = ahead(from, heading, arrowPixels);
  return formatText(
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
      "marker-end=\"url(#%s)\"/>\n",
      from.x, from.y, to.x, to.y, colour, marker);
}

// Beside the mark, on its left where the text would run past the picture's right edge.
std::string label(Point at, const std::string& text, const char* colour) {
  constexpr double characterPixels = 6.5;  // about the width of one character at font size 11
  const bool fitsOnTheRight = at.x + 8 + characterPixels * static_cast<double>(text.size()) <= pictureSize - 2;
  return formatText("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\"%s>", fitsOnTheRight ? at.x + 8 : at.x - 8, at.y - 8,
                    colour, fitsOnTheRight ? "" : " text-anchor=\"end\"") +
         escapeMarkup(text) + "</text>\n";
}

std::string truckMark(const DetectionRow& row) {
  const auto& received = row.received;
  const char* colour = row.agrees() ? "#1b5e20" : "#c62828";
  const Point at = placeAt(received.angleToPlayer, received.distance);
  std::string svg = formatText("<g class=\"truck%s\" data-id=\"%d\">\n", row.agrees() ? "" : " disagrees", received.id);
  if (!row.agrees() && row.truth) {
    const Point truth = placeAt(row.truth->angleToPlayer, row.truth->distance);
    svg += formatText(
        "<line class=\"offset\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-dasharray=\"3 3\"/>\n",
        at.x, at.y, truth.x, truth.y, colour);
    svg += formatText("<circle class=\"truth\" cx=\"%.1f\" cy=\"%.1f\" r=\"6\" fill=\"none\" stroke=\"%s\"/>\n",
                      truth.x, truth.y, colour);
  }
  svg += formatText("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"6\" fill=\"%s\"/>\n", at.x, at.y, colour);
  svg += arrow(at, received.heading, row.agrees() ? "arrow" : "arrow-red", colour);
  svg += label(at, formatText("%d  %d m/s", received.id, received.speed), colour);
  return svg + "</g>\n";
}

std::string worldMark(const VehicleTruth& vehicle, const char* kind, const std::string& text, const char* colour,
                      const char* marker) {
  const Point at = placeAt(vehicle.angleToPlayer, vehicle.distance);
  std::string svg = formatText("<g class=\"%s\" data-id=\"%d\">\n", kind, vehicle.id);
  svg += formatText("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"/>\n", at.x,
                    at.y, colour);
  svg += arrow(at, vehicle.heading, marker, colour);
  svg += label(at, text, colour);
  return svg + "</g>\n";
}

const char* const svgDefinitions =
    "<defs>\n"
    "<marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1b5e20\"/></marker>\n"
    "<marker id=\"arrow-red\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c62828\"/></marker>\n"
    "<marker id=\"arrow-grey\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"6\" markerHeight=\"6\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#9e9e9e\"/></marker>\n"
    "</defs>\n";

}  // namespace

std::string escapeMarkup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string censusPictureName(int census) { return formatText("census-%04d.svg", census); }

std::string censusSvg(const CensusComparison& census) {
  std::string svg = formatText(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"11\">\n",
      pictureSize, pictureSize, pictureSize, pictureSize);
  svg += svgDefinitions;
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg +=
      formatText("<text x=\"10\" y=\"18\" font-size=\"14\">census %d, frame %d: %zu received%s</text>\n", census.census,
                 census.censusFrame, census.rows.size(), census.agrees() ? "" : ", disagreements in red");
  svg += formatText("<circle class=\"ring\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"#1565c0\"/>\n",
                    centre, centre, 100 * pixelsPerMetre);
  svg += formatText(
      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"#bbdefb\" "
      "stroke-dasharray=\"4 4\"/>\n",
      centre, centre, 50 * pixelsPerMetre);
  svg += formatText("<text x=\"%.1f\" y=\"%.1f\" fill=\"#1565c0\">100 m</text>\n", centre + 4,
                    centre - 100 * pixelsPerMetre - 4);
  svg += formatText("<path class=\"player\" d=\"M%.1f,%.1f L%.1f,%.1f L%.1f,%.1f z\" fill=\"#1565c0\"/>\n", centre,
                    centre - 10, centre - 7, centre + 8, centre + 7, centre + 8);

  if (census.truth)
    for (const auto& vehicle : census.truth->vehicles) {
      // The player's own vehicle is the player's mark at the centre.
      if (vehicle.verdict == Verdict::Counted || vehicle.verdict == Verdict::Absent ||
          vehicle.verdict == Verdict::PlayersVehicle)
        continue;
      std::string text = formatText("%d: ", vehicle.id) + verdictText(vehicle.verdict);
      if (vehicle.distance > pictureRadiusMetres) text += formatText(" (%.0f m)", vehicle.distance);
      svg += worldMark(vehicle, "dropped", text, "#9e9e9e", "arrow-grey");
    }
  for (const auto& missed : census.missed)
    svg += worldMark(missed.truth, "missed", formatText("%d: ", missed.truth.id) + missed.note,
                     missed.excused ? "#9e9e9e" : "#c62828", missed.excused ? "arrow-grey" : "arrow-red");
  for (const auto& row : census.rows) svg += truckMark(row);
  return svg + "</svg>\n";
}

namespace {

std::string truthCells(const VehicleTruth& truth) {
  return formatText("<td>%.1f</td><td>%.1f</td><td>%.1f</td><td>%.1f</td>", truth.distance,
                    shownAngle(truth.angleToPlayer, 1), shownAngle(truth.heading, 1), truth.speed);
}

std::string censusTable(const CensusComparison& census) {
  std::string html =
      "<table>\n<tr><th>frame</th><th>id</th><th>distance</th><th>angleToPlayer</th><th>heading</th>"
      "<th>speed</th><th>truth: distance</th><th>angleToPlayer</th><th>heading</th><th>speed</th>"
      "<th>agreement</th></tr>\n";
  for (const auto& row : census.rows) {
    const auto& r = row.received;
    html += formatText("<tr class=\"%s\"><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td>",
                       row.agrees() ? "agrees" : "disagrees", r.frame, r.id, r.distance, r.angleToPlayer, r.heading,
                       r.speed);
    html += row.truth ? truthCells(*row.truth) : "<td colspan=\"4\">none</td>";
    html += "<td>" + escapeMarkup(row.agrees() ? "agrees" : row.problem) + "</td></tr>\n";
  }
  for (const auto& missed : census.missed) {
    html += formatText("<tr class=\"%s\"><td>-</td><td>%d</td><td colspan=\"4\">not received</td>",
                       missed.excused ? "excused" : "disagrees", missed.truth.id);
    html += truthCells(missed.truth) + "<td>" + escapeMarkup(missed.note) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

std::string indexHtml(const RunReport& report) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>truckcast-sim: " +
                     escapeMarkup(report.scenario) +
                     "</title>\n<style>\n"
                     "body { font-family: sans-serif; margin: 2em; }\n"
                     "section { display: flex; gap: 2em; align-items: flex-start; margin-bottom: 2em; }\n"
                     "table { border-collapse: collapse; font-size: 13px; }\n"
                     "td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }\n"
                     "tr.disagrees { background: #ffcdd2; }\n"
                     "tr.excused { color: #777; }\n"
                     ".verdict-bad { color: #c62828; }\n"
                     "</style>\n</head>\n<body>\n<h1>" +
                     escapeMarkup(report.scenario) +
                     "</h1>\n<p><a href=\"report.json\">report.json</a> &middot; <a href=\"console.txt\">the module's "
                     "console</a></p>\n";
  html += formatText("<p class=\"%s\">%d frames at %dx%d, %zu censuses, %d detections: ",
                     report.agrees() ? "verdict-good" : "verdict-bad", report.frames, report.screenWidth,
                     report.screenHeight, report.censuses.size(), report.detectionCount());
  html += report.agrees() ? std::string("all agree with the world.")
                          : formatText("%d disagreements.", report.disagreementCount());
  html += "</p>\n";
  if (!report.issues.empty()) {
    html += "<ul class=\"verdict-bad\">\n";
    for (const auto& issue : report.issues)
      html += formatText("<li>frame %d: ", issue.frame) + escapeMarkup(issue.what) +
              (issue.detail.empty() ? "" : ": " + escapeMarkup(issue.detail)) + "</li>\n";
    html += "</ul>\n";
  }
  for (const auto& census : report.censuses) {
    html +=
        formatText("<h2 id=\"census-%d\">census %d, frame %d</h2>\n", census.census, census.census, census.censusFrame);
    if (!census.problem.empty()) html += "<p class=\"verdict-bad\">" + escapeMarkup(census.problem) + "</p>\n";
    html += "<section>\n<img src=\"" + censusPictureName(census.census) +
            formatText("\" width=\"%.0f\" height=\"%.0f\" alt=\"census %d\">\n", pictureSize / 1.5, pictureSize / 1.5,
                       census.census);
    html += censusTable(census) + "</section>\n";
  }
  return html + "</body>\n</html>\n";
}

}  // namespace runner
