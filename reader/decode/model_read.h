// The model read of the screen channel, for captures that were rescaled or compressed so that the cells are
// no longer one clean column each. A calibration (calibration.h) gives the geometry, the resampling kernel
// and the levels; each frame's band is then explained by the grammatical texts, and the best one is taken
// only with a clear margin over the best different one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module/report/wire.h"
#include "reader/decode/cells.h"

namespace reader {

// The band's luma per column from the screen's left edge: the median of the sampled rows, as the exact
// read takes it, but kept for as many columns as the longest line can cover in an upscaled capture.
using Profile = std::vector<float>;
Profile bandProfile(const FrameRows& frame, Origin origin);

// Per column of the profile, how far the band's rows stray from it: the largest difference between a row's
// luma and the profile, over the band less its two lowest rows (which a scaler blends with the scene). The
// cells are alike down the band at any scale; a cursor or an overlay over some of its rows is not.
std::vector<float> bandSpread(const FrameRows& frame, Origin origin, const Profile& profile);

// The kernel weighs cells up to this many cells either side of a sample, with this many knots per cell.
constexpr int kernelReach = 4;
constexpr int kernelSteps = 4;
constexpr int kernelKnots = 2 * kernelReach * kernelSteps + 1;
// The longest line of 32-bit values, newline included: the model reads no further.
constexpr int modelLineLength = wire::longestLine;
// The bytes a line can hold, numbered as wire::alphabet orders them.
constexpr int symbolCount = static_cast<int>(wire::alphabet.size());

// How the game's cells become the samples of a capture. Sample x lies at cell position
// (x - firstCell) / scale; cell n weighs k(n - position), k piecewise linear between the knots; the
// sample is dark + contrast times the weighted sum of the cells (0 or 1), clipped where the capture's
// range ends: at the cells' own levels where the game's black and white are its ends (a scaler working in
// RGB, a limited-range video stretched to full range as it is read), else only at luma 0 and 255 (a
// limited-range video read as full range: the scaler's overshoot lies beyond the cells' levels).
struct ChannelModel {
  double scale = 1;      // capture columns per game column
  double firstCell = 0;  // capture column of cell 0's centre
  std::array<double, kernelKnots> kernel{};
  double dark = 0;
  double contrast = 255;
  double sigma = 4;             // the residuals' scale, in luma
  int32_t width = 0;            // the profile length the model was made for
  bool clippedAtLevels = true;  // else clipped at luma 0 and 255
};

// The weighted sums of the cells at which `model` clips a sample, low and high.
std::pair<double, double> clipBounds(const ChannelModel& model);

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
    // The local fit: the character boundary (its samples lie within four cells of the start of character
    // `worstCharacter`, the newline's with the rest of the line) whose samples fit the best text worst,
    // and their mean cost per sample. A misfit too local for fitCost to show: a box over a
    // few characters, which the best text can only fit with as few light cells as the grammar allows.
    int32_t worstCharacter = -1;
    double worstCost = 0;
    double lineEnd = 0;  // the capture column just past the best text's newline
  };
  Read read(const Profile& profile) const;

 private:
  struct Sample {
    int32_t x = 0;
    std::array<float, symbolCount + 1> before{};  // contribution of the previous character (symbolCount: none)
    std::array<float, symbolCount> own{};         // of this position's character
  };
  struct Position {
    std::vector<Sample> pair;  // samples centred around the start of this character
    std::vector<Sample> tail;  // after a newline here: samples within the line
    int32_t sceneSamples = 0;  // after a newline here: samples up to the horizon that show the scene
  };

  // A position's cost for each pair of symbols: the previous one (or none) times this one.
  using PairCosts = std::array<float, (symbolCount + 1) * symbolCount>;
  // Per position, the pairs' costs, and the cost of a newline there with the scene after it.
  void positionCosts(const Profile& profile, std::vector<PairCosts>& pairCost, std::vector<float>& tailCost) const;
  // The best text's fit (Read's fitCost, contrastShare, worstCharacter, worstCost, lineEnd): `symbols` are
  // its characters, the newline last.
  void measureFit(const Profile& profile, const std::vector<int>& symbols, Read& result) const;

  ChannelModel model_;
  std::vector<Position> positions;
};

}  // namespace reader
