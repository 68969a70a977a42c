// SVG written by hand: a fixed layout keeps the pictures comparable from one census to the next. Labels
// are set in a monospaced face so that their boxes are known without the browser's metrics, and each is
// placed at the first spot near its mark that leaves every label, mark and the player clear.
#include "runner/picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "runner/text.h"

namespace runner {

namespace {

constexpr double titleHeight = 46;  // two lines above the drawing
constexpr double centreX = pictureWidth / 2;
constexpr double centreY = titleHeight + pictureWidth / 2;
constexpr double drawingBottom = titleHeight + pictureWidth;
constexpr double pixelsPerMetre = ringPixels / pictureRingMetres;
constexpr double arrowPixels = 22;
constexpr double markRadius = 6;

// Label boxes: an advance of 0.602 em in DejaVu Sans Mono (Liberation Mono: 0.6), taken a little wider,
// and the face's ascent and descent (0.93 and 0.24 em) with room to spare.
constexpr double labelSize = 12;
constexpr double labelAdvance = 7.4;
constexpr double labelAscent = 12;
constexpr double labelDescent = 3.5;
constexpr double labelGap = 2;  // kept clear around every box
const char* const labelFont = "DejaVu Sans Mono, Liberation Mono, monospace";

constexpr const char* green = "#1b5e20";
constexpr const char* red = "#c62828";
constexpr const char* grey = "#616161";  // dark enough to read on white
constexpr const char* blue = "#1565c0";

struct Point {
  double x, y;
};

struct Box {
  double left, top, right, bottom;
  bool overlaps(const Box& other, double gap) const {
    return left < other.right + gap && other.left < right + gap && top < other.bottom + gap && other.top < bottom + gap;
  }
  bool inside(const Box& area) const {
    return left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom;
  }
};

struct Segment {
  Point from, to;
};

// Whether the segment passes through the box (Liang-Barsky clipping).
bool crosses(const Segment& segment, const Box& box) {
  double t0 = 0, t1 = 1;
  const double dx = segment.to.x - segment.from.x, dy = segment.to.y - segment.from.y;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {segment.from.x - box.left, box.right - segment.from.x, segment.from.y - box.top,
                      box.bottom - segment.from.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

// Screen up is the player's facing; angles run clockwise, as bearings do.
Point placeAt(double bearing, double metres) {
  const double radians = bearing * std::numbers::pi / 180;
  const double pixels = std::clamp(metres, 0.0, pictureRingMetres) * pixelsPerMetre;
  return {centreX + pixels * std::sin(radians), centreY - pixels * std::cos(radians)};
}

Point ahead(Point from, double heading, double pixels) {
  const double radians = heading * std::numbers::pi / 180;
  return {from.x + pixels * std::sin(radians), from.y - pixels * std::cos(radians)};
}

Box markBox(Point at, double radius) {
  return {at.x - radius - 1, at.y - radius - 1, at.x + radius + 1, at.y + radius + 1};
}

double labelWidth(const std::string& text) { return labelAdvance * static_cast<double>(text.size()); }

std::string textElement(double left, double baseline, const std::string& text, const char* colour,
                        const char* kind = "label") {
  return formatText("<text class=\"%s\" x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", kind, left, baseline, colour) +
         escapeMarkup(text) + "</text>\n";
}

// Where the labels go: every mark is known before the first label is placed, so no label lands on a mark
// drawn after it.
class LabelLayout {
 public:
  explicit LabelLayout(Box drawing) : area(drawing) {}

  void addMark(Box box) { marks.push_back(box); }
  void addArrow(Segment arrow) { arrows.push_back(arrow); }

  // The label's markup, with a leader line from the mark when it had to go farther out; empty when no
  // spot was free, and the text is then listed below the drawing by leftOver().
  std::string place(Point anchor, double anchorRadius, const std::string& text, const char* colour) {
    const double width = labelWidth(text), height = labelAscent + labelDescent;
    constexpr double distances[] = {3, 10, 20, 32, 46, 62, 80, 100, 125, 155, 190, 230};
    constexpr int directions = 16;
    // The first pass also keeps the heading arrows clear; the second gives that up before giving up.
    for (const bool avoidArrows : {true, false})
      for (const double distance : distances)
        for (int step = 0; step < directions; ++step) {
          // right of the mark first, then alternately above and below, around to the left
          const int turn = (step + 1) / 2 * (step % 2 ? -1 : 1);
          const double angle = turn * 2 * std::numbers::pi / directions;
          const double dx = std::cos(angle), dy = std::sin(angle);
          const double reach = anchorRadius + distance;
          const double cx = anchor.x + dx * (reach + width / 2), cy = anchor.y + dy * (reach + height / 2);
          const Box box{cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2};
          if (!box.inside(area) || blocked(box, avoidArrows)) continue;
          const bool leader = distance > 10;
          const Segment line{anchor,
                             {std::clamp(anchor.x, box.left, box.right), std::clamp(anchor.y, box.top, box.bottom)}};
          if (leader && leaderBlocked(line, anchorRadius)) continue;
          labels.push_back(box);
          std::string svg;
          if (leader) {
            leaders.push_back(line);
            const double length = std::hypot(line.to.x - line.from.x, line.to.y - line.from.y);
            const Point start{anchor.x + (line.to.x - anchor.x) * anchorRadius / length,
                              anchor.y + (line.to.y - anchor.y) * anchorRadius / length};
            svg += formatText(
                "<line class=\"leader\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                "stroke-width=\"0.8\"/>\n",
                start.x, start.y, line.to.x, line.to.y, colour);
          }
          // a halo under the text: a ring, an arrow or a leader passing behind never runs through it
          svg += formatText(
              "<rect class=\"halo\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" rx=\"2\" fill=\"white\" "
              "fill-opacity=\"0.9\"/>\n",
              box.left - 1, box.top - 1, box.right - box.left + 2, box.bottom - box.top + 2);
          return svg + textElement(box.left, box.top + labelAscent, text, colour);
        }
    unplaced.emplace_back(text, colour);
    return {};
  }

  // The labels for which no spot was free, one a line from `top`; returns the markup and sets `bottom`.
  std::string leftOver(double top, double* bottom) const {
    std::string svg;
    double y = top;
    for (const auto& [text, colour] : unplaced) {
      y += labelAscent + labelDescent + labelGap;
      svg += textElement(12, y - labelDescent, "not placed in the drawing: " + text, colour);
    }
    *bottom = y;
    return svg;
  }

 private:
  bool blocked(const Box& box, bool avoidArrows) const {
    for (const auto& other : labels)
      if (box.overlaps(other, labelGap)) return true;
    for (const auto& mark : marks)
      if (box.overlaps(mark, labelGap)) return true;
    for (const auto& leader : leaders)
      if (crosses(leader, box)) return true;
    if (avoidArrows)
      for (const auto& arrow : arrows)
        if (crosses(arrow, box)) return true;
    return false;
  }

  // A leader line crosses no label and no mark but its own.
  bool leaderBlocked(const Segment& line, double anchorRadius) const {
    for (const auto& other : labels)
      if (crosses(line, other)) return true;
    for (const auto& mark : marks) {
      const double mx = (mark.left + mark.right) / 2, my = (mark.top + mark.bottom) / 2;
      if (std::hypot(mx - line.from.x, my - line.from.y) <= anchorRadius + 1.5) continue;  // its own
      if (crosses(line, mark)) return true;
    }
    return false;
  }

  Box area;
  std::vector<Box> marks, labels;
  std::vector<Segment> arrows, leaders;
  std::vector<std::pair<std::string, const char*>> unplaced;
};

std::string arrow(Point from, double heading, const char* marker, const char* colour) {
  const Point to = ahead(from, heading, arrowPixels);
  return formatText(
      "<line class=\"arrow\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
      "marker-end=\"url(#%s)\"/>\n",
      from.x, from.y, to.x, to.y, colour, marker);
}

const char* markerOf(const char* colour) {
  return colour == red ? "arrow-red" : colour == grey ? "arrow-grey" : "arrow";
}

// One vehicle to draw: where, how, and its label.
struct Mark {
  const char* kind;  // the group's class: "truck", "truck disagrees", "missed", "dropped"
  int32_t id;
  Point at;
  double heading;
  bool filled;
  const char* colour;
  std::string label;
  bool hasTruth = false;  // a disagreeing truck: where the world has it
  Point truth{};
};

std::string markSvg(const Mark& mark) {
  if (mark.filled)
    return formatText("<circle class=\"mark\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.0f\" fill=\"%s\"/>\n", mark.at.x, mark.at.y,
                      markRadius, mark.colour);
  return formatText(
      "<circle class=\"mark\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.0f\" fill=\"white\" stroke=\"%s\" stroke-width=\"2\"/>\n",
      mark.at.x, mark.at.y, markRadius - 1, mark.colour);
}

std::vector<Mark> censusMarks(const CensusComparison& census) {
  std::vector<Mark> marks;
  for (const auto& row : census.rows) {
    const auto& received = row.received;
    Mark mark{row.agrees() ? "truck" : "truck disagrees",
              received.id,
              placeAt(received.angleToPlayer, received.distance),
              static_cast<double>(received.heading),
              true,
              row.agrees() ? green : red,
              formatText("%d  %d m/s", received.id, received.speed)};
    if (received.distance > pictureRingMetres) mark.label += formatText("  %d m", received.distance);
    if (!row.agrees() && row.truth) {
      mark.hasTruth = true;
      mark.truth = placeAt(row.truth->angleToPlayer, row.truth->distance);
      mark.label += "  (differs)";
    }
    marks.push_back(mark);
  }
  for (const auto& missed : census.missed) {
    const char* colour = missed.excused ? grey : red;
    marks.push_back({"missed", missed.truth.id, placeAt(missed.truth.angleToPlayer, missed.truth.distance),
                     missed.truth.heading, false, colour,
                     formatText("%d ", missed.truth.id) + (missed.excused ? "run ended first" : "not received")});
  }
  if (census.truth)
    for (const auto& vehicle : census.truth->vehicles) {
      // The player's own vehicle is the player's mark at the centre; an absent one is nowhere.
      if (vehicle.verdict == Verdict::Counted || vehicle.verdict == Verdict::Absent ||
          vehicle.verdict == Verdict::PlayersVehicle)
        continue;
      std::string text = formatText("%d ", vehicle.id) + verdictText(vehicle.verdict);
      if (vehicle.distance > pictureRingMetres) text += formatText(": %.0f m", vehicle.distance);
      marks.push_back({"dropped", vehicle.id, placeAt(vehicle.angleToPlayer, vehicle.distance), vehicle.heading, false,
                       grey, text});
    }
  return marks;
}

const char* const svgDefinitions =
    "<defs>\n"
    "<marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"5\" markerHeight=\"5\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1b5e20\"/></marker>\n"
    "<marker id=\"arrow-red\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"5\" markerHeight=\"5\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c62828\"/></marker>\n"
    "<marker id=\"arrow-grey\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"5\" markerHeight=\"5\" "
    "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#616161\"/></marker>\n"
    "</defs>\n";

std::string playerPath(double x, double y) {
  return formatText("<path class=\"player\" d=\"M%.1f,%.1f L%.1f,%.1f L%.1f,%.1f z\" fill=\"%s\"/>\n", x, y - 10, x - 7,
                    y + 8, x + 7, y + 8, blue);
}

constexpr double legendRow = 20;
constexpr int legendRows = 8;

// The legend's rows from `top`: a sample of each mark at x = 20, then what it means.
std::string legend(double top) {
  std::string svg;
  int index = 0;
  const auto row = [&](const std::string& sample, const char* text) {
    const double y = top + legendRow * index++ + legendRow / 2;
    svg += sample;
    svg += formatText("<text class=\"legend\" x=\"44\" y=\"%.1f\" fill=\"#212121\">%s</text>\n", y + 4, text);
  };
  const auto y = [&] { return top + legendRow * index + legendRow / 2; };
  const auto ring = [&](const char* colour) {
    return formatText("<circle cx=\"20\" cy=\"%.1f\" r=\"5\" fill=\"white\" stroke=\"%s\" stroke-width=\"2\"/>\n", y(),
                      colour);
  };
  row(formatText("<circle cx=\"20\" cy=\"%.1f\" r=\"6\" fill=\"%s\"/>\n", y(), green),
      "truck received, agrees with the world: its id and speed in m/s");
  row(formatText("<circle cx=\"14\" cy=\"%.1f\" r=\"5\" fill=\"%s\"/>", y(), red) +
          formatText("<line x1=\"19\" y1=\"%.1f\" x2=\"27\" y2=\"%.1f\" stroke=\"%s\" stroke-dasharray=\"3 3\"/>", y(),
                     y(), red) +
          formatText("<circle cx=\"31\" cy=\"%.1f\" r=\"4\" fill=\"none\" stroke=\"%s\"/>\n", y(), red),
      "truck received that disagrees; thin red ring: where the world has it");
  row(ring(red), "truck the world counts, not received (grey: the run ended first)");
  row(ring(grey), "vehicle that the census leaves out, with the reason");
  row(formatText("<line x1=\"10\" y1=\"%.1f\" x2=\"32\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
                 "marker-end=\"url(#arrow)\"/>\n",
                 y(), y(), green),
      "the way the vehicle faces (its heading)");
  row(playerPath(20, y() + 1), "the player, facing up; bearings and headings count clockwise");
  row(formatText("<line x1=\"8\" y1=\"%.1f\" x2=\"32\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", y(), y(),
                 blue),
      "solid ring: 100 m, the census's range; farther vehicles sit on it");
  row(formatText("<line x1=\"8\" y1=\"%.1f\" x2=\"32\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\" "
                 "stroke-dasharray=\"4 4\"/>\n",
                 y(), y(), blue),
      "dashed ring: 50 m");
  return svg;
}

std::string svgOpening(double height) {
  return formatText(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
             "font-family=\"DejaVu Sans, Liberation Sans, sans-serif\" font-size=\"12\">\n",
             pictureWidth, height, pictureWidth, height) +
         "<style>text.label { font-family: " + labelFont + formatText("; font-size: %.0fpx; }\n", labelSize) +
         // a white edge keeps a label readable where a ring or an arrow passes behind it
         "text.label { paint-order: stroke; stroke: white; stroke-width: 3px; stroke-linejoin: round; }</style>\n" +
         svgDefinitions + "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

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

std::string pictureLegendSvg() {
  const double height = legendRow * legendRows + 8;
  return svgOpening(height) + legend(4) + "</svg>\n";
}

std::string censusSvg(const CensusComparison& census, const std::string& backLink) {
  const std::vector<Mark> marks = censusMarks(census);
  LabelLayout layout({4, titleHeight + 2, pictureWidth - 4, drawingBottom - 2});
  layout.addMark({centreX - 8, centreY - 11, centreX + 8, centreY + 9});  // the player
  for (const auto& mark : marks) {
    layout.addMark(markBox(mark.at, markRadius));
    if (mark.hasTruth) layout.addMark(markBox(mark.truth, markRadius));
    layout.addArrow({mark.at, ahead(mark.at, mark.heading, arrowPixels + 4)});
  }

  std::string drawing;
  drawing += formatText(
      "<circle class=\"ring\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"%s\" "
      "stroke-width=\"1.5\"/>\n",
      centreX, centreY, ringPixels, blue);
  drawing += formatText(
      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
      "stroke-dasharray=\"4 4\"/>\n",
      centreX, centreY, ringPixels / 2, blue);
  drawing += playerPath(centreX, centreY);
  std::string labels;
  for (const auto& mark : marks) {
    drawing += formatText("<g class=\"%s\" data-id=\"%d\">\n", mark.kind, mark.id);
    if (mark.hasTruth) {
      drawing += formatText(
          "<line class=\"offset\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
          "stroke-dasharray=\"3 3\"/>\n",
          mark.at.x, mark.at.y, mark.truth.x, mark.truth.y, red);
      drawing +=
          formatText("<circle class=\"truth\" cx=\"%.1f\" cy=\"%.1f\" r=\"%.0f\" fill=\"none\" stroke=\"%s\"/>\n",
                     mark.truth.x, mark.truth.y, markRadius, red);
    }
    drawing += markSvg(mark);
    drawing += arrow(mark.at, mark.heading, markerOf(mark.colour), mark.colour);
    drawing += "</g>\n";
  }
  // The ring's own labels first, at the first of a few bearings where the ring is clear.
  for (const auto& [metres, bearing] : {std::pair{100.0, 20.0}, std::pair{50.0, 160.0}})
    labels += layout.place(placeAt(bearing, metres), 2, formatText("%.0f m", metres), blue);
  for (const auto& mark : marks) labels += layout.place(mark.at, markRadius, mark.label, mark.colour);

  double bottom = drawingBottom;
  const std::string leftOver = layout.leftOver(drawingBottom, &bottom);
  const double legendTop = bottom + 8;
  const double height = legendTop + legendRow * legendRows + 8;

  std::string svg = svgOpening(height);
  svg += formatText(
      "<text class=\"title\" x=\"8\" y=\"19\" font-size=\"15\" font-weight=\"bold\">census %d, frame "
      "%d: %zu received, %s</text>\n",
      census.census, census.censusFrame, census.rows.size(), census.agrees() ? "all agree" : "disagreements in red");
  svg += "<text class=\"title\" x=\"8\" y=\"38\">Seen from above: the player at the centre, heading up.</text>\n";
  svg += "<a class=\"back\" href=\"" + escapeMarkup(backLink) +
         formatText(
             "\"><text x=\"%.0f\" y=\"38\" text-anchor=\"end\" fill=\"%s\" text-decoration=\"underline\">"
             "this census in the run&#39;s table</text></a>\n",
             pictureWidth - 8, blue);
  svg += drawing + labels + leftOver;
  svg += formatText("<line x1=\"0\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", legendTop - 4,
                    pictureWidth, legendTop - 4);
  svg += legend(legendTop);
  return svg + "</svg>\n";
}

}  // namespace runner
