// The walks of the record schema and the sinks that write them: hand-written JSON and CSV for the records
// (the values are integers, a few fixed words and short texts, so escaping is all there is to get right),
// and the JSON library for the labels.
#include "reader/output.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace reader {

namespace {

// The length of the valid UTF-8 sequence that starts at `i`, 0 when the bytes there are not one.
size_t utf8Length(const unsigned char* bytes, size_t size, size_t i) {
  // The caller must pass i below size, because this byte is read before any check.
  unsigned char c = bytes[i];
  if (c < 0x80) return 1;
  // Continuation bytes (80 to BF) cannot start a sequence. C0 and C1 could only start overlong
  // forms, and F5 and up would pass U+10FFFF, so these all get length 0.
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // This must come before the loop: a sequence cut off by the end of the text is refused here, and
  // the loop and the second-byte tests can then index without leaving the buffer.
  if (length == 0 || i + length > size) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
  unsigned second = bytes[i + 1];
  // E0 with a second byte below A0 is an overlong form of a shorter sequence, and ED with A0 or
  // more encodes a surrogate (U+D800 to U+DFFF). Both have well-formed continuation bytes, so the
  // loop above lets them through.
  if (length == 3 && ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0))) return 0;
  // The same for four bytes: F0 below 90 is overlong, and F4 from 90 on lies beyond U+10FFFF.
  if (length == 4 && ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90))) return 0;
  return length;
}

// U+FFFD in UTF-8. It takes three bytes for one bad byte, so repaired text can be longer than its
// source.
const char* const replacementCharacter = "\xEF\xBF\xBD";

// Appends a JSON string of validUtf8(text).
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  for (size_t i = 0; i < size;) {
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      const char* hex = "0123456789abcdef";
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      ++i;
    } else if (size_t length = utf8Length(bytes, size, i)) {
      out.append(text, i, length);
      i += length;
    } else {
      // Advancing by one byte, not by the length that the lead byte promised, keeps good text
      // after a broken sequence: E2 82 41 becomes two replacement characters and then the letter
      // A.
      out += replacementCharacter;
      ++i;
    }
  }
  out += '"';
}

// Writes the fields as one JSON object; lists of objects nest.
class JsonSink : public FieldSink {
 public:
  // Adds the closing brace to a copy, so the sink's own text stays open.
  std::string line() { return out + "}\n"; }

 protected:
  void field(const char* name, const FieldValue& value) override {
    // JSON drops whatever is not Present, while CsvSink blanks only what is Absent. A presence
    // that is neither therefore has a value in CSV and no key here.
    if (value.presence != Presence::Present) return;
    key(name);
    switch (value.type) {
      case FieldValue::Text: appendJsonString(out, value.text); break;
      case FieldValue::Integer: out += std::to_string(value.integer); break;
      case FieldValue::Real: out += realText(value.real); break;
      case FieldValue::Boolean: out += value.integer ? "true" : "false"; break;
      case FieldValue::Decimal: out += decimalText(value.real); break;
    }
  }
  void beginList(const char* name, Presence presence, const ListShape&) override {
    // Kept for endList, which is not told the presence and must not close a bracket that was never
    // opened.
    shown = presence == Presence::Present;
    if (!shown) return;
    key(name);
    out += '[';
    first = true;
  }
  void beginObject(bool blank) override {
    // Only the braces are skipped here. field() looks at the presence alone, so a blank object's
    // fields must not arrive as Present, or they would be written into whatever encloses it.
    if (blank) return;
    if (!first) out += ',';
    out += '{';
    first = true;
  }
  void endObject(bool blank) override {
    if (blank) return;
    out += '}';
    // One flag serves every depth: a closed object or list is itself an element of what encloses
    // it, so the next thing there needs a comma.
    first = false;
  }
  void endList() override {
    if (!shown) return;
    out += ']';
    first = false;
  }

 private:
  // The name is written without escaping, so it must hold no quotes, backslashes or control
  // characters.
  void key(const char* name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  }
  std::string out = "{";
  bool first = true;  // nothing written yet in the innermost object or list
  bool shown = true;  // the list being walked is present
};

// Builds the record as the JSON library's value, which writes it.
class LibraryJsonSink : public FieldSink {
 public:
  nlohmann::ordered_json record = nlohmann::ordered_json::object();

 protected:
  void field(const char* name, const FieldValue& value) override {
    if (value.presence != Presence::Present) return;
    nlohmann::ordered_json& target = object ? *object : record;
    switch (value.type) {
      // the library replaces bytes that are not UTF-8 as it writes them, one U+FFFD per byte
      case FieldValue::Text: target[name] = validUtf8(std::string(value.text)); break;
      case FieldValue::Integer: target[name] = value.integer; break;
      case FieldValue::Real: target[name] = value.real; break;
      case FieldValue::Boolean: target[name] = value.integer != 0; break;
      // Rounded before it is stored, so that the library writes 12.3 for 12.34, as the other sinks
      // do through decimalText.
      case FieldValue::Decimal: target[name] = decimalValue(value.real); break;
    }
  }
  void beginList(const char* name, Presence presence, const ListShape&) override {
    // The pointer goes into the record's own storage, which may move when a key is added. Nothing
    // may be added to the record itself until endList.
    list = presence == Presence::Present ? &(record[name] = nlohmann::ordered_json::array()) : nullptr;
  }
  void beginObject(bool blank) override {
    // Growing the list may move its earlier objects, so this pointer holds only until endObject
    // clears it.
    if (!blank && list) object = &list->emplace_back(nlohmann::ordered_json::object());
  }
  void endObject(bool) override { object = nullptr; }
  void endList() override { list = nullptr; }

 private:
  nlohmann::ordered_json* list = nullptr;    // the list being walked, if present
  nlohmann::ordered_json* object = nullptr;  // its object being walked
};

// Gathers a record's CSV cells, or with `header` its column names, and lays out its list of rows.
class CsvSink : public FieldSink {
 public:
  explicit CsvSink(bool names = false) : header(names) {}

  std::string rows() const {
    if (!hasRows) return csvRow(cells);
    // If the field named by csvAfter never came, the objects' cells go at the end of the row.
    const size_t at = rowsAt.value_or(cells.size());
    std::string text;
    // A header takes its names from the blank object. A record whose list is empty takes the blank
    // cells from it, and so still gives one row instead of vanishing from the CSV.
    const auto& each = objects.empty() || header ? std::vector<std::vector<std::string>>{blankObject} : objects;
    for (const std::vector<std::string>& objectCells : each) {
      // Each object gets a whole row, with the record's own cells repeated around it. For a census
      // the split is at 7: census to cutOff, then the truck's 8 cells from frame to margin, then
      // repeats, suspect and missing, 18 in all. Two trucks give two such rows.
      std::vector<std::string> row(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(at));
      row.insert(row.end(), objectCells.begin(), objectCells.end());
      row.insert(row.end(), cells.begin() + static_cast<ptrdiff_t>(at), cells.end());
      text += csvRow(row);
    }
    return text;
  }

 protected:
  void field(const char* name, const FieldValue& value) override {
    if (words) {
      // The entries of a word list share one cell: ids 4, 9 and 12 become "4 9 12".
      if (value.presence != Presence::Absent) *words += (words->empty() ? "" : " ") + cell(value);
      return;
    }
    (object ? *object : cells).push_back(header ? name : value.presence == Presence::Absent ? "" : cell(value));
    // Checked after the push, so the split falls behind the named field. Fields inside an object
    // are compared too, so the name must not also be one of theirs.
    if (csvAfter && std::string_view(csvAfter) == name) {
      rowsAt = cells.size();
      csvAfter = nullptr;
    }
  }
  void beginList(const char* name, Presence, const ListShape& shape) override {
    if (shape.layout == ListShape::Words) {
      // The cell is added whatever the list's presence, which keeps the later columns in place.
      cells.push_back(header ? name : "");
      // Valid only while no cell is added to the record. Until endList, field() appends to this
      // string and returns before its push.
      words = &cells.back();
      return;
    }
    // The layout has a single split point and a single set of objects, so a second list has
    // nowhere to go.
    if (hasRows) throw std::logic_error(std::string("CSV: a second list of rows, ") + name);
    hasRows = true;
    csvAfter = shape.csvAfter;
    if (!csvAfter) rowsAt = cells.size();
  }
  void beginObject(bool blank) override {
    if (words) return;
    if (blank) {
      // Kept apart from the real objects so that it adds no row when there are some.
      object = &blankObject;
    } else {
      objects.emplace_back();
      object = &objects.back();
    }
  }
  void endObject(bool) override { object = nullptr; }
  void endList() override { words = nullptr; }

 private:
  static std::string cell(const FieldValue& value) {
    switch (value.type) {
      case FieldValue::Text: return std::string(value.text);
      case FieldValue::Integer: return std::to_string(value.integer);
      case FieldValue::Real: return realText(value.real);
      case FieldValue::Boolean: return value.integer ? "true" : "false";
      case FieldValue::Decimal: return decimalText(value.real);
    }
    return "";
  }

  bool header;
  std::vector<std::string> cells;                 // the record's own, in order
  bool hasRows = false;                           // it has a list of rows
  std::optional<size_t> rowsAt;                   // where in `cells` the objects' cells go
  const char* csvAfter = nullptr;                 // the field that `rowsAt` follows, until it comes
  std::vector<std::vector<std::string>> objects;  // the cells of each object of that list
  std::vector<std::string> blankObject;           // the cells (or names) of its blank object
  std::vector<std::string>* object = nullptr;     // the object being walked
  std::string* words = nullptr;                   // the cell of a list of words being walked
};

bool hasLine(const Record& record) {
  const FrameResult& result = record.result;
  // A result refused for BadField keeps its line, so the record can show the text that was read
  // even where hasFields leaves out the values.
  return result.status == Status::Marker || result.status == Status::Detection || result.reason == Reason::BadField;
}

bool hasFields(const Record& record) {
  return record.result.status == Status::Detection || record.result.status == Status::Marker;
}

bool hasReason(const Record& record) {
  return record.result.status == Status::NoSignal || record.result.status == Status::Unreadable;
}

// The five values of a line, and how it was read: a line that only the model read gives, and by how much
// it won.
void truckFields(const Fields& fields, Method method, double margin, FieldSink& sink) {
  // Censuses and labels share this walk, so a change of order or name here changes the keys and
  // columns of both.
  sink.number("id", fields.id);
  sink.number("distance", fields.distance);
  sink.number("angleToPlayer", fields.angleToPlayer);
  sink.number("heading", fields.heading);
  sink.number("speed", fields.speed);
  const Presence model = presentIf(method == Method::Model);
  sink.text("method", methodName(method), model);
  sink.decimal("margin", margin, model);
}

}  // namespace

namespace {

std::string csvCell(const std::string& text) {
  // Quotes are used only where a separator, quote or line break needs them; inside, a quote is
  // doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
}  // namespace

std::string csvRow(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) row += ',';
    row += csvCell(cells[i]);
  }
  return row + "\n";
}

std::string decimalText(double value) {
  char text[32];
  // The decimal point follows the C locale, so the output needs a locale with a dot. Text beyond
  // 31 characters is cut, not written past the buffer.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Going through the text gives the double nearest to the printed decimal, whose shortest form is
// that same decimal.
double decimalValue(double value) { return std::strtod(decimalText(value).c_str(), nullptr); }

std::string validUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string valid;
  valid.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t length = utf8Length(bytes, text.size(), i)) {
      valid.append(text, i, length);
      i += length;
    } else {
      valid += replacementCharacter;
      ++i;
    }
  }
  return valid;
}

std::string realText(double value) {
  char text[32];
  // Gives the shortest text that reads back as the same double, whatever the locale: 0.1 stays 0.1
  // and 30 has no point. The longest such text is 24 characters, so it fits.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

void frameRecordFields(const Record& record, FieldSink& sink) {
  const FrameResult& result = record.result;
  // A field that does not apply is still passed to the sink, with its presence, and not skipped.
  // CSV rows line up with their header only because each record makes the same calls in the same
  // order.
  const Presence line = presentIf(hasLine(record)), fields = presentIf(hasFields(record)),
                 reason = presentIf(hasReason(record)), model = presentIf(result.method == Method::Model);
  sink.text("source", record.source);
  sink.number("frame", record.frame);
  sink.number("pts", record.pts);
  sink.real("time", record.time);
  sink.text("status", statusName(result.status));
  sink.text("line", result.line, line);
  sink.number("id", result.fields.id, fields);
  sink.number("distance", result.fields.distance, fields);
  sink.number("angleToPlayer", result.fields.angleToPlayer, fields);
  sink.number("heading", result.fields.heading, fields);
  sink.number("speed", result.fields.speed, fields);
  sink.number("census", record.census);
  sink.number("censusFrame", record.censusFrame);
  sink.boolean("duplicate", record.duplicate, fields);
  sink.text("reason", reasonName(result.reason), reason);
  sink.text("detail", result.detail, reason);
  sink.text("method", methodName(result.method), model);
  sink.decimal("margin", result.margin, model);
}

void censusFields(const Census& census, FieldSink& sink) {
  sink.number("census", census.census);
  sink.text("source", census.source);
  sink.number("censusFrame", census.censusFrame);
  sink.number("lastFrame", census.lastFrame);
  // The trucks come fifth in JSON, but the shape moves their CSV columns behind cutOff. Renaming
  // that field without the shape would send them to the end of the row.
  sink.list("detections", census.detections,
            [&](const CensusDetection& detection) {
              sink.number("frame", detection.frame);
              truckFields(detection.fields, detection.method, detection.margin, sink);
            },
            Presence::Present, {ListShape::Rows, "cutOff"});
  sink.boolean("interrupted", census.interrupted, shownIf(census.interrupted));
  sink.boolean("merged", census.merged, shownIf(census.merged));
  sink.boolean("cutOff", census.cutOff, shownIf(census.cutOff));
  // Only the count of repeated frames is written, not the frames.
  sink.number("repeats", static_cast<int64_t>(census.repeatedFrames.size()), shownIf(!census.repeatedFrames.empty()));
  sink.text("suspect", suspicionName(census.suspicion), presentIf(census.suspicion != Suspicion::None));
  // One CSV cell of ids separated by spaces. JsonSink ignores the shape and writes a list of
  // objects, each with an id.
  sink.list("missing", census.missingIds, [&](int32_t id) { sink.number("id", id); },
            presentIf(!census.missingIds.empty()), {ListShape::Words});
}

void labelFields(const Label& label, FieldSink& sink) {
  sink.text("image", label.image);
  sink.text("source", label.source);
  sink.number("frame", label.frame);
  sink.number("census", label.census);
  sink.number("pts", label.pts);
  sink.real("time", label.time);
  sink.number("width", label.width);
  sink.number("height", label.height);
  sink.text("band", label.band);
  sink.number("bandRows", label.bandRows);
  // Unlike a census's detections, the trucks carry no frame of their own: the label's frame above
  // covers them all.
  sink.list("trucks", label.trucks,
            [&](const CensusDetection& truck) { truckFields(truck.fields, truck.method, truck.margin, sink); });
  sink.text("suspect", suspicionName(label.suspicion), presentIf(label.suspicion != Suspicion::None));
}

std::string jsonLine(const FieldWalk& walk) {
  // A sink gathers the state of one record, so each walk needs a fresh one.
  JsonSink sink;
  walk(sink);
  return sink.line();
}

std::string csvRows(const FieldWalk& walk) {
  CsvSink sink;
  walk(sink);
  return sink.rows();
}

std::string csvHeader(const FieldWalk& walk) {
  // The header comes from the same walk as the rows, run on a default record, so a field added to
  // a walk gets its column name with it.
  CsvSink sink(true);
  walk(sink);
  return sink.rows();
}

std::string frameRecordJson(const Record& record) {
  return jsonLine([&](FieldSink& sink) { frameRecordFields(record, sink); });
}

std::string frameRecordCsv(const Record& record) {
  return csvRows([&](FieldSink& sink) { frameRecordFields(record, sink); });
}

std::string frameCsvHeader() {
  // Built on the first call and then reused; the language makes this initialization safe across
  // threads.
  static const std::string header = csvHeader([](FieldSink& sink) { frameRecordFields(Record{}, sink); });
  return header;
}

std::string censusJson(const Census& census) {
  return jsonLine([&](FieldSink& sink) { censusFields(census, sink); });
}

std::string censusCsv(const Census& census) {
  return csvRows([&](FieldSink& sink) { censusFields(census, sink); });
}

std::string censusCsvHeader() {
  static const std::string header = csvHeader([](FieldSink& sink) { censusFields(Census{}, sink); });
  return header;
}

std::string labelText(const Label& label, OutputFormat format) {
  if (format == OutputFormat::Csv) return csvRows([&](FieldSink& sink) { labelFields(label, sink); });
  LibraryJsonSink sink;
  labelFields(label, sink);
  // The arguments ask for a single line without indentation and for non-ASCII text left as UTF-8.
  // With the replace handler, invalid bytes in a string become U+FFFD instead of raising an
  // exception.
  return sink.record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string labelCsvHeader() {
  static const std::string header = csvHeader([](FieldSink& sink) { labelFields(Label{}, sink); });
  return header;
}

}  // namespace reader
