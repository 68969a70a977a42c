// The census table of the run's page: a row group per census, each value read back beside the world's,
// with what the census left out and a link to its picture. The index and the table pages share it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runner/comparison.h"

namespace runner {

// The table's opening tag and its head row.
extern const char* const censusTableHead;
// The paragraph above a table: how to read its numbers, and the agreement's tolerances.
std::string censusTableExplanation();
// The legend of the pictures' marks, put beside the first link to a picture.
std::string pictureLegendBlock();
// The link to a census's picture, as its row holds it.
std::string pictureLink(int census);

// What the census left out and why, naming a reason only where it changed from `before` (the census
// before; null at the top of a page); the vehicles left out as before are listed by id.
std::string leftOutText(const CensusComparison& census, const std::map<int32_t, Verdict>* before);
// One census as a row group: a row per received line and per missed truck, the census's own cells
// spanning them.
std::string censusRows(const CensusComparison& census, bool picture, const std::string& leftOut);

}  // namespace runner
