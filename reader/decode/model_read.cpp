// The model read: a dynamic programme over the characters of a line, the grammar's state in its state, that
// keeps the two best texts. A sample centred within four cells of a character boundary depends only on the
// two characters around it (the kernel reaches four cells), so the cost of a text is a sum over adjacent
// pairs; samples right of the newline show the scene and cost a constant each.
#include "reader/decode/model_read.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "reader/decode/line.h"

namespace reader {

namespace {

constexpr const auto& alphabet = wire::alphabet;
constexpr int minus = 10, comma = 11, newline = 12, none = symbolCount;
static_assert(alphabet[minus] == '-' && alphabet[comma] == wire::fieldSeparator && alphabet[newline] == wire::lineEnd &&
              newline == symbolCount - 1);
constexpr const auto& fieldWidths = wire::fieldWidths;
constexpr int fieldCount = wire::fieldCount;
// Past this many median-sampled columns nothing can be part of a line (wire::longestLine characters at a
// scale of 2.6).
constexpr int32_t profileColumns = 1300;
// Residuals beyond this many sigmas cost linearly: the codecs' errors have heavy tails.
constexpr double huberKnee = 1.5;
// A sample of the scene right of the line: about what a sample 2.75 sigmas off costs as a cell.
constexpr double sceneCost = 3.0;
// A weight below this is taken as none when deciding which characters a sample depends on.
constexpr double negligibleWeight = 0.01;

inline float huber(float z) {
  float a = std::fabs(z);
  constexpr float knee = static_cast<float>(huberKnee);
  return a <= knee ? 0.5f * z * z : knee * a - 0.5f * knee * knee;
}

int bit(int symbol, int cell) { return (static_cast<unsigned char>(alphabet[symbol]) >> (7 - cell)) & 1; }

// The line grammar as a deterministic automaton, one field after the other: zero fill, an optional sign,
// then digits, each field at least as wide as the module writes it.
class Grammar {
 public:
  // Characters so far, capped at the field's width.
  static constexpr int countsPerField = *std::max_element(fieldWidths.begin(), fieldWidths.end()) + 1;
  static constexpr int states = fieldCount * countsPerField * 3;
  static constexpr int end = states;
  static constexpr int invalid = -1;
  static constexpr int start = 0;

  Grammar() {
    for (int field = 0; field < fieldCount; ++field)
      for (int count = 0; count < countsPerField; ++count)
        for (int phase = 0; phase < 3; ++phase)
          for (int symbol = 0; symbol < symbolCount; ++symbol)
            table[index(field, count, phase)][symbol] = step(field, count, phase, symbol);
  }
  int next(int state, int symbol) const { return table[state][symbol]; }

 private:
  enum Phase { Zeros, Sign, Digits };
  static int index(int field, int count, int phase) { return (field * countsPerField + count) * 3 + phase; }

  static int step(int field, int count, int phase, int symbol) {
    int width = fieldWidths[field];
    int longer = std::min(count + 1, width);
    if (symbol <= 9) {
      if (phase == Zeros && symbol == 0) return index(field, longer, Zeros);
      return index(field, longer, Digits);
    }
    if (symbol == minus) return phase == Zeros ? index(field, longer, Sign) : invalid;
    bool complete = phase != Sign && count >= width && count >= 1;
    if (!complete) return invalid;
    if (symbol == comma) return field < fieldCount - 1 ? index(field + 1, 0, Zeros) : invalid;
    return field == fieldCount - 1 ? end : invalid;
  }

  int table[states][symbolCount]{};
};

const Grammar grammar;

// The two best paths into each node of one layer: a node is a grammar state and the last character.
struct Layer {
  static constexpr int nodes = Grammar::states * symbolCount;
  std::array<float, nodes * 2> cost;
  std::array<int32_t, nodes * 2> back;  // node * 2 + rank in the layer before, -1 from the start
  void clear() { cost.fill(std::numeric_limits<float>::infinity()); }
};

struct Candidate {
  float cost = std::numeric_limits<float>::infinity();
  int32_t layer = -1;
  int32_t back = -1;
};

// Keeps the two lowest costs among those offered, with where they came from.
template <typename Store>
void offer(float cost, int32_t back, Store&& costAt, int32_t* backAt) {
  float& first = costAt(0);
  float& second = costAt(1);
  if (cost < first) {
    second = first, backAt[1] = backAt[0];
    first = cost, backAt[0] = back;
  } else if (cost < second) {
    second = cost, backAt[1] = back;
  }
}

}  // namespace

Profile bandProfile(const FrameRows& frame, Origin origin) {
  Profile profile;
  RowRange rows = rowsSampled(frame.height, origin);
  if (rows.count == 0 || origin.x < 0 || origin.x >= frame.width || rows.first < frame.firstRow ||
      rows.end() > frame.firstRow + static_cast<int32_t>(frame.rows.size()))
    return profile;
  int32_t columns = std::min(frame.width - origin.x, profileColumns);
  int bytes = bytesPerPixel(frame.format);
  profile.resize(columns);
  std::array<int, 8> values{};
  for (int32_t column = 0; column < columns; ++column) {
    size_t offset = static_cast<size_t>(origin.x + column) * bytes;
    for (int sample = 0; sample < rows.count; ++sample)
      values[sample] = pixelLuma(frame.rows[rows.first - frame.firstRow + sample] + offset, frame.format);
    // Insertion sort: a handful of values, and std::sort trips g++ 12's bounds warning at -O3.
    for (int sorted = 1; sorted < rows.count; ++sorted)
      for (int at = sorted; at > 0 && values[at - 1] > values[at]; --at) std::swap(values[at - 1], values[at]);
    profile[column] = 0.5f * static_cast<float>(values[(rows.count - 1) / 2] + values[rows.count / 2]);
  }
  return profile;
}

std::vector<float> bandSpread(const FrameRows& frame, Origin origin, const Profile& profile) {
  std::vector<float> spread(profile.size(), 0);
  const RowRange sampled = rowsSampled(frame.height, origin);
  const RowRange band = rowsNeeded(frame.height, origin);
  const int32_t rows = std::max(sampled.count, band.count - 2);
  if (profile.empty() || band.first < frame.firstRow ||
      band.first + rows > frame.firstRow + static_cast<int32_t>(frame.rows.size()))
    return spread;
  const int bytes = bytesPerPixel(frame.format);
  for (int32_t row = band.first; row < band.first + rows; ++row) {
    const uint8_t* pixels = frame.rows[row - frame.firstRow] + static_cast<size_t>(origin.x) * bytes;
    for (size_t column = 0; column < profile.size(); ++column) {
      const float away =
          std::fabs(static_cast<float>(pixelLuma(pixels + column * bytes, frame.format)) - profile[column]);
      spread[column] = std::max(spread[column], away);
    }
  }
  return spread;
}

std::pair<double, double> clipBounds(const ChannelModel& model) {
  if (model.clippedAtLevels || model.contrast <= 0) return {0.0, 1.0};
  return {std::min(0.0, -model.dark / model.contrast), std::max(1.0, (255 - model.dark) / model.contrast)};
}

double kernelAt(const std::array<double, kernelKnots>& kernel, double t) {
  double position = (t + kernelReach) * kernelSteps;
  if (position < 0 || position > kernelKnots - 1) return 0;
  int knot = std::min(static_cast<int>(position), kernelKnots - 2);
  double fraction = position - knot;
  return kernel[knot] * (1 - fraction) + kernel[knot + 1] * fraction;
}

std::array<double, kernelKnots> identityKernel() {
  std::array<double, kernelKnots> kernel{};
  kernel[kernelReach * kernelSteps] = 1;
  return kernel;
}

ModelReader::ModelReader(const ChannelModel& model) : model_(model) {
  const int32_t width = model.width;
  auto cellAt = [&](int32_t x) { return (x - model.firstCell) / model.scale; };
  // Positions whose character and the kernel's reach beyond it lie within the profile.
  int32_t usable = 0;
  while (usable < modelLineLength && model.firstCell + (8.0 * (usable + 1) + kernelReach) * model.scale < width - 1)
    ++usable;
  positions.resize(usable);
  for (int32_t x = 0; x < width; ++x) {
    double position = cellAt(x);
    int32_t window = static_cast<int32_t>(std::floor((position + 4) / 8));
    if (window < 0 || window >= usable) continue;
    int32_t low = static_cast<int32_t>(std::ceil(position - kernelReach));
    int32_t high = static_cast<int32_t>(std::floor(position + kernelReach));
    double before = 0;
    std::array<double, 2 * kernelReach + 1> weights{};
    for (int32_t cell = low; cell <= high; ++cell) {
      double weight = kernelAt(model.kernel, cell - position);
      weights[cell - low] = weight;
      if (cell < 0) before += std::fabs(weight);
    }
    // The weight that each symbol's set cells get, for the character whose cells start at `first`.
    auto weighOnto = [&](int32_t first, std::array<float, symbolCount>& into) {
      for (int symbol = 0; symbol < symbolCount; ++symbol) {
        double sum = 0;
        for (int32_t cell = std::max(low, first); cell <= std::min(high, first + 7); ++cell)
          sum += weights[cell - low] * bit(symbol, cell - first);
        into[symbol] = static_cast<float>(sum);
      }
    };
    if (window > 0 || before <= negligibleWeight) {
      Sample sample;
      sample.x = x;
      std::array<float, symbolCount> previous{};
      if (window > 0) weighOnto(8 * window - 8, previous);
      std::copy(previous.begin(), previous.end(), sample.before.begin());
      sample.before[none] = 0;
      weighOnto(8 * window, sample.own);
      positions[window].pair.push_back(sample);
    }
    // As the sample after a newline: at the position before its window it may still lie within the line
    // (centred in the newline's right half); for every earlier one it shows the scene.
    for (int32_t last = 0; last < window; ++last) {
      bool withinLine = false;
      if (last == window - 1 && position < 8 * last + 8) {
        double outside = 0;
        for (int32_t cell = low; cell <= high; ++cell)
          if (cell >= 8 * last + 8) outside += std::fabs(weights[cell - low]);
        withinLine = outside <= negligibleWeight;
      }
      if (withinLine) {
        Sample sample;
        sample.x = x;
        weighOnto(8 * last, sample.own);
        positions[last].tail.push_back(sample);
      } else {
        ++positions[last].sceneSamples;
      }
    }
  }
}

namespace {

// A sample's cost under a model: its residual from the weighted cells, clipped as the model clips,
// Huber-weighted in units of sigma.
class SampleCost {
 public:
  explicit SampleCost(const ChannelModel& model)
      : dark(static_cast<float>(model.dark)),
        contrast(static_cast<float>(model.contrast)),
        inverse(static_cast<float>(1 / model.sigma)),
        low(static_cast<float>(clipBounds(model).first)),
        high(static_cast<float>(clipBounds(model).second)) {}
  float operator()(float y, float weighted) const { return huber((y - dark - contrast * clip(weighted)) * inverse); }
  float clip(float weighted) const { return std::clamp(weighted, low, high); }

 private:
  float dark, contrast, inverse, low, high;
};

}  // namespace

void ModelReader::positionCosts(const Profile& profile, std::vector<PairCosts>& pairCost,
                                std::vector<float>& tailCost) const {
  const SampleCost cost(model_);
  const int32_t count = static_cast<int32_t>(positions.size());
  pairCost.resize(count);
  tailCost.resize(count);
  for (int32_t i = 0; i < count; ++i) {
    const Position& position = positions[i];
    PairCosts& pairs = pairCost[i];
    pairs.fill(0);
    for (const Sample& sample : position.pair) {
      float y = profile[sample.x];
      if (i == 0) {
        for (int b = 0; b < symbolCount; ++b) pairs[none * symbolCount + b] += cost(y, sample.own[b]);
      } else {
        for (int a = 0; a < newline; ++a)  // no character follows the newline
          for (int b = 0; b < symbolCount; ++b) pairs[a * symbolCount + b] += cost(y, sample.before[a] + sample.own[b]);
      }
    }
    float tail = static_cast<float>(position.sceneSamples * sceneCost);
    for (const Sample& sample : position.tail) tail += cost(profile[sample.x], sample.own[newline]);
    tailCost[i] = tail;
  }
}

ModelReader::Read ModelReader::read(const Profile& profile) const {
  Read result;
  const int32_t count = static_cast<int32_t>(positions.size());
  if (static_cast<int32_t>(profile.size()) < model_.width || count == 0) return result;
  thread_local std::vector<PairCosts> pairCost;
  thread_local std::vector<float> tailCost;
  thread_local std::vector<Layer> layers;
  positionCosts(profile, pairCost, tailCost);
  layers.resize(count);

  Candidate best[2];
  auto finalOffer = [&](float total, int32_t layer, int32_t back) {
    if (total < best[0].cost) best[1] = best[0], best[0] = {total, layer, back};
    else if (total < best[1].cost) best[1] = {total, layer, back};
  };
  for (int32_t i = 0; i < count; ++i) {
    Layer& layer = layers[i];
    layer.clear();
    auto extend = [&](int state, int last, float sofar, int32_t back) {
      for (int symbol = 0; symbol < symbolCount; ++symbol) {
        int next = grammar.next(state, symbol);
        if (next == Grammar::invalid) continue;
        float total = sofar + pairCost[i][last * symbolCount + symbol];
        if (next == Grammar::end) {
          finalOffer(total + tailCost[i], i, back);
          continue;
        }
        int node = next * symbolCount + symbol;
        offer(
            total, back, [&](int rank) -> float& { return layer.cost[node * 2 + rank]; }, &layer.back[node * 2]);
      }
    };
    if (i == 0) {
      extend(Grammar::start, none, 0, -1);
      continue;
    }
    const Layer& previous = layers[i - 1];
    for (int node = 0; node < Layer::nodes; ++node)
      for (int rank = 0; rank < 2; ++rank) {
        float sofar = previous.cost[node * 2 + rank];
        if (!std::isfinite(sofar)) continue;
        extend(node / symbolCount, node % symbolCount, sofar, node * 2 + rank);
      }
  }
  if (!std::isfinite(best[0].cost)) return result;

  // The best text, back from its newline.
  std::string reversed = "\n";
  std::vector<int> symbols = {newline};
  for (int32_t layer = best[0].layer - 1, back = best[0].back; layer >= 0 && back >= 0; --layer) {
    int node = back / 2;
    symbols.push_back(node % symbolCount);
    reversed += alphabet[node % symbolCount];
    back = layers[layer].back[back];
  }
  result.found = true;
  result.text.assign(reversed.rbegin(), reversed.rend());
  std::reverse(symbols.begin(), symbols.end());
  result.cost = best[0].cost;
  result.margin = std::isfinite(best[1].cost) ? best[1].cost - best[0].cost : std::numeric_limits<double>::infinity();
  measureFit(profile, symbols, result);
  return result;
}

// How well the best text fits: its mean cost per sample modelled as cells, and the frame's own contrast
// along it (a least-squares slope of the samples on the text's weighted cells).
void ModelReader::measureFit(const Profile& profile, const std::vector<int>& symbols, Read& result) const {
  const SampleCost cost(model_);
  const int32_t last = static_cast<int32_t>(symbols.size()) - 1;
  double modelled = 0, samples = 0;
  double sumV = 0, sumY = 0, sumVV = 0, sumVY = 0;
  auto account = [&](const Sample& sample, float weighted) {
    float y = profile[sample.x];
    float v = cost.clip(weighted);
    modelled += cost(y, weighted);
    samples += 1;
    sumV += v, sumY += y, sumVV += v * v, sumVY += v * y;
  };
  auto local = [&](int32_t character, double spent, double taken) {
    if (taken > 0 && spent / taken > result.worstCost)
      result.worstCost = spent / taken, result.worstCharacter = character;
  };
  for (int32_t i = 0; i <= last; ++i) {
    int own = symbols[i];
    int before = i == 0 ? none : symbols[i - 1];
    const double costBefore = modelled, samplesBefore = samples;
    for (const Sample& sample : positions[i].pair) account(sample, sample.before[before] + sample.own[own]);
    if (i == last)
      for (const Sample& sample : positions[last].tail) account(sample, sample.own[newline]);
    local(i, modelled - costBefore, samples - samplesBefore);
  }
  result.lineEnd = model_.firstCell + (8.0 * (last + 1) - 0.5) * model_.scale;
  result.fitCost = samples > 0 ? modelled / samples : std::numeric_limits<double>::infinity();
  double variance = sumVV - sumV * sumV / std::max(samples, 1.0);
  result.contrastShare = variance > 0 ? (sumVY - sumV * sumY / samples) / variance / std::max(model_.contrast, 1.0) : 0;
}

}  // namespace reader
