// The sink of truckcast-read: the records of a run as text (JSON Lines or CSV, per frame or per census)
// on an output stream, and the failures on standard error.
#pragma once

#include <cstdio>

#include "reader/output.h"
#include "reader/pipeline.h"

namespace reader {

class TextWriter : public RecordSink {
 public:
  // Writes the CSV header at once.
  TextWriter(std::FILE* out, OutputFormat format, bool censuses);
  void frame(const Record& record, const FrameImage& image) override;
  void census(const Census& census) override;
  void failure(const std::string& message) override;

 private:
  void write(const std::string& text);

  std::FILE* out;
  OutputFormat format;
  bool censuses;
};

}  // namespace reader
