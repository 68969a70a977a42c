// The page's plots of a whole run: the distance of each truck received, and the trucks per census, with
// the censuses that disagree marked. Binned by frame, so that memory stays flat with the run's length.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runner/comparison.h"

namespace runner {

class RunPlots {
 public:
  explicit RunPlots(int frames);

  // A judged census: its trucks' distances, its count of trucks and whether it disagrees.
  void add(const CensusComparison& census);
  // The section "The run at a glance": both plots as SVG, with their captions and the ids' legend.
  std::string html() const;

 private:
  std::string distancePlot() const;
  std::string trucksPlot() const;

  int frames;
  // The last distance read of each id in a bin, joined to the point before when the id was in the
  // census before; the most trucks received by a census in a bin; the bins that hold a disagreement.
  struct PlotPoint {
    int16_t bin;
    int16_t distance;
    bool joined;
  };
  struct Track {
    std::vector<PlotPoint> points;
    int lastCensus = -2;
  };
  std::map<int32_t, Track> tracks;
  std::vector<int16_t> trucksInBin;  // -1: no census in the bin
  std::vector<bool> disagreementInBin;
  int mostDistance = 100;
};

}  // namespace runner
