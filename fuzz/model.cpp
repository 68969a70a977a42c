// The model read on any band and any model: the first bytes make the model (scale, offset, kernel knots,
// levels), the rest is the band's luma. Whatever they are, a text found is one line of the grammar, at
// most as long as the model reads, and its margin is not negative.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/decode/line.h"
#include "reader/decode/model_read.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "model: %s: \"%s\"\n", what, text.c_str());
  std::abort();
}

constexpr size_t header = 6 + reader::kernelKnots;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header + 8) return 0;
  reader::ChannelModel model;
  model.scale = 0.45 + 2.15 * data[0] / 255.0;
  model.firstCell = -0.5 + (1.5 * model.scale + 1) * data[1] / 255.0;
  model.dark = data[2];
  model.contrast = 1 + data[3];
  model.sigma = 1 + data[4] / 4.0;
  for (int knot = 0; knot < reader::kernelKnots; ++knot) model.kernel[knot] = (data[6 + knot] - 64) / 128.0;
  reader::Profile profile(data + header, data + size);
  // The model's width: the band's, or (odd byte 5) wider than the band, which the read must refuse.
  model.width = static_cast<int32_t>(profile.size()) + (data[5] & 1);
  const reader::ModelReader reader(model);
  const reader::ModelReader::Read read = reader.read(profile);
  if (!read.found) return 0;
  if (model.width > static_cast<int32_t>(profile.size()))
    fail("a text read from a band narrower than the model", read.text);
  if (read.text.empty() || read.text.back() != '\n' || read.text.size() > reader::modelLineLength)
    fail("a text that is no line", read.text);
  if (!(read.margin >= 0) || !std::isfinite(read.cost))
    fail("a negative margin or a cost that is not finite", read.text);
  std::string problem;
  if (!reader::parseDetectionLine(read.text.substr(0, read.text.size() - 1), &problem) &&
      problem.find("32-bit") == std::string::npos)
    fail("a text outside the grammar", read.text);
  return 0;
}
