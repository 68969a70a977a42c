// The records as text: JSON Lines (absent fields left out) or CSV (a header with every field, empty cells
// for absent ones), per frame or per census. The field names and their order are the record schema.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/sequence.h"

namespace reader {

enum class OutputFormat { Jsonl, Csv };

// Receives the fields of a record in schema order, absent fields left out. The JSON writer and the Python
// binding both build their records from frameRecordFields and censusFields, so the two cannot differ.
class FieldSink {
 public:
  virtual ~FieldSink() = default;
  virtual void text(const char* name, const std::string& value) = 0;  // any bytes: see validUtf8
  virtual void number(const char* name, int64_t value) = 0;
  virtual void real(const char* name, double value) = 0;
  virtual void boolean(const char* name, bool value) = 0;
  virtual void decimal(const char* name, double value) = 0;  // a model read's margin
  // A list of objects: beginList, then beginObject, fields, endObject for each, then endList.
  virtual void beginList(const char* name) = 0;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void endList() = 0;
};

void frameRecordFields(const Record& record, FieldSink& sink);
void censusFields(const Census& census, FieldSink& sink);

// The text as records carry it: bytes that are not valid UTF-8 (a file name may hold any bytes) become
// U+FFFD, one per byte.
std::string validUtf8(const std::string& text);
// A real number as records write it: the shortest text that reads back as the same double.
std::string realText(double value);
// A decimal field as records write it: one decimal is all a margin needs.
std::string decimalText(double value);

std::string frameRecordJson(const Record& record);  // one line, newline included
std::string frameRecordCsv(const Record& record);
std::string frameCsvHeader();

// One CSV row, newline included: cells holding a comma, a quote or a line break are quoted.
std::string csvRow(const std::vector<std::string>& cells);

std::string censusJson(const Census& census);  // one line, newline included
// CSV has no nesting: one row per detection, the census's fields repeated; an empty census is one row
// with empty detection cells.
std::string censusCsv(const Census& census);
std::string censusCsvHeader();

}  // namespace reader
