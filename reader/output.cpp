// Hand-written JSON and CSV: the values are integers, a few fixed words and short texts, so escaping is
// all there is to get right.
#include "reader/output.h"

#include <vector>

namespace reader {

namespace {

// Appends a JSON string. Bytes that are not valid UTF-8 (a file name may hold any bytes) become U+FFFD.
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
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      bool valid = length > 0 && i + length <= size;
      for (size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
      if (valid && length == 3) {
        unsigned second = bytes[i + 1];
        valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0);
      }
      if (valid && length == 4) {
        unsigned second = bytes[i + 1];
        valid = !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
      }
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
}

class JsonObject {
 public:
  JsonObject& text(const char* name, const std::string& value) {
    key(name);
    appendJsonString(out, value);
    return *this;
  }
  JsonObject& number(const char* name, int64_t value) {
    key(name);
    out += std::to_string(value);
    return *this;
  }
  JsonObject& boolean(const char* name, bool value) {
    key(name);
    out += value ? "true" : "false";
    return *this;
  }
  JsonObject& raw(const char* name, const std::string& json) {
    key(name);
    out += json;
    return *this;
  }
  std::string done() { return out + "}"; }

 private:
  void key(const char* name) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
  }
  std::string out = "{";
};

std::string csvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csvRow(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) row += ',';
    row += csvCell(cells[i]);
  }
  return row + "\n";
}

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

std::string frameRecordJson(const Record& record) {
  const FrameResult& result = record.result;
  JsonObject object;
  object.text("source", record.source).number("frame", record.frame).text("status", statusName(result.status));
  if (hasLine(record)) object.text("line", result.line);
  if (hasFields(record)) {
    object.number("id", result.fields.id)
        .number("distance", result.fields.distance)
        .number("angleToPlayer", result.fields.angleToPlayer)
        .number("heading", result.fields.heading)
        .number("speed", result.fields.speed);
  }
  if (record.census) object.number("census", *record.census);
  if (record.censusFrame) object.number("censusFrame", *record.censusFrame);
  if (result.status == Status::Detection) object.boolean("duplicate", record.duplicate);
  if (hasReason(record)) object.text("reason", reasonName(result.reason)).text("detail", result.detail);
  return object.done() + "\n";
}

std::string frameCsvHeader() {
  return "source,frame,status,line,id,distance,angleToPlayer,heading,speed,census,censusFrame,duplicate,reason,"
         "detail\n";
}

std::string frameRecordCsv(const Record& record) {
  const FrameResult& result = record.result;
  bool fields = hasFields(record);
  auto field = [&](int32_t value) { return fields ? std::to_string(value) : std::string(); };
  bool reason = hasReason(record);
  return csvRow({record.source, std::to_string(record.frame), statusName(result.status),
                 hasLine(record) ? result.line : "", field(result.fields.id), field(result.fields.distance),
                 field(result.fields.angleToPlayer), field(result.fields.heading), field(result.fields.speed),
                 optionalNumber(record.census), optionalNumber(record.censusFrame),
                 result.status == Status::Detection ? (record.duplicate ? "true" : "false") : "",
                 reason ? reasonName(result.reason) : "", reason ? result.detail : ""});
}

std::string censusJson(const Census& census) {
  std::string detections = "[";
  for (const CensusDetection& detection : census.detections) {
    if (detections.size() > 1) detections += ',';
    detections += JsonObject()
                      .number("frame", detection.frame)
                      .number("id", detection.fields.id)
                      .number("distance", detection.fields.distance)
                      .number("angleToPlayer", detection.fields.angleToPlayer)
                      .number("heading", detection.fields.heading)
                      .number("speed", detection.fields.speed)
                      .done();
  }
  detections += "]";
  JsonObject object;
  object.number("census", census.census)
      .text("source", census.source)
      .number("censusFrame", census.censusFrame)
      .number("lastFrame", census.lastFrame)
      .raw("detections", detections);
  if (census.interrupted) object.boolean("interrupted", true);
  return object.done() + "\n";
}

std::string censusCsvHeader() {
  return "census,source,censusFrame,lastFrame,interrupted,frame,id,distance,angleToPlayer,heading,speed\n";
}

std::string censusCsv(const Census& census) {
  std::vector<std::string> common = {std::to_string(census.census), census.source, std::to_string(census.censusFrame),
                                     std::to_string(census.lastFrame), census.interrupted ? "true" : "false"};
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
