// The model read of the screen channel, for captures that were rescaled or compressed so that the cells are
// no longer one clean column each. A calibration (calibration.h) gives the geometry, the resampling kernel
// and the levels; each frame's band is then explained by the grammatical texts, and the best one is taken
// only with a clear margin over the best different one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cells.h"

namespace reader {

// The band's luma per column from the screen's left edge: the median of the sampled rows, as the exact
// read takes it, but kept for as many columns as the longest line can cover in an upscaled capture.
using Profile = std::vector<float>;
Profile bandProfile(const FrameRows& frame, Origin origin);

// The kernel weighs cells up to this many cells either side of a sample, with this many knots per cell.
constexpr int kernelReach = 4;
constexpr int kernelSteps = 4;
constexpr int kernelKnots = 2 * kernelReach * kernelSteps + 1;
// The longest line of 32-bit values, newline included: the model reads no further.
constexpr int modelLineLength = 60;

// How the game's cells become the samples of a capture. Sample x lies at cell position
// (x - firstCell) / scale; cell n weighs k(n - position), k piecewise linear between the knots; the
// weighted sum of the cells (0 or 1) is clipped to [0, 1], as the resampler clips at black and white, and
// the sample is dark + contrast times that.
struct ChannelModel {
  double scale = 1;      // capture columns per game column
  double firstCell = 0;  // capture column of cell 0's centre
  std::array<double, kernelKnots> kernel{};
  double dark = 0;
  double contrast = 255;
  double sigma = 4;   // the residuals' scale, in luma
  int32_t width = 0;  // the profile length the model was made for
};

// The kernel's weight at offset t (cells), 0 beyond its reach.
double kernelAt(const std::array<double, kernelKnots>& kernel, double t);
// The identity at the game's own size: each sample is its own cell.
std::array<double, kernelKnots> identityKernel();

// A model prepared for reading frames: the per-sample weights of each character position, computed once.
// Immutable once built, so any number of threads may read with one.
class ModelReader {
 public:
  explicit ModelReader(const ChannelModel& model);

  const ChannelModel& model() const { return model_; }

  struct Read {
    bool found = false;        // a grammatical text fits at all
    std::string text;          // the best text, newline included
    double cost = 0;           // its cost: Huber units (about nats of log-likelihood) over the band's samples
    double margin = 0;         // the runner-up's cost minus the best's; infinite when there is none
    double fitCost = 0;        // mean cost per sample modelled as cells: large when the band is not cells
    double contrastShare = 0;  // the frame's own contrast along the best text, as a share of the model's
  };
  Read read(const Profile& profile) const;

 private:
  struct Sample {
    int32_t x = 0;
    std::array<float, 14> before{};  // contribution of the previous character (13: none)
    std::array<float, 13> own{};     // of this position's character
  };
  struct Position {
    std::vector<Sample> pair;  // samples centred around the start of this character
    std::vector<Sample> tail;  // after a newline here: samples within the line
    int32_t sceneSamples = 0;  // after a newline here: samples up to the horizon that show the scene
  };

  ChannelModel model_;
  std::vector<Position> positions;
};

}  // namespace reader
