// SVG written by hand, like the rest of the page: axes with round ticks, a line per id, a bar per bin.
#include "runner/run_plots.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "runner/picture.h"
#include "runner/text.h"

namespace runner {

namespace {

// One bin covers one pixel column, so a longer run packs more censuses into a bin instead of
// widening the plot. The right edge falls at 48 + 760 = 808.
constexpr int plotBins = 760;  // one per pixel of the plots' drawing width
constexpr double plotLeft = 48, plotTop = 10, plotWidth = plotBins, plotRight = plotLeft + plotWidth;
// Caps the lines in the distance plot. With twelve colours, 24 tracks mean that at most two ids
// share a colour.
constexpr size_t tracksDrawn = 24;

// Lines of the plot and swatches of its legend, one colour per id, repeating after twelve.
const char* const trackColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                                    "#17becf", "#bcbd22", "#7f7f7f", "#393b79", "#637939", "#843c39"};

std::string axisText(double x, double y, const std::string& text, const char* anchor = "middle") {
  return formatText("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", x, y, anchor) + escapeMarkup(text) + "</text>\n";
}

// A step for axis ticks: 1, 2 or 5 times a power of ten, giving at most `most` ticks over `span`.
int tickStep(int span, int most) {
  // There is no end condition because the step keeps growing until the integer quotient drops
  // below `most`, which must be at least 1. A span of 300 with `most` 8 rejects 20 (quotient 15)
  // and returns 50 (quotient 6), giving seven ticks from 0 to 300.
  for (int power = 1;; power *= 10)
    for (int factor : {1, 2, 5})
      if (span / (factor * power) < most) return factor * power;
}

// Opens the svg element and leaves it open: the caller appends its data and then the closing tag.
// `yMost` is a divisor and `yStep` advances a loop, so both must be above zero. `yLabel` goes in
// unescaped and must hold no markup characters.
std::string plotFrame(double height, double inner, int frames, int yMost, int yStep, const char* yLabel,
                      const std::vector<bool>& disagreementInBin) {
  std::string svg = formatText(
      "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
      "%.0f\" "
      "font-size=\"12\" font-family=\"DejaVu Sans, Liberation Sans, sans-serif\">\n",
      plotRight + 28, height, plotRight + 28, height);
  const double bottom = plotTop + inner;
  // Drawn first so that the grid and the data lie over the red bands. A band is two pixels wide
  // and centred on its bin: bin 100 spans 147.5 to 149.5, around the 148.5 where its data is
  // drawn.
  for (size_t bin = 0; bin < disagreementInBin.size(); ++bin)
    if (disagreementInBin[bin])
      svg += formatText(
          "<rect class=\"disagreement\" x=\"%.1f\" y=\"%.1f\" width=\"2\" height=\"%.1f\" fill=\"#ef9a9a\"/>\n",
          plotLeft + static_cast<double>(bin) - 0.5, plotTop, inner);
  for (int value = 0; value <= yMost; value += yStep) {
    // SVG's y grows downwards, so values are subtracted from the bottom edge.
    const double y = bottom - inner * value / yMost;
    svg += formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#eceff1\"/>\n", plotLeft, y,
                      plotRight, y);
    svg += axisText(plotLeft - 6, y + 4, std::to_string(value), "end");
  }
  // A run of 0 frames counts as 1 here and in the division below, which leaves a single tick at 0.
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

// -1 in a bin means that no census fell there, while 0 means a census without trucks.
RunPlots::RunPlots(int runFrames) : frames(runFrames), trucksInBin(plotBins, -1), disagreementInBin(plotBins, false) {}

void RunPlots::add(const CensusComparison& census) {
  // The product is taken in 64 bits, since a frame number times 760 passes the int range after
  // about 2.8 million frames. In a run of 3000 frames, frame 1500 lands in bin 380; the clamp
  // keeps a frame at or beyond the run's length in the last bin.
  const int bin = std::clamp(
      static_cast<int>(static_cast<int64_t>(census.censusFrame) * plotBins / std::max(frames, 1)), 0, plotBins - 1);
  // Censuses sharing a bin keep the largest count, capped at 999 so that it fits the 16-bit
  // element.
  trucksInBin[bin] =
      std::max<int16_t>(trucksInBin[bin], static_cast<int16_t>(std::min<size_t>(census.rows.size(), 999)));
  if (!census.agrees()) disagreementInBin[bin] = true;
  for (const auto& row : census.rows) {
    // Clamped before narrowing to 16 bits; the axis maximum is taken from the clamped value too.
    const int16_t distance = static_cast<int16_t>(std::clamp(row.received.distance, 0, 9999));
    mostDistance = std::max<int>(mostDistance, distance);
    Track& track = tracks[row.received.id];
    // Joined only if the id was also in the census numbered one lower. A new track starts at -2,
    // so census 0 does not count as following one. This relies on censuses being added in order.
    const bool joined = track.lastCensus == census.census - 1;
    if (!track.points.empty() && track.points.back().bin == bin) {
      // A later reading in the same bin replaces the distance but keeps the point's first `joined`
      // flag, so a track holds at most one point per bin when censuses come in order.
      track.points.back().distance = distance;
    } else {
      track.points.push_back({static_cast<int16_t>(bin), distance, joined});
    }
    track.lastCensus = census.census;
  }
}

std::string RunPlots::html() const { return "<h2>The run at a glance</h2>\n" + distancePlot() + trucksPlot(); }

std::string RunPlots::distancePlot() const {
  // Rounded up to a multiple of 25: 130 gives 154 / 25 * 25 = 150. The maximum starts at 100, so
  // the divisions by `yMost` below never meet zero.
  const int yMost = (mostDistance + 24) / 25 * 25;
  const double inner = 200;
  std::string plot =
      plotFrame(inner + plotTop + 42, inner, frames, yMost, tickStep(yMost, 6), "distance, m", disagreementInBin);
  // The ids seen longest, in id order: a run whose lines carry many ids keeps a plot one can read.
  std::vector<std::pair<int32_t, const Track*>> drawn;
  for (const auto& [id, track] : tracks) drawn.emplace_back(id, &track);
  // Length is measured in points, that is, bins with a reading. The stable sort leaves ties in the
  // map's id order, so the lower ids are kept.
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const auto& a, const auto& b) { return a.second->points.size() > b.second->points.size(); });
  // The comparison keeps the unsigned subtraction from wrapping. With 30 ids, 6 are left out and
  // the resize keeps the first 24.
  const size_t notDrawn = drawn.size() > tracksDrawn ? drawn.size() - tracksDrawn : 0;
  drawn.resize(drawn.size() - notDrawn);
  // Back to id order for the colours and the legend. Ids are unique map keys, so the pointers
  // never decide the order.
  std::sort(drawn.begin(), drawn.end());
  size_t colour = 0;
  std::string legendIds;
  for (const auto& [id, trackOf] : drawn) {
    const Track& track = *trackOf;
    const char* lineColour = trackColours[colour++ % std::size(trackColours)];
    std::string path;
    for (const auto& point : track.points) {
      const double x = plotLeft + point.bin + 0.5, y = plotTop + inner - inner * point.distance / yMost;
      // "M" lifts the pen where the id was absent from the census before, leaving a gap in the
      // line; a path also has to begin with "M".
      path += formatText("%s%.1f,%.1f ", point.joined && !path.empty() ? "L" : "M", x, y);
    }
    plot += formatText(
        "<path class=\"track\" data-id=\"%d\" d=\"%s\" fill=\"none\" stroke=\"%s\" "
        "stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n",
        id, path.c_str(), lineColour);
    // a truck seen in one census alone still shows, as a dot
    for (size_t i = 0; i < track.points.size(); ++i) {
      // A point with no line to either neighbour would be an invisible move in the path. With
      // `joined` flags false, true, false, the first two points make a line and the third gets a
      // dot.
      const bool alone = !track.points[i].joined && (i + 1 == track.points.size() || !track.points[i + 1].joined);
      if (alone)
        plot +=
            formatText("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"%s\"/>\n", plotLeft + track.points[i].bin + 0.5,
                       plotTop + inner - inner * track.points[i].distance / yMost, lineColour);
    }
    legendIds += formatText("<span><span class=\"swatch\" style=\"background:%s\"></span>%d</span>", lineColour, id);
  }
  std::string html = "<p>Distance of each truck received, by the frame that measured it (one line per id):</p>\n";
  html += plot + "</svg>\n";
  html += "<div class=\"legend-ids\">" + legendIds;
  if (notDrawn) html += formatText("<span>and %zu more ids, seen in fewer censuses, not drawn</span>", notDrawn);
  html +=
      "<span><span class=\"swatch\" style=\"background:#ef9a9a;height:12px;width:6px\"></span>"
      "a census that disagrees</span></div>\n";

  return html;
}

std::string RunPlots::trucksPlot() const {
  // Starts at 1 so that a run without trucks still has a nonzero scale to divide by.
  int mostTrucks = 1;
  for (int16_t count : trucksInBin) mostTrucks = std::max<int>(mostTrucks, count);
  const double barsInner = 100;
  std::string bars = plotFrame(barsInner + plotTop + 42, barsInner, frames, mostTrucks, tickStep(mostTrucks, 5),
                               "trucks", disagreementInBin);
  for (int bin = 0; bin < plotBins; ++bin) {
    // Skips bins without a census (-1) as well as censuses with no trucks (0), which would have no
    // height.
    if (trucksInBin[bin] <= 0) continue;
    const double x = plotLeft + bin + 0.5, bottom = plotTop + barsInner;
    // Each bar rises from the bottom in proportion to the largest count: 3 trucks where the most
    // is 6 reach 50 of the 100 pixels.
    bars +=
        formatText("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#455a64\" stroke-width=\"1.5\"/>\n",
                   x, bottom, x, bottom - barsInner * trucksInBin[bin] / mostTrucks);
  }
  return "<p>Trucks received per census (the most in each pixel's frames), disagreements in red:</p>\n" + bars +
         "</svg>\n";
}

}  // namespace runner
