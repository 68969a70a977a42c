// Pictures of the censuses: one SVG per census, seen from above with the player at the centre facing
// up, and an index page that shows them in order with their tables.
#pragma once

#include <string>

#include "runner/comparison.h"
#include "runner/run_report.h"

namespace runner {

// The scale of a census picture: metres from the centre to the edge of the drawing.
constexpr double pictureRadiusMetres = 130;
constexpr double pictureSize = 640;  // pixels, square

// "census-0003.svg"
std::string censusPictureName(int census);

// Received trucks at their decoded bearing and distance, each with a heading arrow and a speed label
// (red where it disagrees, with the world's position beside it); missed trucks in red; the vehicles
// that the filters dropped in grey, at the world's position (clamped to the edge when beyond it).
std::string censusSvg(const CensusComparison& census);

// The index page: the summary, then each census's picture and table in order.
std::string indexHtml(const RunReport& report);

// `text` with &, <, >, " and ' written as entities.
std::string escapeMarkup(const std::string& text);

}  // namespace runner
