// The records as text: JSON Lines (absent fields left out) or CSV (a header with every field, empty cells
// for absent ones), per frame or per census. The field names and their order are the record schema.
#pragma once

#include <string>

#include "reader/sequence.h"

namespace reader {

enum class OutputFormat { Jsonl, Csv };

std::string frameRecordJson(const Record& record);  // one line, newline included
std::string frameRecordCsv(const Record& record);
std::string frameCsvHeader();

std::string censusJson(const Census& census);  // one line, newline included
// CSV has no nesting: one row per detection, the census's fields repeated; an empty census is one row
// with empty detection cells.
std::string censusCsv(const Census& census);
std::string censusCsvHeader();

}  // namespace reader
