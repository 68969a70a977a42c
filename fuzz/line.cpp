// The detection-line grammar on any text: a line that parses formats back to a line that parses to the
// same fields; and for any five values, the receiver's line is the module's own (report/format.h)
// without its newline, and parses back to them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reader/decode/line.h"
#include "module/report/format.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "line: %s: \"%.*s\"\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  if (const auto fields = reader::parseDetectionLine(text, &problem)) {
    if (!problem.empty()) fail("a parsed line with a problem", text);
    const std::string again = reader::formatDetectionLine(*fields);
    const auto reparsed = reader::parseDetectionLine(again);
    if (!reparsed || !(*reparsed == *fields)) fail("a line whose formatted fields do not parse back", again);
  } else if (problem.empty()) {
    fail("a refused line without a reason", text);
  }

  if (size >= 20) {
    int32_t values[5];
    std::memcpy(values, data, sizeof values);
    const Detection detection{values[0], values[1], values[2], values[3], values[4]};
    const reader::Fields fields{values[0], values[1], values[2], values[3], values[4]};
    const std::string modules = formatDetection(detection);
    const std::string receivers = reader::formatDetectionLine(fields);
    if (modules != receivers + "\n") fail("the module's line and the receiver's differ", modules);
    const auto parsed = reader::parseDetectionLine(receivers);
    if (!parsed || !(*parsed == fields)) fail("a formatted line that does not parse to its values", receivers);
  }
  return 0;
}
