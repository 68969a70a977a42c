// Calibration of the model read for one recording: from a dozen frames whose cells the exact read refused,
// the horizontal scale and offset of the cells, the resampling kernel, the levels and the residuals' scale.
// Deterministic: the same frames in the same order give the same model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/decode/model_read.h"

namespace reader {

// The resampling filters that a recorder's scaler offers; the fitted kernel starts from the nearest one.
// FastBilinear interpolates between the two nearest game columns whatever the scale, as a scaler's fast
// mode does, without the widening that keeps a downscale from aliasing.
enum class KernelFamily { Unscaled, Area, Bilinear, Bicubic, Lanczos, FastBilinear };
const char* familyName(KernelFamily family);  // "unscaled", "area", ..., "fast bilinear"

// The kernel of `family` at `scale` capture columns per game column, as the model's knots.
std::array<double, kernelKnots> familyKernel(KernelFamily family, double scale);

struct Calibration {
  ChannelModel model;
  KernelFamily family = KernelFamily::Unscaled;
  int32_t captureWidth = 0;  // of the frames it was made from
  int32_t frames = 0;        // frames it was fitted on
  int32_t framesRead = 0;    // of those, frames the fitted model reads with a clear margin
  // The frames were a limited-range video's, stretched to full range as they were read: the model's
  // levels are full-range ones, the file's are 16 to 235.
  bool limitedRange = false;
  // What was found, in words, the levels as the recording holds them: "scaled 0.667 from 1920 wide,
  // bicubic, limited range".
  std::string description() const;
};

struct CalibrationAttempt {
  std::optional<Calibration> calibration;
  std::string problem;  // why there is none: what the frames look like
};

// Fits a model to the band profiles of frames of one recording (at least three), all `captureWidth` wide.
// The texts of the frames are unknown: they are read with the model as it improves, until they stop
// changing. `minimumMargin` is what a read needs to count as clear; `limitedRange`: see Calibration.
CalibrationAttempt calibrate(const std::vector<Profile>& profiles, int32_t captureWidth, double minimumMargin,
                             bool limitedRange);

}  // namespace reader
