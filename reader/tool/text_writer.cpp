// Each record is written as it comes; the output stream's buffer decides when it reaches the file.
#include "reader/tool/text_writer.h"

namespace reader {

// Turns each record into text for one stream. The mode fixed here decides whether frame or census
// writes, and calls of the other kind are dropped. The CSV header goes out during construction, so
// it precedes every record.
TextWriter::TextWriter(std::FILE* output, OutputFormat outputFormat, bool perCensus)
    : out(output), format(outputFormat), censuses(perCensus) {
  if (format == OutputFormat::Csv) write(censuses ? censusCsvHeader() : frameCsvHeader());
}

void TextWriter::frame(const Record& record, const FrameImage&) {
  if (!censuses) write(format == OutputFormat::Jsonl ? frameRecordJson(record) : frameRecordCsv(record));
}

void TextWriter::census(const Census& census) {
  if (censuses) write(format == OutputFormat::Jsonl ? censusJson(census) : censusCsv(census));
}

void ConsoleMessages::failure(const std::string& message) {
  std::fprintf(stderr, "truckcast-read: %s\n", message.c_str());
  std::fflush(stderr);
}

void ConsoleMessages::warning(const std::string& message) {
  std::fprintf(stderr, "truckcast-read: warning: %s\n", message.c_str());
  std::fflush(stderr);
}

// Adds no line end, so each text has to bring its own. A failed write shows only in the stream's
// error flag.
void TextWriter::write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace reader
