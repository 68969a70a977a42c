// What every frame result of the receiver must satisfy, whatever the pixels: a marker or a detection
// carries a line that parses back to its fields, and no line is longer than the reader reads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/decode/cells.h"

inline void checkFrameResult(const reader::FrameResult& result, const char* target) {
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s (line \"%s\", detail \"%s\")\n", target, what, result.line.c_str(),
                 result.detail.c_str());
    std::abort();
  };
  if (result.line.size() > static_cast<size_t>(reader::maximumLineLength)) fail("a line longer than the reader reads");
  const bool signal = result.status == reader::Status::Marker || result.status == reader::Status::Detection;
  if (signal != (result.reason == reader::Reason::None)) fail("a status and a reason that disagree");
  if (!signal) return;
  const auto fields = reader::parseDetectionLine(result.line);
  if (!fields || !(*fields == result.fields)) fail("fields that are not those of the line");
  if ((result.status == reader::Status::Marker) != result.fields.isMarker()) fail("a marker that is not all zero");
}
