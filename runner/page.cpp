// HTML and SVG written by hand, with no script and nothing fetched at view time. The table rows are
// kept only until their page is written, and the plots are binned by frame, so a run of any length
// gives pages that open at once.
#include "runner/page.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "runner/output_directory.h"
#include "runner/census_table.h"
#include "runner/picture.h"
#include "runner/text.h"

namespace runner {

// The early pictures of a long auto run are taken back while their rows are still on the first page.
static_assert(allPicturesUpTo <= censusesPerPage);

namespace {

// These cap how many entries of each kind the index lists; disagreementsSection adds a line with
// the number left over.
constexpr int disagreementsListed = 100;
constexpr int issuesListed = 100;

// The stream is closed before it is tested, so that a failure while flushing the last bytes is
// also caught. Unlike writeFileAtomically, this writes straight to the final name; pictures and
// table pages go through here, the index does not.
void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// pageHead copies this into each page, so that no stylesheet has to be fetched. The class names
// must stay in step with the markup that uses them.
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
    ".same { color: #616161; }\n"
    ".running { color: #e65100; font-weight: bold; }\n"
    "div.picture-legend { border: 1px solid #cfd8dc; padding: 4px 10px; margin: 8px 0; max-width: 660px; }\n"
    "div.picture-legend svg { display: block; max-width: 100%; height: auto; }\n"
    "</style>\n";

// Takes the raw title and escapes it here. The body is left open, so callers must end with the
// closing body and html tags. RunPage::start searches the result for the title tag to insert its
// refresh line, so that tag has to stay as it is.
std::string pageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"generator\" content=\"truckcast-sim\">\n<title>" +
         escapeMarkup(title) + "</title>\n" + style + "</head>\n<body>\n";
}

// The top of the index: the scenario, how the run ended, its verdict and tally, and its files.
std::string runVerdict(const RunSummary& summary, bool framesWritten, const RunStatus& status) {
  std::string html = "<h1>" + escapeMarkup(summary.scenario) + "</h1>\n";
  // A run cut short says so first: its tally is of what ran, and a failed run has no verdict.
  if (status.state == RunState::Interrupted)
    html += formatText(
        "<p class=\"bad\">Interrupted after %d frames (%s), of %d asked; what follows is what "
        "ran until then.</p>\n",
        status.framesRun, status.signal.c_str(), status.framesAsked);
  if (status.state == RunState::Failed)
    html +=
        formatText("<p class=\"bad\">The run failed after %d of %d frames: ", status.framesRun, status.framesAsked) +
        escapeMarkup(status.failure) +
        ". It has no verdict; the module's console is in <a href=\"console.txt\">console.txt</a>, and what "
        "follows is what ran until then.</p>\n";
  // A failed run is shown as bad even if what it compared agrees, because it stopped before its
  // tally could count as a verdict.
  const bool verdict = status.state != RunState::Failed;
  html += formatText("<p><span class=\"%s\">", verdict && summary.agrees() ? "good" : "bad");
  // This case comes first, so that a run with no census and no frame issue is never said to agree,
  // whether it finished, was interrupted or failed.
  if (summary.censuses == 0 && summary.issues.empty()) html += "Nothing was read back to compare.";
  else if (!verdict)
    html +=
        formatText("Before it failed: %d disagreements in %d censuses.", summary.disagreementCount(), summary.censuses);
  else if (summary.agrees())
    html += status.state == RunState::Interrupted ? "Every detection of the frames run agrees with the world."
                                                  : "Every detection agrees with the world.";
  else
    html += formatText("%d disagreements", summary.disagreementCount()) +
            formatText(" (in %d of %d censuses, and %zu frame issues).", summary.disagreeingCensuses, summary.censuses,
                       summary.issues.size());
  html += "</span> ";
  html += formatText(
      "%d frames at %dx%d, started at %s (UTC); %d censuses; %d detections read back from the painted frames and "
      "put beside the world's truth at their census frame: distance and speed agree within %g, the angles "
      "within %g&deg;.</p>\n",
      status.framesRun, summary.screenWidth, summary.screenHeight, status.startedAt.c_str(), summary.censuses,
      summary.detections, wholeUnitTolerance, angleTolerance);
  html +=
      "<p>Files: <a href=\"summary.json\">summary.json</a> (the run and its tally), <a href=\"report.jsonl\">"
      "report.jsonl</a> (one census a line), <a href=\"console.txt\">console.txt</a> (the module's console)";
  if (framesWritten) html += ", frames/ (every frame as PNG)";
  html += ".</p>\n";
  html +=
      "<p>Bearings and headings, in the table and the pictures, are relative to the player: seen from above, "
      "with the player's heading up, counting clockwise.</p>\n";

  return html;
}

}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt, which leaves the error to
// the caller.
std::optional<PictureChoice> pictureChoiceNamed(const std::string& name) {
  if (name == "auto") return PictureChoice::Auto;
  if (name == "all") return PictureChoice::All;
  if (name == "disagreements") return PictureChoice::Disagreements;
  if (name == "none") return PictureChoice::None;
  return std::nullopt;
}

// The calls go start, add for each census in order, then finish. sampleStep is runFrames divided
// by sampledPictures, rounded up: one frame more than sampledPictures already gives a step of 2.
// With at most one census a frame, numbered below runFrames, the sample stays within
// sampledPictures. The floor of 1 keeps a run of no frames from making wantsPicture divide by
// zero.
RunPage::RunPage(std::filesystem::path outputDirectory, int runFrames, PictureChoice pictureChoice)
    : directory(std::move(outputDirectory)),
      choice(pictureChoice),
      sampleStep(std::max(1, (runFrames + sampledPictures - 1) / sampledPictures)),
      plots(runFrames) {}

// Under Auto each census gets a picture until add sets pastAllPictures; after that only
// disagreements and multiples of sampleStep do. The answer therefore depends on add having updated
// that flag first.
bool RunPage::wantsPicture(const CensusComparison& census) const {
  switch (choice) {
    case PictureChoice::All: return true;
    case PictureChoice::None: return false;
    case PictureChoice::Disagreements: return !census.agrees();
    case PictureChoice::Auto: return !pastAllPictures || !census.agrees() || census.census % sampleStep == 0;
  }
  return false;
}

// Under Auto the wording depends on whether the limit was passed, so the note describes the run as
// far as it has gone; finish uses it after the last census.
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

// Pages are counted from 0 inside but from 1 in file names: page 0 is censuses-001.html. The
// number grows past three digits when needed, so page 999 is censuses-1000.html.
std::string RunPage::tablePageName(int page) const { return formatText("censuses-%03d.html", page + 1); }

// Writes a placeholder index before there is any result. finish later replaces it with a page that
// has no refresh tag, which also ends the reloading.
void RunPage::start(const RunSummary& summary, const RunStatus& status) {
  std::string html = pageHead("truckcast-sim: " + summary.scenario + " (running)");
  // a browser left open on this page shows the end of the run without being told to reload
  html.insert(html.find("<title>"), "<meta http-equiv=\"refresh\" content=\"5\">\n");
  html += "<h1>" + escapeMarkup(summary.scenario) + "</h1>\n";
  html += "<p><span class=\"running\">This run is in progress</span>: " +
          formatText("%d frames at %dx%d, started at %s (UTC). ", status.framesAsked, summary.screenWidth,
                     summary.screenHeight, status.startedAt.c_str()) +
          "This page is replaced by the run's verdict when it ends, or by what it ran when it is "
          "interrupted or fails; until then no verdict is given.</p>\n";
  html += "<p>Files written so far: <a href=\"summary.json\">summary.json</a> (says the same).</p>\n";
  html += "</body>\n</html>\n";
  writeFileAtomically(directory / "index.html", html);
  indexWritten = true;
}

// The order of the steps matters: first take back early pictures while their rows are still in
// tableRows, then flush a full page, and only then draw and append this census, so that its row
// and its picture's link refer to the same page.
void RunPage::add(const CensusComparison& census) {
  // auto: past the limit, the early pictures that are neither disagreements nor in the sample go
  // and so do their links, all still in the first page's rows: the page is full only from now on
  if (choice == PictureChoice::Auto && !pastAllPictures && added == allPicturesUpTo) {
    // This is reached with the first census beyond allPicturesUpTo, as added has not been raised
    // for it yet. The flag makes it happen once a run.
    pastAllPictures = true;
    // Each picture taken back has to go from the disk, the count, the set of file names, the first
    // page's copies and the rows.
    for (int early : earlyPictures) {
      std::error_code error;
      // The error code keeps a failed removal from stopping the run.
      std::filesystem::remove(directory / censusPictureName(early), error);
      --pictures;
      pictureCensuses.erase(early);
      // If the copy stayed, flushTablePage would write the removed file again.
      firstPagePictures.erase(early);
      const std::string link = pictureLink(early);
      if (const size_t at = tableRows.find(link); at != std::string::npos) tableRows.erase(at, link.size());
    }
    earlyPictures.clear();
  }
  ++added;

  // a page is full only once the run goes past it, so a run of one page keeps its table in the index
  if (rowsCensuses == censusesPerPage) flushTablePage(false);
  const bool picture = wantsPicture(census);
  // pages.size() is the index of the page now being filled, since a full one was flushed just
  // above. While it is 0 the picture links to index.html; the next page, index 1, is
  // censuses-002.html.
  if (picture) {
    // the census's table: on the index while the run has one page, else on its own page
    const int page = static_cast<int>(pages.size());
    const std::string table = page == 0 ? "index.html" : tablePageName(page);
    const std::string svg = censusSvg(census, table + formatText("#census-%d", census.census));
    writeFile(directory / censusPictureName(census.census), svg);
    // Kept in memory because flushTablePage must redirect the link if the table leaves the index.
    if (page == 0) firstPagePictures[census.census] = svg;
    ++pictures;
    pictureCensuses.insert(census.census);
    // Remembers the pictures that exist only because the run is still short: those that agree and
    // fall outside the sample.
    if (choice == PictureChoice::Auto && !pastAllPictures && census.agrees() && census.census % sampleStep != 0)
      earlyPictures.push_back(census.census);
  }

  // The first census of a page has nothing to compare with, so its reasons are given in full and
  // the page can be read on its own.
  const bool pageTop = rowsCensuses == 0;
  if (pageTop) firstCensusOfRows = census.census, firstFrameOfRows = census.censusFrame;
  lastFrameOfRows = census.censusFrame;
  ++rowsCensuses;
  // This must run before leftOutBefore is replaced below, or the census would be compared with
  // itself.
  tableRows += censusRows(census, picture, leftOutText(census, pageTop ? nullptr : &leftOutBefore));
  // A census without truth leaves the map alone, so the next one is compared with the last
  // verdicts known.
  if (census.truth) {
    leftOutBefore.clear();
    for (const auto& vehicle : census.truth->vehicles) leftOutBefore[vehicle.id] = vehicle.verdict;
  }
  if (!census.agrees()) {
    // Counted even when the list below is full, so that a page's total stays right.
    ++disagreementsOfRows;
    if (disagreements.size() < disagreementsListed) {
      // One reason stands for the census: its own problem, else the first disagreeing row's, else
      // the first unexcused miss. A row gives text such as "7: sent twice in one census".
      std::string what = census.problem;
      for (const auto& row : census.rows)
        if (!row.agrees() && what.empty()) what = formatText("%d: ", row.received.id) + row.problem;
      for (const auto& missed : census.missed)
        if (!missed.excused && what.empty()) what = formatText("%d: ", missed.truth.id) + missed.note;
      // The page is stored as an index and not as a link, because only finish knows whether the
      // table stayed on the index.
      disagreements.push_back({census.census, census.censusFrame, static_cast<int>(pages.size()), picture, what});
    }
  }

  plots.add(census);
}

// Pictures that add took back are no longer in the set, so they are not named here.
std::vector<std::string> RunPage::files() const {
  std::vector<std::string> names;
  for (int census : pictureCensuses) names.push_back(censusPictureName(census));
  for (size_t page = 0; page < pages.size(); ++page) names.push_back(tablePageName(static_cast<int>(page)));
  if (indexWritten) names.emplace_back("index.html");
  return names;
}

// Turns the collected rows into a page file and empties them for the next. `last` drops the link
// to a following page; add passes false because it already holds a census for that page.
void RunPage::flushTablePage(bool last) {
  if (rowsCensuses == 0) return;
  const int page = static_cast<int>(pages.size());
  // The last number is worked out from the row count, which relies on censuses being numbered
  // without gaps: 10 rows from census 40 end at 49. Pushing first lets pages.back() describe this
  // page below.
  pages.push_back({firstCensusOfRows, firstCensusOfRows + rowsCensuses - 1, firstFrameOfRows, lastFrameOfRows,
                   disagreementsOfRows});
  std::string html =
      pageHead(formatText("truckcast-sim: censuses %d to %d", pages.back().firstCensus, pages.back().lastCensus));
  std::string nav = "<nav><a href=\"index.html\">the run</a>";
  if (page > 0) nav += "<a href=\"" + tablePageName(page - 1) + "\">previous censuses</a>";
  if (!last) nav += "<a href=\"" + tablePageName(page + 1) + "\" class=\"next\">next censuses</a>";
  nav += "</nav>\n";
  html += nav;
  html += formatText("<h1>Censuses %d to %d (frames %d to %d)</h1>\n", pages.back().firstCensus,
                     pages.back().lastCensus, firstFrameOfRows, lastFrameOfRows);
  html += censusTableExplanation();
  // Looks in the rows themselves, so a page whose picture links were taken back gets no legend.
  if (tableRows.find("class=\"picture\"") != std::string::npos) html += pictureLegendBlock();
  html += censusTableHead + tableRows + "</table>\n" + nav + "</body>\n</html>\n";
  writeFile(directory / tablePageName(page), html);
  tableRows.clear();
  rowsCensuses = 0;
  disagreementsOfRows = 0;
  // The first page's pictures linked to the index, which from now on keeps no table.
  for (const auto& [census, svg] : firstPagePictures) {
    // This must match the link that add handed to censusSvg, character for character after the
    // href. Without a match the picture is written back unchanged.
    const std::string from = formatText("href=\"index.html#census-%d\"", census);
    std::string moved = svg;
    if (const size_t at = moved.find(from); at != std::string::npos)
      moved.replace(at, from.size(), formatText("href=\"%s#census-%d\"", tablePageName(0).c_str(), census));
    writeFile(directory / censusPictureName(census), moved);
  }
  // Pages after the first add nothing to this map, so the rewriting happens at the first flush
  // only.
  firstPagePictures.clear();
  leftOutBefore.clear();
}

// The legend goes beside the first link to a picture on the index.
std::string RunPage::legendOnce(bool& legendShown) const {
  // The flag stays false while there are no pictures; otherwise the first caller gets the legend
  // and later ones an empty string.
  if (legendShown || pictures == 0) return std::string();
  legendShown = true;
  return pictureLegendBlock();
}

// Returns nothing at all, heading included, when no census disagrees and no frame has an issue.
std::string RunPage::disagreementsSection(const RunSummary& summary, bool paged, bool& legendShown) const {
  if (disagreements.empty() && summary.issues.empty()) return "";
  std::string html = "<h2>What disagrees</h2>\n";
  // The legend is claimed here only if a listed census links a picture; otherwise it is left for
  // the table of censuses.
  if (std::any_of(disagreements.begin(), disagreements.end(), [](const Disagreement& d) { return d.picture; }))
    html += legendOnce(legendShown);
  html += "<ul>\n";
  for (const auto& d : disagreements) {
    // With one page the table is on the index itself, so the fragment alone is enough; otherwise
    // the page's file name goes before it.
    const std::string where = (paged ? tablePageName(d.page) : std::string()) + formatText("#census-%d", d.census);
    html += formatText("<li><a href=\"%s\">census %d, frame %d</a>: ", where.c_str(), d.census, d.frame) +
            escapeMarkup(d.what);
    if (d.picture) html += " (<a href=\"" + censusPictureName(d.census) + "\">picture</a>)";
    html += "</li>\n";
  }
  // The summary holds the full count and the list stops at its cap: 130 disagreeing censuses with
  // 100 listed give "and 30 more".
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
  return html;
}

// Either holds the whole table, from the rows still in memory, or lists the pages they were
// flushed to, with the disagreements of each.
std::string RunPage::censusesSection(bool paged, bool& legendShown) const {
  std::string html = "<h2>Censuses</h2>\n";
  html += "<p>Pictures: " + escapeMarkup(pictureNote()) + formatText(", %d in all.</p>\n", pictures);
  if (!paged) {
    html += censusTableExplanation();
    html += legendOnce(legendShown);
    html += censusTableHead + tableRows + "</table>\n";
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
  return html;
}

void RunPage::finish(const RunSummary& summary, bool framesWritten, const RunStatus& status) {
  // Pages exist only if the run outgrew the first one. Then the remaining rows become the last
  // page; otherwise they must stay unflushed, since censusesSection puts them in the index.
  const bool paged = !pages.empty();
  if (paged) flushTablePage(true);
  // The copies are no longer needed: in a run of one page the pictures' links to the index are
  // already right.
  firstPagePictures.clear();

  std::string html = pageHead("truckcast-sim: " + summary.scenario) + runVerdict(summary, framesWritten, status);
  html += plots.html();
  // in this order: the legend goes with the first of them that links a picture
  bool legendShown = false;
  // Kept as separate statements because both sections change legendShown; within one expression
  // C++ would not fix which runs first.
  html += disagreementsSection(summary, paged, legendShown);
  html += censusesSection(paged, legendShown);
  html += "</body>\n</html>\n";
  // Written last, when the table pages it links to are already on disk, and swapped in whole over
  // the page that start left.
  writeFileAtomically(directory / "index.html", html);
  indexWritten = true;
}

}  // namespace runner
