// The picture of a small census: each mark where its bearing and distance put it, in its colour.
#include "runner/picture.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/runner/vehicle_truth.h"

namespace runner {
namespace {

struct Mark {
  double x, y;
  std::string colour;
};

// The filled or stroked circle of the group with this class and id.
Mark findMark(const std::string& svg, const std::string& kind, int id) {
  const std::regex group("<g class=\"" + kind + "\" data-id=\"" + std::to_string(id) +
                         "\">\\n(?:<line[^\\n]*\\n|<circle class=[^\\n]*\\n)*<circle cx=\"([-0-9.]+)\" "
                         "cy=\"([-0-9.]+)\" r=\"[0-9]+\" (?:fill|fill=\"none\" stroke)=\"(#[0-9a-f]+)\"");
  std::smatch match;
  if (!std::regex_search(svg, match, group)) return {-1, -1, "none"};
  return {std::stod(match[1]), std::stod(match[2]), match[3]};
}

double ringRadius(const std::string& svg) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(svg, match,
                                std::regex("<circle class=\"ring\" cx=\"[0-9.]+\" cy=\"[0-9.]+\" r=\"([0-9.]+)\"")));
  return match.empty() ? 0 : std::stod(match[1]);
}

TEST(CensusSvg, MarksLieAtTheirBearingAndDistance) {
  CensusTruth truth;
  truth.frame = 12;
  truth.vehicles = {
      vehicleTruth(21, 50.4, 90.3, 0, 0, Verdict::Counted), vehicleTruth(22, 100.2, 0.5, 0, 0, Verdict::Counted),
      vehicleTruth(23, 25, 180, 0, 0, Verdict::NotDriveable), vehicleTruth(24, 400, 270, 0, 0, Verdict::BeyondRange)};
  truth.vehicles[0].speed = 12.3;
  const ReceivedCensus received{2, 12, {{13, 21, 50, 90, 0, 12}, {14, 22, 100, 0, 0, 30}}};
  CensusComparison census = compareCensus(received, &truth, true);
  census.rows[1].problem = "differs in speed";  // shown in red, beside the world's position

  const std::string svg = censusSvg(census);
  const double centre = pictureSize / 2;
  const double ring = ringRadius(svg);
  ASSERT_GT(ring, 100);
  const struct {
    const char* kind;
    int id;
    double x, y;
    const char* colour;
  } marks[] = {
      {"truck", 21, centre + ring / 2, centre, "#1b5e20"},        // 50 m to the right
      {"truck disagrees", 22, centre, centre - ring, "#c62828"},  // on the ring, straight ahead
      {"dropped", 23, centre, centre + ring / 4, "#9e9e9e"},      // 25 m behind, grey
      {"dropped", 24, centre - ring * 1.3, centre, "#9e9e9e"},    // beyond the drawing: at its edge
  };
  for (const auto& m : marks) {
    const Mark mark = findMark(svg, m.kind, m.id);
    EXPECT_NEAR(mark.x, m.x, 0.2) << m.kind << " " << m.id;
    EXPECT_NEAR(mark.y, m.y, 0.2) << m.kind << " " << m.id;
    EXPECT_EQ(mark.colour, m.colour) << m.kind << " " << m.id;
  }
  EXPECT_NE(svg.find("21  12 m/s"), std::string::npos);
  EXPECT_NE(svg.find("23: not driveable"), std::string::npos);
  EXPECT_NE(svg.find("24: beyond 100 m (400 m)"), std::string::npos);
  EXPECT_NE(svg.find("class=\"truth\""), std::string::npos) << "a disagreeing truck shows where the world has it";
  EXPECT_NE(svg.find("class=\"player\""), std::string::npos);
}

TEST(CensusSvg, HeadingArrowPointsTheWayTheTruckFaces) {
  CensusTruth truth;
  truth.vehicles = {vehicleTruth(31, 40, 0, 0, 0, Verdict::Counted)};
  const ReceivedCensus received{0, 0, {{1, 31, 40, 0, 90, 5}}};
  const std::string svg = censusSvg(compareCensus(received, &truth, true));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(svg, match,
                                std::regex("<line x1=\"([-0-9.]+)\" y1=\"([-0-9.]+)\" x2=\"([-0-9.]+)\" "
                                           "y2=\"([-0-9.]+)\"")));
  EXPECT_GT(std::stod(match[3]), std::stod(match[1]) + 10) << "heading 90 points right";
  EXPECT_NEAR(std::stod(match[4]), std::stod(match[2]), 0.2);
}

TEST(IndexHtml, ListsEveryCensusWithItsPictureAndEscapesNames) {
  RunReport report;
  report.scenario = "docks <night> & rain";
  CensusTruth truth;
  truth.vehicles = {vehicleTruth(21, 50, 90, 0, 0, Verdict::Counted)};
  report.censuses.push_back(compareCensus({0, 0, {{1, 21, 50, 90, 0, 0}}}, &truth, true));
  report.censuses.push_back(compareCensus({1, 2, {{3, 21, 70, 90, 0, 0}}}, &truth, true));
  const std::string html = indexHtml(report);
  EXPECT_NE(html.find("docks &lt;night&gt; &amp; rain"), std::string::npos);
  EXPECT_EQ(html.find("<night>"), std::string::npos);
  const size_t first = html.find("<img src=\"census-0000.svg\"");
  const size_t second = html.find("<img src=\"census-0001.svg\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(html.find("<tr class=\"disagrees\"><td>3</td><td>21</td><td>70</td>"), std::string::npos);
  EXPECT_NE(html.find("1 disagreements"), std::string::npos);
}

}  // namespace
}  // namespace runner
