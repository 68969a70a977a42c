// The detection line: the five fields of a Detection, zero-filled to minimum widths, joined by commas
// and ended by a newline. The console listing and the screen cells carry these same bytes.
#include "module/report/format.h"

#include <string>

#include "module/report/wire.h"

std::string padNumber(int32_t value, int32_t width) {
  std::string text = std::to_string(value);
  // The fill goes in front of the sign too (-5 at width 3 is "0-5"); a longer number is never cut.
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    text.insert(text.begin(), static_cast<size_t>(width) - text.size(), '0');
  }
  return text;
}

std::string formatDetection(Detection detection) {
  const int32_t values[wire::fieldCount] = {detection.id, detection.distance, detection.angleToPlayer,
                                            detection.heading, detection.speed};
  std::string line;
  for (int32_t field = 0; field < wire::fieldCount; ++field) {
    if (field > 0) line += wire::fieldSeparator;
    line += padNumber(values[field], wire::fieldWidths[field]);
  }
  line += wire::lineEnd;
  return line;
}
