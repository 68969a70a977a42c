// The run's pages at any length: the table inline or on pages of its own, every link to a file that
// exists, and the pictures that --pictures chooses, the early ones of a long auto run taken back.
#include "runner/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "runner/picture.h"
#include "runner/text.h"
#include "tests/runner/vehicle_truth.h"
#include "tests/support/scratch_directory.h"

namespace runner {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

RunStatus finished(int frames);

// Censuses six frames apart, each with one truck; those listed disagree (the truck read 10 m off).
RunSummary runCensuses(RunPage& page, int count, const std::set<int>& disagreeing) {
  RunSummary summary;
  summary.scenario = "docks <night> & rain";
  summary.frames = count * 6;
  for (int census = 0; census < count; ++census) {
    CensusTruth truth;
    truth.frame = census * 6;
    truth.vehicles = {vehicleTruth(21, 50, 90, 0, 4), vehicleTruth(30, 130, 10, 0, 0, Verdict::BeyondRange)};
    const int32_t distance = disagreeing.count(census) ? 60 : 50;
    const CensusComparison comparison =
        compareCensus({census, census * 6, {{census * 6 + 1, 21, distance, 90, 0, 4}}}, &truth, true);
    page.add(comparison);
    summary.add(comparison);
  }
  page.finish(summary, false, finished(summary.frames));
  return summary;
}

RunStatus finished(int frames) { return {RunState::Finished, "2026-12-26T06:00:00Z", frames, frames, "", ""}; }

std::set<std::string> filesLike(const std::filesystem::path& directory, const std::string& pattern) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (std::regex_match(entry.path().filename().string(), std::regex(pattern)))
      names.insert(entry.path().filename().string());
  return names;
}

// Every local href and src of a page names a file in the directory.
void expectLinksResolve(const std::filesystem::path& directory, const std::string& page) {
  const std::string html = readFile(directory / page);
  const std::regex link("(?:href|src)=\"([^\"#]+)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (target == "summary.json" || target == "report.jsonl" || target == "console.txt") continue;  // the run's
    EXPECT_TRUE(std::filesystem::exists(directory / target)) << page << " links to " << target;
  }
}

TEST(RunPage, AShortRunKeepsItsTableInTheIndexWithAPictureOfEveryCensus) {
  const support::ScratchDirectory scratch("page-short");
  RunPage page(scratch.path(), 120 * 6, PictureChoice::Auto);
  runCensuses(page, 120, {7});
  const std::string html = readFile(scratch.path() / "index.html");
  EXPECT_NE(html.find("docks &lt;night&gt; &amp; rain"), std::string::npos);
  EXPECT_EQ(html.find("<night>"), std::string::npos);
  EXPECT_NE(html.find("<tbody class=\"census\" id=\"census-119\">"), std::string::npos);
  EXPECT_NE(html.find("30 beyond 100 m (130 m)"), std::string::npos) << "the left-out vehicle and why";
  EXPECT_NE(html.find("<a href=\"#census-7\">census 7, frame 42</a>"), std::string::npos);
  for (const char* header : {"distance, m", "bearing, &deg;", "heading, &deg;", "speed, m/s"})
    EXPECT_NE(html.find(header), std::string::npos) << header;
  EXPECT_TRUE(filesLike(scratch.path(), "censuses-.*").empty());
  EXPECT_EQ(filesLike(scratch.path(), "census-[0-9]+\\.svg").size(), 120u);
  // the left-out vehicle's reason is given once, then only that it is left out as before
  EXPECT_EQ(html.find("30 beyond 100 m"), html.rfind("30 beyond 100 m"));
  EXPECT_NE(html.find("<span class=\"same\">as before: 30</span>"), std::string::npos);
  // the legend comes before the first link to a picture, not after the table
  EXPECT_LT(html.find("id=\"picture-legend\""), html.find("class=\"picture\""));
  EXPECT_NE(html.find("59 / 60.0"), std::string::npos) << "the truncation explained";
  EXPECT_NE(readFile(scratch.path() / "census-0007.svg").find("href=\"index.html#census-7\""), std::string::npos);
  EXPECT_EQ(page.pictureCount(), 120);
  expectLinksResolve(scratch.path(), "index.html");
}

TEST(RunPage, ALongRunPagesItsTableAndKeepsTheDisagreementsAndASample) {
  const support::ScratchDirectory scratch("page-long");
  RunPage page(scratch.path(), 650 * 6, PictureChoice::Auto);
  runCensuses(page, 650, {5, 400});
  const auto tables = filesLike(scratch.path(), "censuses-[0-9]+\\.html");
  EXPECT_EQ(tables, (std::set<std::string>{"censuses-001.html", "censuses-002.html", "censuses-003.html"}));
  const std::string index = readFile(scratch.path() / "index.html");
  EXPECT_EQ(index.find("<tbody"), std::string::npos) << "the index keeps no table of its own";
  EXPECT_NE(index.find("<a href=\"censuses-002.html#census-400\">census 400"), std::string::npos);
  EXPECT_NE(index.find("multiple of 39"), std::string::npos) << "the sample is said on the page";
  // 3900 frames: every 39th census, and the two that disagree
  std::set<std::string> expected;
  for (int census = 0; census < 650; census += 39) expected.insert(censusPictureName(census));
  expected.insert(censusPictureName(5));
  expected.insert(censusPictureName(400));
  EXPECT_EQ(filesLike(scratch.path(), "census-[0-9]+\\.svg"), expected);
  EXPECT_EQ(page.pictureCount(), static_cast<int>(expected.size()));
  for (const auto& name : tables) expectLinksResolve(scratch.path(), name);
  expectLinksResolve(scratch.path(), "index.html");
  EXPECT_NE(readFile(scratch.path() / "censuses-001.html").find("censuses-002.html"), std::string::npos);
  EXPECT_EQ(readFile(scratch.path() / "censuses-003.html").find("censuses-004.html"), std::string::npos);
  // each picture links back to its census's row, on the table page where that row is now
  for (const int census : {0, 5, 400, 624}) {
    const std::string table = census < 300   ? "censuses-001.html"
                              : census < 600 ? "censuses-002.html"
                                             : "censuses-003.html";
    EXPECT_NE(readFile(scratch.path() / censusPictureName(census))
                  .find(formatText("href=\"%s#census-%d\"", table.c_str(), census)),
              std::string::npos)
        << census;
  }
  // the reasons start again at the top of each table page, where the census before is out of sight
  EXPECT_NE(readFile(scratch.path() / "censuses-002.html").find("30 beyond 100 m (130 m)"), std::string::npos);
}

TEST(RunPage, PicturesAsChosen) {
  const struct {
    PictureChoice choice;
    size_t pictures;
  } cases[] = {{PictureChoice::All, 40}, {PictureChoice::Disagreements, 2}, {PictureChoice::None, 0}};
  for (const auto& c : cases) {
    const support::ScratchDirectory scratch("page-choice");
    RunPage page(scratch.path(), 40 * 6, c.choice);
    runCensuses(page, 40, {3, 9});
    EXPECT_EQ(filesLike(scratch.path(), "census-[0-9]+\\.svg").size(), c.pictures) << page.pictureNote();
    expectLinksResolve(scratch.path(), "index.html");
  }
  EXPECT_EQ(pictureChoiceNamed("disagreements"), PictureChoice::Disagreements);
  EXPECT_EQ(pictureChoiceNamed("most"), std::nullopt);
}

// Lines that carry many ids (a module gone wrong) still give a plot one can read: the ids seen longest.
TEST(RunPage, ThePlotDrawsTheIdsSeenLongest) {
  const support::ScratchDirectory scratch("page-ids");
  RunPage page(scratch.path(), 40 * 6, PictureChoice::None);
  RunSummary summary;
  for (int census = 0; census < 40; ++census) {
    // id 7 in every census, and a new id in each
    const ReceivedCensus received{
        census, census * 6, {{census * 6 + 1, 7, 30, 0, 0, 1}, {census * 6 + 2, 100 + census, 40, 0, 0, 1}}};
    const CensusComparison comparison = compareCensus(received, nullptr, true);
    page.add(comparison);
    summary.add(comparison);
  }
  page.finish(summary, false, finished(summary.frames));
  const std::string html = readFile(scratch.path() / "index.html");
  size_t paths = 0;
  for (size_t at = html.find("class=\"track\""); at != std::string::npos; at = html.find("class=\"track\"", at + 1))
    ++paths;
  EXPECT_EQ(paths, 24u);
  EXPECT_NE(html.find("class=\"track\" data-id=\"7\""), std::string::npos);
  EXPECT_NE(html.find("and 17 more ids"), std::string::npos);
}

}  // namespace
}  // namespace runner
