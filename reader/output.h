// The record schema and its writers: frame records, census records and the dataset's labels, each one walk
// of its fields (frameRecordFields, censusFields, labelFields) that JSON Lines, CSV with its header and
// Python's dicts all take, so that adding a field is one line of a walk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/decode/sequence.h"

namespace reader {

enum class OutputFormat { Jsonl, Csv };

// Whether a field is there in a given record.
enum class Presence {
  Present,  // a value in every format
  Absent,   // JSON and dicts leave it out, CSV leaves its cell empty
  Implied,  // JSON and dicts leave it out, as readers take its absence for this value (false, 0); CSV writes it
};
inline Presence presentIf(bool condition) { return condition ? Presence::Present : Presence::Absent; }
inline Presence shownIf(bool condition) { return condition ? Presence::Present : Presence::Implied; }

// How CSV, which cannot nest, lays out a list of objects.
struct ListShape {
  enum Layout {
    Rows,   // a row per object, the record's other cells repeated on each; no object: a row of empty cells
    Words,  // one cell: each object's one field, separated by spaces
  } layout = Rows;
  // The objects' cells come after this field's rather than at the list's place (census records, whose
  // flags came before the detections' cells in CSV and after them in JSON).
  const char* csvAfter = nullptr;
};

// One field's value as a walk hands it over.
struct FieldValue {
  enum Type { Text, Integer, Real, Boolean, Decimal } type = Text;
  Presence presence = Presence::Present;
  std::string_view text;  // Text: any bytes (see validUtf8)
  int64_t integer = 0;    // Integer; Boolean as 0 or 1
  double real = 0;        // Real; Decimal, which every output rounds to one decimal (decimalText)
};

// Receives the fields of a record in schema order. A walk calls every field of its schema on every record,
// in the same order, absent or not: that is what gives CSV its columns and lets a dict find its keys by
// position.
class FieldSink {
 public:
  virtual ~FieldSink() = default;

  void text(const char* name, std::string_view value, Presence presence = Presence::Present) {
    put(name, {FieldValue::Text, presence, value});
  }
  void number(const char* name, int64_t value, Presence presence = Presence::Present) {
    put(name, {FieldValue::Integer, presence, {}, value});
  }
  void number(const char* name, const std::optional<int64_t>& value) {
    number(name, value.value_or(0), presentIf(value.has_value()));
  }
  void real(const char* name, const std::optional<double>& value) {
    put(name, {FieldValue::Real, presentIf(value.has_value()), {}, 0, value.value_or(0)});
  }
  void boolean(const char* name, bool value, Presence presence = Presence::Present) {
    put(name, {FieldValue::Boolean, presence, {}, value ? 1 : 0});
  }
  void decimal(const char* name, double value, Presence presence = Presence::Present) {
    put(name, {FieldValue::Decimal, presence, {}, 0, value});
  }
  // A list of objects, each walked by `walk(item)`; an absent list walks none. Then one blank object, a
  // default Item walked with every field absent, which JSON and dicts skip: CSV takes the columns of its
  // header and of an empty list's row from it.
  template <class Item, class Walk>
  void list(const char* name, const std::vector<Item>& items, Walk walk, Presence presence = Presence::Present,
            ListShape shape = {}) {
    beginList(name, presence, shape);
    if (presence == Presence::Present) {
      for (const Item& item : items) {
        beginObject(false);
        walk(item);
        endObject(false);
      }
    }
    inBlank = true;
    beginObject(true);
    walk(Item{});
    endObject(true);
    inBlank = false;
    endList();
  }

 protected:
  virtual void field(const char* name, const FieldValue& value) = 0;
  virtual void beginList(const char* name, Presence presence, const ListShape& shape) = 0;
  virtual void beginObject(bool blank) = 0;
  virtual void endObject(bool blank) = 0;
  virtual void endList() = 0;

 private:
  void put(const char* name, FieldValue value) {
    if (inBlank) value.presence = Presence::Absent;
    field(name, value);
  }
  bool inBlank = false;  // within the blank object of a list
};

using FieldWalk = std::function<void(FieldSink&)>;

void frameRecordFields(const Record& record, FieldSink& sink);
void censusFields(const Census& census, FieldSink& sink);

// A label of the dataset export: one exported census, its image and its trucks.
struct Label {
  std::string image;   // "images/0003-capture-00000145.png"
  std::string source;  // its marker's file, as valid UTF-8 (validUtf8) in JSON and CSV alike
  int64_t frame = 0;   // its marker's frame
  int64_t census = 0;
  std::optional<int64_t> pts;  // of a video frame
  std::optional<double> time;
  int32_t width = 0, height = 0;  // of the image as written
  const char* band = "";          // what became of the channel's rows: "fill", "crop", "keep"
  int32_t bandRows = 0;
  std::vector<CensusDetection> trucks;
  Suspicion suspicion = Suspicion::None;  // kept with --keep-suspect
};
void labelFields(const Label& label, FieldSink& sink);

// The text as records carry it: bytes that are not valid UTF-8 (a file name may hold any bytes) become
// U+FFFD, one per byte.
std::string validUtf8(const std::string& text);
// A real number as records write it: the shortest text that reads back as the same double.
std::string realText(double value);
// A decimal field (a model read's margin) as every output gives it, records, labels and Python's dicts:
// rounded to one decimal, which is all a margin needs, as printf's "%.1f" rounds; the value is that text
// read back.
std::string decimalText(double value);
double decimalValue(double value);

// A walk's record as one JSON line, newline included, absent fields left out.
std::string jsonLine(const FieldWalk& walk);
// A walk's record as CSV rows, newlines included: one row, or one per object of its list of rows.
std::string csvRows(const FieldWalk& walk);
// The CSV header of a schema, from a walk of any of its records.
std::string csvHeader(const FieldWalk& walk);

std::string frameRecordJson(const Record& record);  // one line, newline included
std::string frameRecordCsv(const Record& record);
std::string frameCsvHeader();

// One CSV row, newline included: cells holding a comma, a quote or a line break are quoted.
std::string csvRow(const std::vector<std::string>& cells);

std::string censusJson(const Census& census);  // one line, newline included
// CSV has no nesting: one row per detection, the census's fields repeated; an empty census is one row
// with empty detection cells. A detection that the model read carries its method and margin.
std::string censusCsv(const Census& census);
std::string censusCsvHeader();

// A label as labels.jsonl or labels.csv holds it, newline included. The JSON is the JSON library's, as
// labels have always been written (a time of 2 s is 2.0, a backspace \b), and as a fleet's index rewrites
// them; the CSV is that of the records.
std::string labelText(const Label& label, OutputFormat format);
std::string labelCsvHeader();

}  // namespace reader
