// Hand-written JSON and CSV: the values are integers, a few fixed words and short texts, so escaping is
// all there is to get right.
#include "reader/output.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace reader {

namespace {

// The length of the valid UTF-8 sequence that starts at `i`, 0 when the bytes there are not one.
size_t utf8Length(const unsigned char* bytes, size_t size, size_t i) {
  unsigned char c = bytes[i];
  if (c < 0x80) return 1;
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (length == 0 || i + length > size) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
  unsigned second = bytes[i + 1];
  if (length == 3 && ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0))) return 0;
  if (length == 4 && ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90))) return 0;
  return length;
}

const char* const replacementCharacter = "\xEF\xBF\xBD";

// Appends a JSON string of validUtf8(text).
void appendJsonString(std::string& out, const std::string& text) {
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
      out += replacementCharacter;
      ++i;
    }
  }
  out += '"';
}

// Writes the fields as one JSON object; lists of objects nest.
class JsonSink : public FieldSink {
 public:
  void text(const char* name, const std::string& value) override {
    key(name);
    appendJsonString(out, value);
  }
  void number(const char* name, int64_t value) override {
    key(name);
    out += std::to_string(value);
  }
  void real(const char* name, double value) override {
    key(name);
    out += realText(value);
  }
  void boolean(const char* name, bool value) override {
    key(name);
    out += value ? "true" : "false";
  }
  void decimal(const char* name, double value) override {
    key(name);
    out += decimalText(value);
  }
  void beginList(const char* name) override {
    key(name);
    out += '[';
    first = true;
  }
  void beginObject() override {
    if (!first) out += ',';
    out += '{';
    first = true;
  }
  void endObject() override {
    out += '}';
    first = false;
  }
  void endList() override {
    out += ']';
    first = false;
  }
  std::string line() { return out + "}\n"; }

 private:
  void key(const char* name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  }
  std::string out = "{";
  bool first = true;  // nothing written yet in the innermost object or list
};

bool hasLine(const Record& record) {
  const FrameResult& result = record.result;
  return result.status == Status::Marker || result.status == Status::Detection || result.reason == Reason::BadField;
}

bool hasFields(const Record& record) {
  return record.result.status == Status::Detection || record.result.status == Status::Marker;
}

bool hasReason(const Record& record) {
  return record.result.status == Status::NoSignal || record.result.status == Status::Unreadable;
}

std::string optionalNumber(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : ""; }

}  // namespace

namespace {

std::string csvCell(const std::string& text) {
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
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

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
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

void frameRecordFields(const Record& record, FieldSink& sink) {
  const FrameResult& result = record.result;
  sink.text("source", record.source);
  sink.number("frame", record.frame);
  if (record.pts) sink.number("pts", *record.pts);
  if (record.time) sink.real("time", *record.time);
  sink.text("status", statusName(result.status));
  if (hasLine(record)) sink.text("line", result.line);
  if (hasFields(record)) {
    sink.number("id", result.fields.id);
    sink.number("distance", result.fields.distance);
    sink.number("angleToPlayer", result.fields.angleToPlayer);
    sink.number("heading", result.fields.heading);
    sink.number("speed", result.fields.speed);
  }
  if (record.census) sink.number("census", *record.census);
  if (record.censusFrame) sink.number("censusFrame", *record.censusFrame);
  if (result.status == Status::Detection) sink.boolean("duplicate", record.duplicate);
  if (hasReason(record)) {
    sink.text("reason", reasonName(result.reason));
    sink.text("detail", result.detail);
  }
  if (result.method == Method::Model) {
    sink.text("method", methodName(result.method));
    sink.decimal("margin", result.margin);
  }
}

std::string frameRecordJson(const Record& record) {
  JsonSink sink;
  frameRecordFields(record, sink);
  return sink.line();
}

std::string frameCsvHeader() {
  return "source,frame,pts,time,status,line,id,distance,angleToPlayer,heading,speed,census,censusFrame,duplicate,"
         "reason,detail,method,margin\n";
}

std::string frameRecordCsv(const Record& record) {
  const FrameResult& result = record.result;
  bool fields = hasFields(record);
  auto field = [&](int32_t value) { return fields ? std::to_string(value) : std::string(); };
  bool reason = hasReason(record);
  bool model = result.method == Method::Model;
  return csvRow({record.source, std::to_string(record.frame), optionalNumber(record.pts),
                 record.time ? realText(*record.time) : "", statusName(result.status),
                 hasLine(record) ? result.line : "", field(result.fields.id), field(result.fields.distance),
                 field(result.fields.angleToPlayer), field(result.fields.heading), field(result.fields.speed),
                 optionalNumber(record.census), optionalNumber(record.censusFrame),
                 result.status == Status::Detection ? (record.duplicate ? "true" : "false") : "",
                 reason ? reasonName(result.reason) : "", reason ? result.detail : "",
                 model ? methodName(result.method) : "", model ? decimalText(result.margin) : ""});
}

void censusFields(const Census& census, FieldSink& sink) {
  sink.number("census", census.census);
  sink.text("source", census.source);
  sink.number("censusFrame", census.censusFrame);
  sink.number("lastFrame", census.lastFrame);
  sink.beginList("detections");
  for (const CensusDetection& detection : census.detections) {
    sink.beginObject();
    sink.number("frame", detection.frame);
    sink.number("id", detection.fields.id);
    sink.number("distance", detection.fields.distance);
    sink.number("angleToPlayer", detection.fields.angleToPlayer);
    sink.number("heading", detection.fields.heading);
    sink.number("speed", detection.fields.speed);
    sink.endObject();
  }
  sink.endList();
  if (census.interrupted) sink.boolean("interrupted", true);
  if (census.merged) sink.boolean("merged", true);
  if (census.cutOff) sink.boolean("cutOff", true);
}

std::string censusJson(const Census& census) {
  JsonSink sink;
  censusFields(census, sink);
  return sink.line();
}

std::string censusCsvHeader() {
  return "census,source,censusFrame,lastFrame,interrupted,merged,cutOff,frame,id,distance,angleToPlayer,heading,"
         "speed\n";
}

std::string censusCsv(const Census& census) {
  std::vector<std::string> common = {std::to_string(census.census),         census.source,
                                     std::to_string(census.censusFrame),    std::to_string(census.lastFrame),
                                     census.interrupted ? "true" : "false", census.merged ? "true" : "false",
                                     census.cutOff ? "true" : "false"};
  if (census.detections.empty()) {
    std::vector<std::string> cells = common;
    cells.resize(common.size() + 6);
    return csvRow(cells);
  }
  std::string rows;
  for (const CensusDetection& detection : census.detections) {
    std::vector<std::string> cells = common;
    for (int64_t value :
         {int64_t{detection.frame}, int64_t{detection.fields.id}, int64_t{detection.fields.distance},
          int64_t{detection.fields.angleToPlayer}, int64_t{detection.fields.heading}, int64_t{detection.fields.speed}})
      cells.push_back(std::to_string(value));
    rows += csvRow(cells);
  }
  return rows;
}

}  // namespace reader
