// The rows are built as text cells first, so that the census's own cells can be put into the first row
// with the number of rows they span.
#include "runner/census_table.h"

#include <vector>

#include "runner/picture.h"
#include "runner/text.h"

namespace runner {

// Turns compared censuses into HTML: a table head, explanatory blocks and one tbody per census. A
// caller passes the result of leftOutText into censusRows, which places it as ready markup beside
// the picture link. The head has nine columns: censusRows builds six per row (id to result), and
// the census, left-out and picture cells are added once, spanning all rows of the census. Changing
// a column therefore means changing the head, each kind of row and the colspans together.
const char* const censusTableHead =
    "<table class=\"censuses\">\n<thead><tr><th>census</th><th>id</th><th>distance, m</th><th>bearing, &deg;</th>"
    "<th>heading, &deg;</th><th>speed, m/s</th><th>result</th><th>left out by the census, and why</th>"
    "<th>picture</th></tr></thead>\n";

std::string censusTableExplanation() {
  return formatText(
      "<p>Each number is the value read back from the screen, then the world's own after the slash. Bearing: "
      "where the truck lies, clockwise from the player's heading; heading: the way it faces, clockwise from the "
      "player's. Agreement: distance and speed within %g, the angles within %g&deg;. The module sends whole "
      "numbers, cut toward zero as it measures them, not rounded: a truck 59.97 m away goes out as 59 and shows "
      "as 59 / 60.0, which agrees. The left-out column names a vehicle's reason only where it changed since the "
      "census before; the others are listed as before.</p>\n",
      wholeUnitTolerance, angleTolerance);
}

std::string pictureLegendBlock() {
  return "<div class=\"picture-legend\" id=\"picture-legend\"><p>Reading the pictures: each shows one census "
         "from above, relative to the player: the player at the centre, the player's heading up.</p>\n" +
         pictureLegendSvg() + "</div>\n";
}

std::string pictureLink(int census) {
  return "<a class=\"picture\" href=\"" + censusPictureName(census) + "\">picture</a>";
}

namespace {

// The world's value is rounded to a tenth for display only: 59 and 59.97 give "59 / 60.0".
std::string pair(int received, double world) { return formatText("%d / %.1f", received, world); }

}  // namespace

// A null map means there is nothing to compare with, so each left-out vehicle is given with its
// reason. Without truth the cell stays empty.
std::string leftOutText(const CensusComparison& census, const std::map<int32_t, Verdict>* before) {
  if (!census.truth) return "";
  std::string text, same;
  for (const auto& vehicle : census.truth->vehicles) {
    if (vehicle.verdict == Verdict::Counted || vehicle.verdict == Verdict::PlayersVehicle) continue;
    if (before) {
      const auto earlier = before->find(vehicle.id);
      // A vehicle that is new to the map, or whose verdict differs, falls through and is named in
      // full.
      if (earlier != before->end() && earlier->second == vehicle.verdict) {
        same += (same.empty() ? "" : ", ") + std::to_string(vehicle.id);
        continue;
      }
    }
    if (!text.empty()) text += "; ";
    text += formatText("%d ", vehicle.id) + verdictText(vehicle.verdict);
    if (vehicle.verdict == Verdict::BeyondRange) text += formatText(" (%.0f m)", vehicle.distance);
  }
  // Escaping comes before the span is added, since otherwise its tags would show as text. The ids
  // in the span are plain numbers and need none.
  std::string html = escapeMarkup(text);
  if (!same.empty())
    html += (html.empty() ? "" : "; ") + std::string("<span class=\"same\">as before: ") + same + "</span>";
  return html;
}

// leftOut goes in unescaped, so it must already be valid markup.
std::string censusRows(const CensusComparison& census, bool picture, const std::string& leftOut) {
  std::vector<std::string> rows;
  for (const auto& row : census.rows) {
    const auto& r = row.received;
    // Rows stay without their closing tr until the last loop, so that cells can still be appended
    // to the first one.
    std::string cells = formatText("<td class=\"n\">%d</td>", r.id);
    if (row.truth)
      cells += "<td class=\"n\">" + pair(r.distance, row.truth->distance) + "</td><td class=\"n\">" +
               pair(r.angleToPlayer, shownAngle(row.truth->angleToPlayer, 1)) + "</td><td class=\"n\">" +
               pair(r.heading, shownAngle(row.truth->heading, 1)) + "</td><td class=\"n\">" +
               pair(r.speed, row.truth->speed) + "</td>";
    else
      cells +=
          formatText("<td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%d</td>",
                     r.distance, r.angleToPlayer, r.heading, r.speed);
    cells += "<td>" + escapeMarkup(row.agrees() ? "agrees" : row.problem) + "</td>";
    rows.push_back(formatText("<tr class=\"%s\">", row.agrees() ? "agrees" : "disagrees") + cells);
  }
  for (const auto& missed : census.missed) {
    const auto& t = missed.truth;
    // A dash stands where the received value would be; an excused miss gets its own class instead
    // of counting as a disagreement.
    rows.push_back(
        formatText("<tr class=\"%s\"><td class=\"n\">%d</td>", missed.excused ? "excused" : "disagrees", t.id) +
        formatText("<td class=\"n\">- / %.1f</td><td class=\"n\">- / %.1f</td><td class=\"n\">- / %.1f</td>"
                   "<td class=\"n\">- / %.1f</td>",
                   t.distance, shownAngle(t.angleToPlayer, 1), shownAngle(t.heading, 1), t.speed) +
        "<td>" + escapeMarkup(missed.note) + "</td>");
  }
  // This keeps at least one row to carry the spanning cells, even for an empty census.
  if (rows.empty())
    rows.push_back(formatText("<tr class=\"%s\"><td colspan=\"6\">no truck received</td>",
                              census.agrees() ? "agrees" : "disagrees"));
  // Inserted after the empty check, so a problem with no trucks gives two rows, the problem first.
  if (!census.problem.empty())
    rows.insert(rows.begin(), "<tr class=\"disagrees\"><td colspan=\"6\">" + escapeMarkup(census.problem) + "</td>");

  // Taken once all rows are in; a count taken earlier would make the rowspans too short.
  const size_t span = rows.size();
  std::string html = formatText("<tbody class=\"census\" id=\"census-%d\">\n", census.census);
  for (size_t i = 0; i < span; ++i) {
    std::string row = rows[i];
    if (i == 0) {
      // The first '>' ends the opening tr tag, so the census cell lands before the row's own
      // cells.
      const std::string opening = row.substr(0, row.find('>') + 1);
      row = opening +
            formatText("<td rowspan=\"%zu\" class=\"n\">%d<br>frame %d</td>", span, census.census, census.censusFrame) +
            row.substr(opening.size());
      row += formatText("<td rowspan=\"%zu\">", span) + leftOut + "</td>";
      // Without a picture the cell is still written, empty, to keep the column filled.
      row +=
          formatText("<td rowspan=\"%zu\">", span) + (picture ? pictureLink(census.census) : std::string()) + "</td>";
    }
    html += row + "</tr>\n";
  }
  return html + "</tbody>\n";
}

}  // namespace runner
