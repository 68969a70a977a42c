// The picture of a census: each mark where its bearing and distance put it, in its colour, and the
// labels clear of each other, of the marks and of the edges.
#include "runner/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  const std::regex group(
      "<g class=\"" + kind + "\" data-id=\"" + std::to_string(id) +
      "\">\\n(?:<line[^\\n]*\\n|<circle class=\"truth\"[^\\n]*\\n)*<circle class=\"mark\" "
      "cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"[0-9]+\" (?:fill|fill=\"white\" stroke)=\"(#[0-9a-f]+)\"");
  std::smatch match;
  if (!std::regex_search(svg, match, group)) return {-1, -1, "none"};
  return {std::stod(match[1]), std::stod(match[2]), match[3]};
}

struct Ring {
  double x = 0, y = 0, radius = 0;
};

Ring ring100(const std::string& svg) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(
      svg, match, std::regex("<circle class=\"ring\" cx=\"([0-9.]+)\" cy=\"([0-9.]+)\" r=\"([0-9.]+)\"")));
  if (match.empty()) return {};
  return {std::stod(match[1]), std::stod(match[2]), std::stod(match[3])};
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

  const std::string svg = censusSvg(census, "index.html#census-2");
  const Ring rings = ring100(svg);
  const double x = rings.x, y = rings.y, ring = rings.radius;
  ASSERT_GT(ring, 100);
  const struct {
    const char* kind;
    int id;
    double x, y;
    const char* colour;
  } marks[] = {
      {"truck", 21, x + ring / 2, y, "#1b5e20"},        // 50 m to the right
      {"truck disagrees", 22, x, y - ring, "#c62828"},  // on the ring, straight ahead
      {"dropped", 23, x, y + ring / 4, "#616161"},      // 25 m behind, grey
      {"dropped", 24, x - ring, y, "#616161"},          // beyond the range: on the ring
  };
  for (const auto& m : marks) {
    const Mark mark = findMark(svg, m.kind, m.id);
    EXPECT_NEAR(mark.x, m.x, 0.2) << m.kind << " " << m.id;
    EXPECT_NEAR(mark.y, m.y, 0.2) << m.kind << " " << m.id;
    EXPECT_EQ(mark.colour, m.colour) << m.kind << " " << m.id;
  }
  EXPECT_NE(svg.find("21  12 m/s"), std::string::npos);
  EXPECT_NE(svg.find("23 not driveable"), std::string::npos);
  EXPECT_NE(svg.find("24 beyond 100 m: 400 m"), std::string::npos);
  EXPECT_NE(svg.find("class=\"truth\""), std::string::npos) << "a disagreeing truck shows where the world has it";
  EXPECT_NE(svg.find("class=\"player\""), std::string::npos);
}

TEST(CensusSvg, HeadingArrowPointsTheWayTheTruckFaces) {
  CensusTruth truth;
  truth.vehicles = {vehicleTruth(31, 40, 0, 0, 0, Verdict::Counted)};
  const ReceivedCensus received{0, 0, {{1, 31, 40, 0, 90, 5}}};
  const std::string svg = censusSvg(compareCensus(received, &truth, true), "index.html#census-0");
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(svg, match,
                        std::regex("<line class=\"arrow\" x1=\"([-0-9.]+)\" y1=\"([-0-9.]+)\" x2=\"([-0-9.]+)\" "
                                   "y2=\"([-0-9.]+)\"")));
  EXPECT_GT(std::stod(match[3]), std::stod(match[1]) + 10) << "heading 90 points right";
  EXPECT_NEAR(std::stod(match[4]), std::stod(match[2]), 0.2);
}

struct LabelBox {
  double left, top, right, bottom;
  std::string text;
};

// The labels' boxes as the layout estimates them (DejaVu Sans Mono at 12 px is 7.22 px a character,
// 14 px high); the browser test measures the real ones.
std::vector<LabelBox> labelBoxes(const std::string& svg) {
  std::vector<LabelBox> boxes;
  const std::regex label("<text class=\"label\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" fill=\"#[0-9a-f]+\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    const std::string text = (*it)[3];
    boxes.push_back({x, y - 11.2, x + 7.23 * static_cast<double>(text.size()), y + 2.9, text});
  }
  return boxes;
}

// A crowded census like the last one of the default run: trucks at the same bearings, a cluster of
// vehicles beyond the ring, one just behind the player. No label may touch another, a mark or the
// player, or leave the picture.
TEST(CensusSvg, CrowdedLabelsLeaveEveryLabelAndMarkClear) {
  CensusTruth truth;
  truth.frame = 599;
  std::vector<ReceivedDetection> received;
  for (int i = 0; i < 8; ++i) {
    truth.vehicles.push_back(vehicleTruth(2050 + i, 40 + i * 0.5, 90 + i, 10, 8));
    received.push_back({600 + i, 2050 + i, 40 + i / 2, 90 + i, 10, 8});
  }
  for (int i = 0; i < 8; ++i)
    truth.vehicles.push_back(vehicleTruth(2070 + i, 101 + 20 * i, 178 + i, 0, 0, Verdict::BeyondRange));
  truth.vehicles.push_back(vehicleTruth(2090, 1, 180, 0, 0, Verdict::NotDriveable));
  truth.vehicles.push_back(vehicleTruth(2091, 3, 0, 0, 0, Verdict::NotTruck));
  const std::string svg = censusSvg(compareCensus({95, 599, received}, &truth, true), "censuses-001.html#census-95");

  std::smatch size;
  ASSERT_TRUE(std::regex_search(svg, size, std::regex("width=\"([0-9]+)\" height=\"([0-9]+)\"")));
  const double width = std::stod(size[1]), height = std::stod(size[2]);
  const auto boxes = labelBoxes(svg);
  EXPECT_EQ(boxes.size(), 16u + 2u + 2u) << "one label per vehicle and the two rings'";
  std::vector<std::pair<double, double>> marks;
  const std::regex circle("<circle class=\"(?:mark|truth)\" cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it)
    marks.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  ASSERT_EQ(marks.size(), 18u);
  std::smatch player;
  ASSERT_TRUE(std::regex_search(svg, player, std::regex("class=\"player\" d=\"M([-0-9.]+),([-0-9.]+)")));
  marks.emplace_back(std::stod(player[1]), std::stod(player[2]) + 9);

  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto& a = boxes[i];
    EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= width && a.bottom <= height) << a.text;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const auto& b = boxes[j];
      EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
          << a.text << " / " << b.text;
    }
    for (const auto& [x, y] : marks)
      EXPECT_FALSE(x + 6 > a.left && x - 6 < a.right && y + 6 > a.top && y - 6 < a.bottom)
          << a.text << " covers the mark at " << x << "," << y;
  }
  // Marks and arrows stay inside the drawing: the farthest vehicle sits on the ring.
  const std::regex arrow("class=\"arrow\" x1=\"[-0-9.]+\" y1=\"[-0-9.]+\" x2=\"([-0-9.]+)\" y2=\"([-0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), arrow); it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    EXPECT_TRUE(x > 0 && x < width && y > 46 && y < 46 + pictureWidth) << x << "," << y;
  }
  EXPECT_NE(svg.find("2077 beyond 100 m: 241 m"), std::string::npos);

  // Every label lies on a halo drawn after the rings and arrows, so none runs through its text.
  const std::regex halo(
      "<rect class=\"halo\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"[^>]*/>\n"
      "<text class=\"label\"[^>]*>([^<]*)</text>");
  size_t halos = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), halo); it != std::sregex_iterator(); ++it, ++halos) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const LabelBox& b) { return b.text == (*it)[5]; });
    ASSERT_NE(box, boxes.end());
    EXPECT_TRUE(x <= box->left && y <= box->top && x + std::stod((*it)[3]) >= box->right &&
                y + std::stod((*it)[4]) >= box->bottom)
        << box->text;
    EXPECT_GT(static_cast<size_t>(it->position()), svg.rfind("class=\"arrow\"")) << "drawn over the arrows";
  }
  // those listed below the drawing, for want of a free spot in it, need none
  EXPECT_EQ(halos, static_cast<size_t>(std::count_if(boxes.begin(), boxes.end(), [](const LabelBox& box) {
              return !box.text.starts_with("not placed in the drawing");
            })));
  EXPECT_NE(svg.find("<a class=\"back\" href=\"censuses-001.html#census-95\">"), std::string::npos);
}

}  // namespace
}  // namespace runner
