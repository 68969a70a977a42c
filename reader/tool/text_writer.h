// The sink of truckcast-read: the records of a run as text (JSON Lines or CSV, per frame or per census)
// on an output stream, and the library's messages on standard error in the tool's name.
#pragma once

#include <cstdio>

#include "reader/reader.h"

namespace reader {

// "truckcast-read: MESSAGE" for a failure, "truckcast-read: warning: MESSAGE" for a warning.
class ConsoleMessages : public Messages {
 public:
  void failure(const std::string& message) override;
  void warning(const std::string& message) override;
};

class TextWriter : public RecordSink {
 public:
  // Writes the CSV header at once.
  TextWriter(std::FILE* out, OutputFormat format, bool censuses);
  void frame(const Record& record, const FrameImage& image) override;
  void census(const Census& census) override;
  void failure(const std::string& message) override { console.failure(message); }
  void warning(const std::string& message) override { console.warning(message); }

 private:
  void write(const std::string& text);

  ConsoleMessages console;
  std::FILE* out;
  OutputFormat format;
  bool censuses;
};

}  // namespace reader
