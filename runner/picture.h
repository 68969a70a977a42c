// Pictures of the censuses: one SVG per census, seen from above with the player at the centre facing
// up, every label placed clear of the other labels, the marks and the player, and a legend of the marks.
#pragma once

#include <string>

#include "runner/comparison.h"

namespace runner {

// The scale of a census picture: the 100 m ring of the census's range, with room outside it for labels.
constexpr double pictureWidth = 640;       // pixels; the drawing is a square of this side
constexpr double ringPixels = 250;         // the 100 m ring's radius
constexpr double pictureRingMetres = 100;  // a vehicle farther away is drawn on the ring, its distance in its label

// "census-0003.svg"
std::string censusPictureName(int census);

// Received trucks at their decoded bearing and distance, each with a heading arrow and a label of its id
// and speed (red where it disagrees, with the world's position beside it); missed trucks as red rings;
// the vehicles that the filters left out as grey rings, labelled with the reason. Every label lies on a
// white halo. `backLink` is where the census's row of the table is, which the picture links to.
std::string censusSvg(const CensusComparison& census, const std::string& backLink);

// The legend of the census pictures' marks, as an SVG of its own (the pictures carry the same one).
std::string pictureLegendSvg();

// `text` with &, <, >, " and ' written as entities.
std::string escapeMarkup(const std::string& text);

}  // namespace runner
