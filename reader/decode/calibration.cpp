// The calibration in three steps. The scale and offset come from the mean band of the frames: every byte
// opens with two dark cells, digits with 0011, and a line's commas and newline sit at fixed places, which
// the mean of a dozen lines shows whatever they say. The kernel family is the one whose model reads the
// frames at the least cost. Then the kernel, free between its knots, and the levels are fitted by least
// squares (Huber-weighted) to the texts read, and the frames read again, until the texts stop changing.
#include "reader/decode/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace reader {

namespace {

constexpr double minimumScale = 0.45;
constexpr double maximumScale = 2.6;
// A line as most are: a six-character id, then four fields of three and two, and the newline.
constexpr const char* usualLine = "dddddd,ddd,ddd,ddd,dd\n";
constexpr int usualLength = 22;
constexpr int fitRounds = 6;
// The weight that the fitted kernel's knots keep toward the family's, in squared luma: enough to hold the
// knots that no sample sees (at the game's size, every offset between whole cells).
constexpr double priorWeight = 1.0;
// The least residual scale, in luma. A clean capture's cells come out of the decoder exact, so the
// residuals' median is near nothing, but 8-bit luma through a YUV-to-RGB conversion and back is good to
// about two levels, and a scale under that made a few cells off by a sixth of the contrast count as
// damage: 1% of the frames of x264 at 20 and 50 Mbit/s, read from a pipe, were refused poor-fit.
constexpr double leastSigma = 2.0;
constexpr double largestSigma = 60.0;

double sinc(double x) {
  if (std::fabs(x) < 1e-9) return 1;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The filters in the scaler's own units: at a downscale they are stretched over 1/scale game columns.
double familyWeight(KernelFamily family, double t, double scale) {
  double stretch = std::min(1.0, scale);
  double x = std::fabs(t) * stretch;
  switch (family) {
    case KernelFamily::Unscaled: return std::fabs(t) < 1e-9 ? 1 : 0;
    case KernelFamily::Area: {
      // The share of game column t that a capture column's footprint covers, per unit of footprint.
      double half = 0.5 / scale;
      double overlap = std::min(std::fabs(t) + 0.5, half) - std::max(std::fabs(t) - 0.5, -half);
      return std::max(0.0, overlap) * scale;
    }
    case KernelFamily::Bilinear: return std::max(0.0, 1 - x) * stretch;
    case KernelFamily::Bicubic: {
      constexpr double a = -0.6;
      double value = x < 1   ? ((a + 2) * x - (a + 3)) * x * x + 1
                     : x < 2 ? ((a * x - 5 * a) * x + 8 * a) * x - 4 * a
                             : 0;
      return value * stretch;
    }
    case KernelFamily::Lanczos: return x < 3 ? sinc(x) * sinc(x / 3) * stretch : 0;
    case KernelFamily::FastBilinear: return std::max(0.0, 1 - std::fabs(t));
  }
  return 0;
}

// The mean of each cell of the usual line over many lines: the cells that every line shares exactly, the
// low bits of digits at about their mean.
std::vector<double> usualMeans() {
  const double digit[8] = {0, 0, 1, 1, 0.2, 0.4, 0.4, 0.5};
  std::vector<double> means;
  for (int character = 0; character < usualLength; ++character) {
    char kind = usualLine[character];
    for (int cell = 0; cell < 8; ++cell) {
      if (kind == 'd') means.push_back(digit[cell]);
      else means.push_back((static_cast<unsigned char>(kind) >> (7 - cell)) & 1);
    }
  }
  return means;
}

// How well a scale and offset put the usual line's mean cells onto the mean band: the correlation over the
// samples that lie within the line.
double correlation(const std::vector<double>& band, const std::vector<double>& means, double scale, double firstCell) {
  const int32_t cells = static_cast<int32_t>(means.size());
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int32_t first = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(firstCell + 1 * scale)));
  int32_t last = std::min<int32_t>(static_cast<int32_t>(band.size()) - 1,
                                   static_cast<int32_t>(std::floor(firstCell + (cells - 2) * scale)));
  double reach = 0.5 + 0.5 / std::min(1.0, scale);
  for (int32_t x = first; x <= last; ++x) {
    double position = (x - firstCell) / scale;
    double value = 0, weights = 0;
    for (int32_t cell = static_cast<int32_t>(std::ceil(position - reach)); cell <= position + reach; ++cell) {
      if (cell < 0 || cell >= cells) continue;
      double weight = familyWeight(KernelFamily::Area, cell - position, scale);
      value += weight * means[cell];
      weights += weight;
    }
    if (weights <= 0) continue;
    value /= weights;
    double y = band[x];
    n += 1, sx += value, sy += y, sxx += value * value, syy += y * y, sxy += value * y;
  }
  if (n < 16) return -1;
  double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
  return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : -1;
}

struct Geometry {
  double scale = 1;
  double firstCell = 0;
  double score = -1;
};

Geometry findGeometry(const std::vector<double>& band) {
  const std::vector<double> means = usualMeans();
  Geometry best;
  auto consider = [&](double scale, double firstCell) {
    double score = correlation(band, means, scale, firstCell);
    if (score > best.score) best = {scale, firstCell, score};
  };
  for (double scale = minimumScale; scale <= maximumScale; scale *= 1.001)
    for (double firstCell = -0.5; firstCell <= 1.5 * scale + 0.5; firstCell += 0.2) consider(scale, firstCell);
  Geometry coarse = best;
  for (int step = -15; step <= 15; ++step)
    for (int shift = -10; shift <= 10; ++shift)
      consider(coarse.scale * (1 + step * 1e-4), coarse.firstCell + shift * 0.03);
  return best;
}

// A small dense solve of the normal equations (symmetric positive definite with the prior's weight).
bool solve(std::vector<double>& matrix, std::vector<double>& vector, int size) {
  for (int column = 0; column < size; ++column) {
    int pivot = column;
    for (int row = column + 1; row < size; ++row)
      if (std::fabs(matrix[row * size + column]) > std::fabs(matrix[pivot * size + column])) pivot = row;
    if (std::fabs(matrix[pivot * size + column]) < 1e-12) return false;
    if (pivot != column) {
      for (int k = 0; k < size; ++k) std::swap(matrix[column * size + k], matrix[pivot * size + k]);
      std::swap(vector[column], vector[pivot]);
    }
    for (int row = column + 1; row < size; ++row) {
      double factor = matrix[row * size + column] / matrix[column * size + column];
      if (factor == 0) continue;
      for (int k = column; k < size; ++k) matrix[row * size + k] -= factor * matrix[column * size + k];
      vector[row] -= factor * vector[column];
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    double sum = vector[row];
    for (int k = row + 1; k < size; ++k) sum -= matrix[row * size + k] * vector[k];
    vector[row] = sum / matrix[row * size + row];
  }
  return true;
}

int cellBit(const std::string& text, int32_t cell) {
  return (static_cast<unsigned char>(text[cell / 8]) >> (7 - cell % 8)) & 1;
}

// A sample of a frame whose text is taken as known, as a linear function of the kernel's knots: the
// knots' weights in it (each set cell's offset split between the two knots around it), and its luma.
struct DesignRow {
  std::array<double, kernelKnots> design{};
  double y = 0;
};

// The samples of the frames that a linear fit can follow: within the line, the scene out of the kernel's
// reach, not clipped.
std::vector<DesignRow> designRows(const ChannelModel& model, const std::vector<const Profile*>& profiles,
                                  const std::vector<const std::string*>& texts) {
  std::vector<DesignRow> rows;
  const auto [clipLow, clipHigh] = clipBounds(model);
  for (size_t frame = 0; frame < profiles.size(); ++frame) {
    const Profile& profile = *profiles[frame];
    const std::string& text = *texts[frame];
    const int32_t cells = static_cast<int32_t>(text.size()) * 8;
    for (int32_t x = 0; x < model.width && x < static_cast<int32_t>(profile.size()); ++x) {
      double position = (x - model.firstCell) / model.scale;
      int32_t low = static_cast<int32_t>(std::ceil(position - kernelReach));
      int32_t high = static_cast<int32_t>(std::floor(position + kernelReach));
      if (high < 0 || low >= cells) continue;
      bool outside = false;
      double weighted = 0;
      for (int32_t cell = low; cell <= high; ++cell) {
        double weight = kernelAt(model.kernel, cell - position);
        if (cell < 0 || cell >= cells) {
          outside = outside || std::fabs(weight) > 0.01;
          continue;
        }
        weighted += weight * cellBit(text, cell);
      }
      // Samples that the scene reaches, and those the model clips, which a linear fit cannot follow.
      if (outside || weighted < clipLow - 0.02 || weighted > clipHigh + 0.02) continue;
      DesignRow row;
      row.y = profile[x];
      for (int32_t cell = std::max(low, 0); cell <= std::min(high, cells - 1); ++cell) {
        if (!cellBit(text, cell)) continue;
        double knot = (cell - position + kernelReach) * kernelSteps;
        int index = static_cast<int>(std::floor(knot));
        double fraction = knot - index;
        if (index >= 0 && index < kernelKnots) row.design[index] += 1 - fraction;
        if (index + 1 >= 0 && index + 1 < kernelKnots) row.design[index + 1] += fraction;
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// Refits the levels and the kernel's knots to frames whose texts are taken as known, starting from `model`
// and holding the knots toward `prior` (a kernel normalised to 1).
ChannelModel fitToTexts(const ChannelModel& model, const std::array<double, kernelKnots>& prior,
                        const std::vector<const Profile*>& profiles, const std::vector<const std::string*>& texts) {
  constexpr int unknowns = kernelKnots + 1;  // the dark level, then the knots times the contrast
  const std::vector<DesignRow> rows = designRows(model, profiles, texts);
  ChannelModel fitted = model;
  if (rows.size() < 2 * unknowns) return fitted;

  std::vector<double> theta(unknowns);
  theta[0] = model.dark;
  for (int k = 0; k < kernelKnots; ++k) theta[k + 1] = model.kernel[k] * model.contrast;
  double sigma = model.sigma;
  std::vector<double> residuals(rows.size());
  for (int round = 0; round < 4; ++round) {
    std::vector<double> matrix(unknowns * unknowns, 0), vector(unknowns, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const DesignRow& row = rows[i];
      double predicted = theta[0];
      for (int k = 0; k < kernelKnots; ++k) predicted += row.design[k] * theta[k + 1];
      double residual = row.y - predicted;
      double weight = std::fabs(residual) <= 1.5 * sigma ? 1 : 1.5 * sigma / std::fabs(residual);
      std::array<double, unknowns> a{};
      a[0] = 1;
      for (int k = 0; k < kernelKnots; ++k) a[k + 1] = row.design[k];
      for (int r = 0; r < unknowns; ++r) {
        if (a[r] == 0) continue;
        vector[r] += weight * a[r] * row.y;
        for (int c = 0; c < unknowns; ++c) matrix[r * unknowns + c] += weight * a[r] * a[c];
      }
    }
    double contrast = fitted.contrast;
    for (int k = 0; k < kernelKnots; ++k) {
      matrix[(k + 1) * unknowns + k + 1] += priorWeight;
      vector[k + 1] += priorWeight * prior[k] * contrast;
    }
    if (!solve(matrix, vector, unknowns)) return fitted;
    theta = vector;
    for (size_t i = 0; i < rows.size(); ++i) {
      double predicted = theta[0];
      for (int k = 0; k < kernelKnots; ++k) predicted += rows[i].design[k] * theta[k + 1];
      residuals[i] = std::fabs(rows[i].y - predicted);
    }
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    sigma = std::clamp(1.4826 * sorted[sorted.size() / 2], leastSigma, largestSigma);
  }
  std::array<double, kernelKnots> scaled{};
  for (int k = 0; k < kernelKnots; ++k) scaled[k] = theta[k + 1];
  // The contrast is the response to all cells set, averaged over where the samples fall between cells.
  double response = 0;
  const int32_t samples = std::min<int32_t>(model.width, 256);
  for (int32_t x = 0; x < samples; ++x) {
    double position = (x - model.firstCell) / model.scale;
    for (int32_t cell = static_cast<int32_t>(std::ceil(position - kernelReach)); cell <= position + kernelReach; ++cell)
      response += kernelAt(scaled, cell - position);
  }
  response /= samples;
  if (response < 1) return fitted;
  fitted.dark = theta[0];
  fitted.contrast = response;
  for (int k = 0; k < kernelKnots; ++k) fitted.kernel[k] = scaled[k] / response;
  fitted.sigma = sigma;
  return fitted;
}

struct Reading {
  std::vector<ModelReader::Read> reads;
  double cost = 0;
  int32_t clear = 0;
};

Reading readAll(const ChannelModel& model, const std::vector<Profile>& profiles, double minimumMargin) {
  ModelReader reader(model);
  Reading reading;
  for (const Profile& profile : profiles) {
    reading.reads.push_back(reader.read(profile));
    const ModelReader::Read& read = reading.reads.back();
    reading.cost += read.found ? read.cost : 1e9;
    reading.clear += read.found && read.margin >= minimumMargin;
  }
  return reading;
}

// The model a fit starts from: the geometry found, the levels from the band's darkest and lightest
// samples within the line.
ChannelModel startingModel(const std::vector<Profile>& profiles, const Geometry& geometry) {
  const int32_t width = static_cast<int32_t>(profiles.front().size());
  std::vector<float> values;
  for (const Profile& profile : profiles)
    for (int32_t x = std::max(0, static_cast<int32_t>(geometry.firstCell));
         x < std::min(width, static_cast<int32_t>(geometry.firstCell + 8 * usualLength * geometry.scale)); ++x)
      values.push_back(profile[x]);
  std::sort(values.begin(), values.end());
  const double dark = values[values.size() / 20], light = values[values.size() * 19 / 20];
  ChannelModel start;
  start.scale = geometry.scale;
  start.firstCell = geometry.firstCell;
  start.dark = dark;
  start.contrast = std::max(1.0, light - dark);
  start.sigma = std::max(2.0, 0.05 * start.contrast);
  start.width = width;
  return start;
}

// Fits the kernel and the levels to the texts `reading` holds, reading the frames again with each fit
// until the texts stop changing; `reading` ends as the last model read them.
ChannelModel refine(ChannelModel model, const std::array<double, kernelKnots>& prior,
                    const std::vector<Profile>& profiles, double minimumMargin, Reading& reading) {
  for (int round = 0; round < fitRounds; ++round) {
    std::vector<const Profile*> fitProfiles;
    std::vector<const std::string*> fitTexts;
    // Fit to the clear reads once there are a few; before that, to every text found.
    int32_t clear = 0;
    for (const ModelReader::Read& read : reading.reads) clear += read.found && read.margin >= minimumMargin / 2;
    for (size_t i = 0; i < profiles.size(); ++i) {
      const ModelReader::Read& read = reading.reads[i];
      if (!read.found || (clear >= 3 && read.margin < minimumMargin / 2)) continue;
      fitProfiles.push_back(&profiles[i]);
      fitTexts.push_back(&read.text);
    }
    model = fitToTexts(model, prior, fitProfiles, fitTexts);
    Reading next = readAll(model, profiles, minimumMargin);
    bool same = true;
    for (size_t i = 0; i < profiles.size(); ++i) same = same && next.reads[i].text == reading.reads[i].text;
    reading = std::move(next);
    if (same && round > 0) break;
  }
  return model;
}

// The kernel the starting model reads best with: the identity at the game's size, else the family of
// scalers whose kernel at `scale` leaves the least cost. `start` takes it, `family` says which; returns
// the frames read with it.
Reading chooseKernel(ChannelModel& start, KernelFamily& family, bool unscaled, double scale,
                     const std::vector<Profile>& profiles, double minimumMargin) {
  if (unscaled) {
    family = KernelFamily::Unscaled;
    start.kernel = identityKernel();
    return readAll(start, profiles, minimumMargin);
  }
  const KernelFamily families[] = {KernelFamily::Area, KernelFamily::Bilinear, KernelFamily::Bicubic,
                                   KernelFamily::Lanczos, KernelFamily::FastBilinear};
  Reading reading;
  double bestCost = 0;
  for (KernelFamily candidateFamily : families) {
    ChannelModel candidate = start;
    candidate.kernel = familyKernel(candidateFamily, scale);
    Reading tried = readAll(candidate, profiles, minimumMargin);
    if (candidateFamily == families[0] || tried.cost < bestCost) {
      bestCost = tried.cost;
      family = candidateFamily;
      reading = std::move(tried);
      start = candidate;
    }
  }
  return reading;
}

}  // namespace

const char* familyName(KernelFamily family) {
  switch (family) {
    case KernelFamily::Unscaled: return "unscaled";
    case KernelFamily::Area: return "area";
    case KernelFamily::Bilinear: return "bilinear";
    case KernelFamily::Bicubic: return "bicubic";
    case KernelFamily::Lanczos: return "lanczos";
    case KernelFamily::FastBilinear: return "fast bilinear";
  }
  return "unscaled";
}

std::array<double, kernelKnots> familyKernel(KernelFamily family, double scale) {
  std::array<double, kernelKnots> kernel{};
  for (int k = 0; k < kernelKnots; ++k)
    kernel[k] = familyWeight(family, static_cast<double>(k) / kernelSteps - kernelReach, scale);
  return kernel;
}

std::string Calibration::description() const {
  char text[160];
  const double dark = limitedRange ? 16 + model.dark * 219 / 255 : model.dark;
  const double light = dark + (limitedRange ? model.contrast * 219 / 255 : model.contrast);
  std::string levels;
  if (std::fabs(dark - 16) < 10 && std::fabs(light - 235) < 14) levels = "limited range";
  else if (dark < 8 && light > 245) levels = "full range";
  else
    levels = "levels " + std::to_string(static_cast<int>(std::lround(dark))) + " to " +
             std::to_string(static_cast<int>(std::lround(light)));
  if (family == KernelFamily::Unscaled) {
    std::snprintf(text, sizeof text, "at the game's size, %s", levels.c_str());
  } else {
    // The scale is known to a few parts in 1e4: a game width within that of a multiple of 8 is that one.
    double gameWidth = captureWidth / model.scale;
    double even = 8 * std::round(gameWidth / 8);
    long width = std::lround(std::fabs(gameWidth - even) < 2e-3 * gameWidth ? even : gameWidth);
    std::snprintf(text, sizeof text, "scaled %.3f from %ld wide, %s, %s", model.scale, width, familyName(family),
                  levels.c_str());
  }
  return text;
}

CalibrationAttempt calibrate(const std::vector<Profile>& profiles, int32_t captureWidth, double minimumMargin,
                             bool limitedRange) {
  CalibrationAttempt attempt;
  if (profiles.empty()) {
    attempt.problem = "no frames to calibrate on";
    return attempt;
  }
  const int32_t width = static_cast<int32_t>(profiles.front().size());
  std::vector<double> band(width, 0);
  for (const Profile& profile : profiles) {
    if (static_cast<int32_t>(profile.size()) != width) {
      attempt.problem = "the frames are not all as wide";
      return attempt;
    }
    for (int32_t x = 0; x < width; ++x) band[x] += profile[x] / static_cast<double>(profiles.size());
  }
  Geometry geometry = findGeometry(band);
  if (geometry.score < 0.5) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "no scale from %.2f to %.2f puts the line's fixed cells onto the band (best correlation %.2f): "
                  "the capture looks scaled beyond that or too lossy",
                  minimumScale, maximumScale, geometry.score);
    attempt.problem = text;
    return attempt;
  }
  // At the game's size the cells are whole columns; a scale this close to 1 is the game's size.
  const bool unscaled = std::fabs(geometry.scale - 1) < 0.003;
  if (unscaled) {
    geometry.scale = 1;
    geometry.firstCell = std::round(geometry.firstCell);
  }

  ChannelModel start = startingModel(profiles, geometry);

  Calibration calibration;
  calibration.captureWidth = captureWidth;
  calibration.limitedRange = limitedRange;
  calibration.frames = static_cast<int32_t>(profiles.size());
  Reading reading = chooseKernel(start, calibration.family, unscaled, geometry.scale, profiles, minimumMargin);
  const std::array<double, kernelKnots> prior = start.kernel;

  ChannelModel model = refine(start, prior, profiles, minimumMargin, reading);
  // The capture's range by fit, as the kernel: where nothing clipped it at the cells' levels, a scaler's
  // overshoot lies beyond them (a limited-range video read as full range).
  if (!unscaled) {
    ChannelModel unclipped = model;
    unclipped.clippedAtLevels = false;
    Reading tried = readAll(unclipped, profiles, minimumMargin);
    if (tried.cost < reading.cost) {
      reading = std::move(tried);
      model = refine(unclipped, prior, profiles, minimumMargin, reading);
    }
  }
  calibration.model = model;
  calibration.framesRead = reading.clear;
  // Reads stay margin-gated whatever the calibration: two clear frames show that the model fits (a 1/2
  // downscale reads its markers clearly and little else), or the one frame there is.
  if (reading.clear < std::min(2, calibration.frames)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the best model (%s) reads %d of %d frames with a clear margin: the capture looks scaled or too "
                  "lossy",
                  calibration.description().c_str(), reading.clear, calibration.frames);
    attempt.problem = text;
    return attempt;
  }
  attempt.calibration = calibration;
  return attempt;
}

}  // namespace reader
