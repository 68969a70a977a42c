// HTML and SVG written by hand, with no script and nothing fetched at view time. The table rows are
// kept only until their page is written, and the plots are binned by frame, so a run of any length
// gives pages that open at once.
#include "runner/page.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "runner/picture.h"
#include "runner/text.h"

namespace runner {

// The early pictures of a long auto run are taken back while their rows are still on the first page.
static_assert(allPicturesUpTo <= censusesPerPage);

namespace {

constexpr int plotBins = 760;  // one per pixel of the plots' drawing width
constexpr double plotLeft = 48, plotTop = 10, plotWidth = plotBins, plotRight = plotLeft + plotWidth;
constexpr int disagreementsListed = 100;
constexpr int issuesListed = 100;
constexpr size_t tracksDrawn = 24;

// Lines of the plot and swatches of its legend, one colour per id, repeating after twelve.
const char* const trackColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                                    "#17becf", "#bcbd22", "#7f7f7f", "#393b79", "#637939", "#843c39"};

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

const char* const style =
    "<style>\n"
    "body { font-family: 'DejaVu Sans', 'Liberation Sans', sans-serif; margin: 16px; color: #212121; "
    "max-width: 1200px; font-size: 15px; }\n"
    "h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; }\n"
    "p, li { line-height: 1.45; }\n"
    ".good { color: #1b5e20; font-weight: bold; } .bad { color: #c62828; font-weight: bold; }\n"
    "table.censuses { border-collapse: collapse; font-size: 13px; width: 100%; }\n"
    "table.censuses th { background: #eceff1; text-align: left; position: sticky; top: 0; }\n"
    "table.censuses td, table.censuses th { border: 1px solid #cfd8dc; padding: 2px 5px; vertical-align: top; }\n"
    "table.censuses td.n { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }\n"
    "tr.disagrees td { background: #ffebee; } tr.excused td { color: #616161; }\n"
    "tbody.census { border-top: 2px solid #90a4ae; }\n"
    "svg.plot { display: block; max-width: 100%; height: auto; }\n"
    ".legend-ids { display: flex; flex-wrap: wrap; gap: 4px 14px; font-size: 13px; margin: 4px 0 12px; }\n"
    ".swatch { display: inline-block; width: 18px; height: 4px; vertical-align: middle; margin-right: 4px; }\n"
    "nav a { margin-right: 12px; }\n"
    "</style>\n";

std::string pageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         escapeMarkup(title) + "</title>\n" + style + "</head>\n<body>\n";
}

const char* const tableHead =
    "<table class=\"censuses\">\n<thead><tr><th>census</th><th>id</th><th>distance, m</th><th>bearing, &deg;</th>"
    "<th>heading, &deg;</th><th>speed, m/s</th><th>result</th><th>left out by the census, and why</th>"
    "<th>picture</th></tr></thead>\n";

const char* const tableExplanation =
    "<p>Each number is the value read back from the screen, then the world's own after the slash. Bearing: where "
    "the truck lies, clockwise from the player's heading; heading: the way it faces, clockwise from the player's. "
    "Agreement: distance and speed within 1, the angles within 2&deg;.</p>\n";

std::string pictureLink(int census) { return "<a href=\"" + censusPictureName(census) + "\">picture</a>"; }

std::string pair(int received, double world) { return formatText("%d / %.1f", received, world); }

std::string leftOutText(const CensusComparison& census) {
  if (!census.truth) return "";
  std::string text;
  for (const auto& vehicle : census.truth->vehicles) {
    if (vehicle.verdict == Verdict::Counted || vehicle.verdict == Verdict::PlayersVehicle) continue;
    if (!text.empty()) text += "; ";
    text += formatText("%d ", vehicle.id) + verdictText(vehicle.verdict);
    if (vehicle.verdict == Verdict::BeyondRange) text += formatText(" (%.0f m)", vehicle.distance);
  }
  return escapeMarkup(text);
}

// One census as a row group: a row per received line and per missed truck, the census's own cells
// spanning them.
std::string censusRows(const CensusComparison& census, bool picture) {
  std::vector<std::string> rows;
  for (const auto& row : census.rows) {
    const auto& r = row.received;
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
    rows.push_back(
        formatText("<tr class=\"%s\"><td class=\"n\">%d</td>", missed.excused ? "excused" : "disagrees", t.id) +
        formatText("<td class=\"n\">- / %.1f</td><td class=\"n\">- / %.1f</td><td class=\"n\">- / %.1f</td>"
                   "<td class=\"n\">- / %.1f</td>",
                   t.distance, shownAngle(t.angleToPlayer, 1), shownAngle(t.heading, 1), t.speed) +
        "<td>" + escapeMarkup(missed.note) + "</td>");
  }
  if (rows.empty())
    rows.push_back(formatText("<tr class=\"%s\"><td colspan=\"6\">no truck received</td>",
                              census.agrees() ? "agrees" : "disagrees"));
  if (!census.problem.empty())
    rows.insert(rows.begin(), "<tr class=\"disagrees\"><td colspan=\"6\">" + escapeMarkup(census.problem) + "</td>");

  const size_t span = rows.size();
  std::string html = formatText("<tbody class=\"census\" id=\"census-%d\">\n", census.census);
  for (size_t i = 0; i < span; ++i) {
    std::string row = rows[i];
    if (i == 0) {
      const std::string opening = row.substr(0, row.find('>') + 1);
      row = opening +
            formatText("<td rowspan=\"%zu\" class=\"n\">%d<br>frame %d</td>", span, census.census, census.censusFrame) +
            row.substr(opening.size());
      row += formatText("<td rowspan=\"%zu\">", span) + leftOutText(census) + "</td>";
      row +=
          formatText("<td rowspan=\"%zu\">", span) + (picture ? pictureLink(census.census) : std::string()) + "</td>";
    }
    html += row + "</tr>\n";
  }
  return html + "</tbody>\n";
}

std::string axisText(double x, double y, const std::string& text, const char* anchor = "middle") {
  return formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", x, y, anchor) + escapeMarkup(text) + "</text>\n";
}

// A step for axis ticks: 1, 2 or 5 times a power of ten, giving at most `most` ticks over `span`.
int tickStep(int span, int most) {
  for (int power = 1;; power *= 10)
    for (int factor : {1, 2, 5})
      if (span / (factor * power) < most) return factor * power;
}

std::string plotFrame(double height, double inner, int frames, int yMost, int yStep, const char* yLabel,
                      const std::vector<bool>& disagreementInBin) {
  std::string svg = formatText(
      "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
      "%.0f\" "
      "font-size=\"12\" font-family=\"DejaVu Sans, Liberation Sans, sans-serif\">\n",
      plotRight + 28, height, plotRight + 28, height);
  const double bottom = plotTop + inner;
  for (size_t bin = 0; bin < disagreementInBin.size(); ++bin)
    if (disagreementInBin[bin])
      svg += formatText(
          "<rect class=\"disagreement\" x=\"%.1f\" y=\"%.1f\" width=\"2\" height=\"%.1f\" fill=\"#ef9a9a\"/>\n",
          plotLeft + static_cast<double>(bin) - 0.5, plotTop, inner);
  for (int value = 0; value <= yMost; value += yStep) {
    const double y = bottom - inner * value / yMost;
    svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#eceff1\"/>\n", plotLeft, y,
                      plotRight, y);
    svg += axisText(plotLeft - 6, y + 4, std::to_string(value), "end");
  }
  const int xStep = tickStep(std::max(frames, 1), 8);
  for (int frame = 0; frame <= frames; frame += xStep) {
    const double x = plotLeft + plotWidth * frame / std::max(frames, 1);
    svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#90a4ae\"/>\n", x, bottom, x,
                      bottom + 4);
    svg += axisText(x, bottom + 17, std::to_string(frame));
  }
  svg += formatText("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#90a4ae\"/>\n",
                    plotLeft, plotTop, plotWidth, inner);
  svg += axisText(plotLeft + plotWidth / 2, bottom + 33, "frame");
  svg += formatText("<text x=\"12\" y=\"%.1f\" transform=\"rotate(-90 12 %.1f)\" text-anchor=\"middle\">%s</text>\n",
                    plotTop + inner / 2, plotTop + inner / 2, yLabel);
  return svg;
}

}  // namespace

std::optional<PictureChoice> pictureChoiceNamed(const std::string& name) {
  if (name == "auto") return PictureChoice::Auto;
  if (name == "all") return PictureChoice::All;
  if (name == "disagreements") return PictureChoice::Disagreements;
  if (name == "none") return PictureChoice::None;
  return std::nullopt;
}

RunPage::RunPage(std::filesystem::path outputDirectory, int runFrames, PictureChoice pictureChoice)
    : directory(std::move(outputDirectory)),
      frames(runFrames),
      choice(pictureChoice),
      sampleStep(std::max(1, (runFrames + sampledPictures - 1) / sampledPictures)),
      trucksInBin(plotBins, -1),
      disagreementInBin(plotBins, false) {}

bool RunPage::wantsPicture(const CensusComparison& census) const {
  switch (choice) {
    case PictureChoice::All: return true;
    case PictureChoice::None: return false;
    case PictureChoice::Disagreements: return !census.agrees();
    case PictureChoice::Auto: return !pastAllPictures || !census.agrees() || census.census % sampleStep == 0;
  }
  return false;
}

std::string RunPage::pictureNote() const {
  switch (choice) {
    case PictureChoice::All: return "a picture of every census";
    case PictureChoice::None: return "no pictures (--pictures none)";
    case PictureChoice::Disagreements: return "pictures of the censuses that disagree (--pictures disagreements)";
    case PictureChoice::Auto:
      if (!pastAllPictures) return "a picture of every census";
      return formatText(
          "pictures of the censuses that disagree and of a sample, every census whose number is a multiple of %d "
          "(over %d censuses; --pictures all draws every one)",
          sampleStep, allPicturesUpTo);
  }
  return "";
}

std::string RunPage::tablePageName(int page) const { return formatText("censuses-%03d.html", page + 1); }

void RunPage::add(const CensusComparison& census) {
  // auto: past the limit, the early pictures that are neither disagreements nor in the sample go
  // and so do their links, all still in the first page's rows: the page is full only from now on
  if (choice == PictureChoice::Auto && !pastAllPictures && added == allPicturesUpTo) {
    pastAllPictures = true;
    for (int early : earlyPictures) {
      std::error_code error;
      std::filesystem::remove(directory / censusPictureName(early), error);
      --pictures;
      const std::string link = pictureLink(early);
      if (const size_t at = tableRows.find(link); at != std::string::npos) tableRows.erase(at, link.size());
    }
    earlyPictures.clear();
  }
  ++added;
  const bool picture = wantsPicture(census);
  if (picture) {
    writeFile(directory / censusPictureName(census.census), censusSvg(census));
    ++pictures;
    if (choice == PictureChoice::Auto && !pastAllPictures && census.agrees() && census.census % sampleStep != 0)
      earlyPictures.push_back(census.census);
  }

  // a page is full only once the run goes past it, so a run of one page keeps its table in the index
  if (rowsCensuses == censusesPerPage) flushTablePage();
  if (rowsCensuses == 0) firstCensusOfRows = census.census, firstFrameOfRows = census.censusFrame;
  lastFrameOfRows = census.censusFrame;
  ++rowsCensuses;
  tableRows += censusRows(census, picture);
  if (!census.agrees()) {
    ++disagreementsOfRows;
    if (disagreements.size() < disagreementsListed) {
      std::string what = census.problem;
      for (const auto& row : census.rows)
        if (!row.agrees() && what.empty()) what = formatText("%d: ", row.received.id) + row.problem;
      for (const auto& missed : census.missed)
        if (!missed.excused && what.empty()) what = formatText("%d: ", missed.truth.id) + missed.note;
      disagreements.push_back({census.census, census.censusFrame, static_cast<int>(pages.size()), picture, what});
    }
  }

  const int bin = std::clamp(
      static_cast<int>(static_cast<int64_t>(census.censusFrame) * plotBins / std::max(frames, 1)), 0, plotBins - 1);
  trucksInBin[bin] =
      std::max<int16_t>(trucksInBin[bin], static_cast<int16_t>(std::min<size_t>(census.rows.size(), 999)));
  if (!census.agrees()) disagreementInBin[bin] = true;
  for (const auto& row : census.rows) {
    const int16_t distance = static_cast<int16_t>(std::clamp(row.received.distance, 0, 9999));
    mostDistance = std::max<int>(mostDistance, distance);
    Track& track = tracks[row.received.id];
    const bool joined = track.lastCensus == census.census - 1;
    if (!track.points.empty() && track.points.back().bin == bin) {
      track.points.back().distance = distance;
    } else {
      track.points.push_back({static_cast<int16_t>(bin), distance, joined});
    }
    track.lastCensus = census.census;
  }
}

void RunPage::flushTablePage() {
  if (rowsCensuses == 0) return;
  const int page = static_cast<int>(pages.size());
  pages.push_back({firstCensusOfRows, firstCensusOfRows + rowsCensuses - 1, firstFrameOfRows, lastFrameOfRows,
                   disagreementsOfRows});
  std::string html =
      pageHead(formatText("truckcast-sim: censuses %d to %d", pages.back().firstCensus, pages.back().lastCensus));
  std::string nav = "<nav><a href=\"index.html\">the run</a>";
  if (page > 0) nav += "<a href=\"" + tablePageName(page - 1) + "\">previous censuses</a>";
  // The next page is written only if the run goes on; the link is checked when the run ends.
  nav += "<a href=\"" + tablePageName(page + 1) + "\" class=\"next\">next censuses</a></nav>\n";
  html += nav;
  html += formatText("<h1>Censuses %d to %d (frames %d to %d)</h1>\n", pages.back().firstCensus,
                     pages.back().lastCensus, firstFrameOfRows, lastFrameOfRows);
  html += tableExplanation;
  html += tableHead + tableRows + "</table>\n" + nav + "</body>\n</html>\n";
  writeFile(directory / tablePageName(page), html);
  tableRows.clear();
  rowsCensuses = 0;
  disagreementsOfRows = 0;
}

void RunPage::finish(const RunSummary& summary, bool framesWritten) {
  const bool paged = !pages.empty();
  if (paged) flushTablePage();
  if (paged) {
    // The last page has no next one: write it again without the link.
    const auto last = directory / tablePageName(static_cast<int>(pages.size()) - 1);
    std::ifstream in(last, std::ios::binary);
    std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    const std::string link =
        "<a href=\"" + tablePageName(static_cast<int>(pages.size())) + "\" class=\"next\">next censuses</a>";
    for (size_t at = html.find(link); at != std::string::npos; at = html.find(link)) html.erase(at, link.size());
    writeFile(last, html);
  }

  std::string html = pageHead("truckcast-sim: " + summary.scenario);
  html += "<h1>" + escapeMarkup(summary.scenario) + "</h1>\n";
  html += formatText("<p><span class=\"%s\">", summary.agrees() ? "good" : "bad");
  if (summary.censuses == 0 && summary.issues.empty()) html += "Nothing was read back to compare.";
  else if (summary.agrees()) html += "Every detection agrees with the world.";
  else
    html += formatText("%d disagreements", summary.disagreementCount()) +
            formatText(" (in %d of %d censuses, and %zu frame issues).", summary.disagreeingCensuses, summary.censuses,
                       summary.issues.size());
  html += "</span> ";
  html += formatText(
      "%d frames at %dx%d; %d censuses; %d detections read back from the painted frames and put "
      "beside the world's truth at their census frame: distance and speed agree within 1, the angles "
      "within 2&deg;.</p>\n",
      summary.frames, summary.screenWidth, summary.screenHeight, summary.censuses, summary.detections);
  html +=
      "<p>Files: <a href=\"summary.json\">summary.json</a> (the run and its tally), <a href=\"report.jsonl\">"
      "report.jsonl</a> (one census a line), <a href=\"console.txt\">console.txt</a> (the module's console)";
  if (framesWritten) html += ", frames/ (every frame as PNG)";
  html += ".</p>\n";
  html +=
      "<p>Bearings and headings, in the table and the pictures, are relative to the player: seen from above, "
      "with the player's heading up, counting clockwise.</p>\n";

  // The plots.
  html += "<h2>The run at a glance</h2>\n";
  const int yMost = (mostDistance + 24) / 25 * 25;
  const double inner = 200;
  std::string distancePlot =
      plotFrame(inner + plotTop + 42, inner, frames, yMost, tickStep(yMost, 6), "distance, m", disagreementInBin);
  // The ids seen longest, in id order: a run whose lines carry many ids keeps a plot one can read.
  std::vector<std::pair<int32_t, const Track*>> drawn;
  for (const auto& [id, track] : tracks) drawn.emplace_back(id, &track);
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const auto& a, const auto& b) { return a.second->points.size() > b.second->points.size(); });
  const size_t notDrawn = drawn.size() > tracksDrawn ? drawn.size() - tracksDrawn : 0;
  drawn.resize(drawn.size() - notDrawn);
  std::sort(drawn.begin(), drawn.end());
  size_t colour = 0;
  std::string legendIds;
  for (const auto& [id, trackOf] : drawn) {
    const Track& track = *trackOf;
    const char* lineColour = trackColours[colour++ % std::size(trackColours)];
    std::string path;
    for (const auto& point : track.points) {
      const double x = plotLeft + point.bin + 0.5, y = plotTop + inner - inner * point.distance / yMost;
      path += formatText("%s%.1f,%.1f ", point.joined && !path.empty() ? "L" : "M", x, y);
    }
    distancePlot += formatText(
        "<path class=\"track\" data-id=\"%d\" d=\"%s\" fill=\"none\" stroke=\"%s\" "
        "stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n",
        id, path.c_str(), lineColour);
    // a truck seen in one census alone still shows, as a dot
    for (size_t i = 0; i < track.points.size(); ++i) {
      const bool alone = !track.points[i].joined && (i + 1 == track.points.size() || !track.points[i + 1].joined);
      if (alone)
        distancePlot +=
            formatText("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"%s\"/>\n", plotLeft + track.points[i].bin + 0.5,
                       plotTop + inner - inner * track.points[i].distance / yMost, lineColour);
    }
    legendIds += formatText("<span><span class=\"swatch\" style=\"background:%s\"></span>%d</span>", lineColour, id);
  }
  html += "<p>Distance of each truck received, by the frame that measured it (one line per id):</p>\n";
  html += distancePlot + "</svg>\n";
  html += "<div class=\"legend-ids\">" + legendIds;
  if (notDrawn) html += formatText("<span>and %zu more ids, seen in fewer censuses, not drawn</span>", notDrawn);
  html +=
      "<span><span class=\"swatch\" style=\"background:#ef9a9a;height:12px;width:6px\"></span>"
      "a census that disagrees</span></div>\n";

  int mostTrucks = 1;
  for (int16_t count : trucksInBin) mostTrucks = std::max<int>(mostTrucks, count);
  const double barsInner = 100;
  std::string bars = plotFrame(barsInner + plotTop + 42, barsInner, frames, mostTrucks, tickStep(mostTrucks, 5),
                               "trucks", disagreementInBin);
  for (int bin = 0; bin < plotBins; ++bin) {
    if (trucksInBin[bin] <= 0) continue;
    const double x = plotLeft + bin + 0.5, bottom = plotTop + barsInner;
    bars +=
        formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#455a64\" stroke-width=\"1.5\"/>\n",
                   x, bottom, x, bottom - barsInner * trucksInBin[bin] / mostTrucks);
  }
  html += "<p>Trucks received per census (the most in each pixel's frames), disagreements in red:</p>\n";
  html += bars + "</svg>\n";

  if (!disagreements.empty() || !summary.issues.empty()) {
    html += "<h2>What disagrees</h2>\n<ul>\n";
    for (const auto& d : disagreements) {
      const std::string where = (paged ? tablePageName(d.page) : std::string()) + formatText("#census-%d", d.census);
      html += formatText("<li><a href=\"%s\">census %d, frame %d</a>: ", where.c_str(), d.census, d.frame) +
              escapeMarkup(d.what);
      if (d.picture) html += " (<a href=\"" + censusPictureName(d.census) + "\">picture</a>)";
      html += "</li>\n";
    }
    if (summary.disagreeingCensuses > static_cast<int>(disagreements.size()))
      html += formatText("<li>and %d more censuses that disagree: all are in report.jsonl</li>\n",
                         summary.disagreeingCensuses - static_cast<int>(disagreements.size()));
    for (size_t i = 0; i < summary.issues.size() && i < issuesListed; ++i) {
      const auto& issue = summary.issues[i];
      html += formatText("<li>frame %d: ", issue.frame) + escapeMarkup(issue.what) +
              (issue.detail.empty() ? "" : ": " + escapeMarkup(issue.detail)) + "</li>\n";
    }
    if (summary.issues.size() > issuesListed)
      html += formatText("<li>and %zu more frame issues: all are in summary.json</li>\n",
                         summary.issues.size() - issuesListed);
    html += "</ul>\n";
  }

  html += "<h2>Censuses</h2>\n";
  html += "<p>Pictures: " + escapeMarkup(pictureNote()) + formatText(", %d in all.</p>\n", pictures);
  if (!paged) {
    html += tableExplanation;
    html += tableHead + tableRows + "</table>\n";
  } else {
    html += formatText("<p>The table is on %zu pages of %d censuses:</p>\n<ul>\n", pages.size(), censusesPerPage);
    for (size_t page = 0; page < pages.size(); ++page) {
      const auto& p = pages[page];
      html += "<li><a href=\"" + tablePageName(static_cast<int>(page)) + "\">" +
              formatText("censuses %d to %d</a> (frames %d to %d)", p.firstCensus, p.lastCensus, p.firstFrame,
                         p.lastFrame) +
              (p.disagreements ? formatText(": <span class=\"bad\">%d disagree</span>", p.disagreements) : "") +
              "</li>\n";
    }
    html += "</ul>\n";
  }
  html +=
      "<h2>Reading the pictures</h2>\n<p>Each picture shows one census from above, relative to the player: "
      "the player at the centre, the player's heading up.</p>\n";
  html += pictureLegendSvg();
  html += "</body>\n</html>\n";
  writeFile(directory / "index.html", html);
}

}  // namespace runner
