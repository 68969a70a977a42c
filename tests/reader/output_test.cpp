// The record schema as text: field order, absent fields, escaping in JSON and quoting in CSV.
#include "reader/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using reader::Record;
using reader::Status;

Record detection() {
  Record record;
  record.source = "captures/frame-12.png";
  record.frame = 12;
  record.result.status = Status::Detection;
  record.result.reason = reader::Reason::None;
  record.result.line = "004242,037,005,270,12";
  record.result.fields = {4242, 37, 5, 270, 12};
  record.census = 3;
  record.censusFrame = 11;
  return record;
}

Record unreadable() {
  Record record;
  record.source = "weird \"name\",\\\n\x01.png";
  record.frame = 0;
  record.result.status = Status::Unreadable;
  record.result.reason = reader::Reason::BadField;
  record.result.line = "04242,037,005,270,12";
  record.result.detail = "field id \"04242\" is short";
  return record;
}

TEST(Output, FrameRecordsAsJsonLines) {
  EXPECT_EQ(reader::frameRecordJson(detection()),
            R"({"source":"captures/frame-12.png","frame":12,"status":"detection","line":"004242,037,005,270,12",)"
            R"("id":4242,"distance":37,"angleToPlayer":5,"heading":270,"speed":12,"census":3,"censusFrame":11,)"
            R"("duplicate":false})"
            "\n");
  // A model read says so, with its margin; a model refusal too.
  Record model = detection();
  model.result.method = reader::Method::Model;
  model.result.margin = 57.25;
  EXPECT_EQ(reader::frameRecordJson(model),
            R"({"source":"captures/frame-12.png","frame":12,"status":"detection","line":"004242,037,005,270,12",)"
            R"("id":4242,"distance":37,"angleToPlayer":5,"heading":270,"speed":12,"census":3,"censusFrame":11,)"
            R"("duplicate":false,"method":"model","margin":57.2})"
            "\n");
  Record refused = unreadable();
  refused.result.reason = reader::Reason::LowMargin;
  refused.result.line.clear();
  refused.result.detail = "close";
  refused.result.method = reader::Method::Model;
  refused.result.margin = 3;
  EXPECT_NE(
      reader::frameRecordJson(refused).find(R"("reason":"low-margin","detail":"close","method":"model","margin":3.0})"),
      std::string::npos);
  EXPECT_EQ(reader::frameRecordJson(unreadable()),
            R"({"source":"weird \"name\",\\\n\u0001.png","frame":0,"status":"unreadable",)"
            R"("line":"04242,037,005,270,12","reason":"bad-field","detail":"field id \"04242\" is short"})"
            "\n");
  Record noSignal;
  noSignal.source = "-";
  noSignal.frame = 5;
  noSignal.result.detail = "nothing";
  EXPECT_EQ(reader::frameRecordJson(noSignal),
            R"({"source":"-","frame":5,"status":"no-signal","reason":"no-cells","detail":"nothing"})"
            "\n");
  // Bytes of a file name that are not UTF-8 become U+FFFD; valid UTF-8 passes.
  noSignal.source = "f\xff\xc3\xa9.png";
  EXPECT_NE(reader::frameRecordJson(noSignal).find("\"f\xEF\xBF\xBD\xC3\xA9.png\""), std::string::npos);
}

// A video frame's time stamp and time follow the frame number; the time in its shortest exact form.
TEST(Output, VideoFramesCarryTheirTime) {
  const struct {
    int64_t pts;
    double time;
    const char* json;
    const char* csv;
  } cases[] = {
      {0, 0, R"("frame":5,"pts":0,"time":0,)", ",5,0,0,"},
      {-1001, -0.033367, R"("frame":5,"pts":-1001,"time":-0.033367,)", ",5,-1001,-0.033367,"},
      {90000 * 3600 * 30LL, 108000, R"("frame":5,"pts":9720000000,"time":108000,)", ",5,9720000000,108000,"},
  };
  for (const auto& c : cases) {
    Record record;
    record.source = "-";
    record.frame = 5;
    record.pts = c.pts;
    record.time = c.time;
    EXPECT_NE(reader::frameRecordJson(record).find(c.json), std::string::npos) << reader::frameRecordJson(record);
    EXPECT_NE(reader::frameRecordCsv(record).find(c.csv), std::string::npos) << reader::frameRecordCsv(record);
  }
}

// What a file name's bytes become in a record: one U+FFFD per byte that starts no valid sequence.
TEST(Output, TextIsValidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"plain.png", "plain.png"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A"},  // 2, 3 and 4 bytes
      {"\xFF", replacement},
      {"\xC0\xAF", replacement + replacement},                                      // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},                    // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
      {"\xF5\x80\x80", replacement + replacement + replacement},                    // no sequence starts with F5
      {"\xF8\x80\x80", replacement + replacement + replacement},
      {"\xE2\x82", replacement + replacement},  // cut short
  };
  for (const auto& row : cases) {
    EXPECT_EQ(reader::validUtf8(row.bytes), row.text) << row.bytes;
    Record record;
    record.source = row.bytes;
    EXPECT_NE(reader::frameRecordJson(record).find("\"source\":\"" + row.text + "\""), std::string::npos) << row.bytes;
  }
}

TEST(Output, FrameRecordsAsCsv) {
  EXPECT_EQ(
      reader::frameCsvHeader(),
      "source,frame,pts,time,status,line,id,distance,angleToPlayer,heading,speed,census,censusFrame,duplicate,reason,"
      "detail,method,margin\n");
  EXPECT_EQ(reader::frameRecordCsv(detection()),
            "captures/frame-12.png,12,,,detection,\"004242,037,005,270,12\",4242,37,5,270,12,3,11,false,,,,\n");
  EXPECT_EQ(reader::frameRecordCsv(unreadable()),
            "\"weird \"\"name\"\",\\\n\x01.png\",0,,,unreadable,\"04242,037,005,270,12\",,,,,,,,,bad-field,"
            "\"field id \"\"04242\"\" is short\",,\n");
  Record model = detection();
  model.result.method = reader::Method::Model;
  model.result.margin = 41.04;
  EXPECT_EQ(
      reader::frameRecordCsv(model),
      "captures/frame-12.png,12,,,detection,\"004242,037,005,270,12\",4242,37,5,270,12,3,11,false,,,model,41.0\n");
}

TEST(Output, Censuses) {
  // The second detection was read by the model: it carries its method and margin, as its frame's record.
  reader::Census census{
      2, "a.png", 10, 12, {{11, {7, 1, 2, 3, 4}}, {12, {8, -1, 0, 0, 100}, reader::Method::Model, 57.25}}, false};
  EXPECT_EQ(reader::censusJson(census),
            R"({"census":2,"source":"a.png","censusFrame":10,"lastFrame":12,"detections":[)"
            R"({"frame":11,"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4},)"
            R"({"frame":12,"id":8,"distance":-1,"angleToPlayer":0,"heading":0,"speed":100,"method":"model",)"
            R"("margin":57.2}]})"
            "\n");
  EXPECT_EQ(reader::censusCsvHeader(),
            "census,source,censusFrame,lastFrame,interrupted,merged,cutOff,frame,id,distance,angleToPlayer,heading,"
            "speed,method,margin,repeats,suspect,missing\n");
  EXPECT_EQ(reader::censusCsv(census),
            "2,a.png,10,12,false,false,false,11,7,1,2,3,4,,,0,,\n"
            "2,a.png,10,12,false,false,false,12,8,-1,0,0,100,model,57.2,0,,\n");
  reader::Census empty{3, "b.png", 13, 13, {}, true};
  EXPECT_EQ(reader::censusJson(empty),
            R"({"census":3,"source":"b.png","censusFrame":13,"lastFrame":13,"detections":[],"interrupted":true})"
            "\n");
  EXPECT_EQ(reader::censusCsv(empty), "3,b.png,13,13,true,false,false,,,,,,,,,0,,\n");
  reader::Census merged{4, "c.png", 14, 15, {{15, {7, 1, 2, 3, 4}}}};
  merged.merged = merged.cutOff = true;
  EXPECT_EQ(reader::censusJson(merged),
            R"({"census":4,"source":"c.png","censusFrame":14,"lastFrame":15,"detections":[)"
            R"({"frame":15,"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4}],"merged":true,"cutOff":true})"
            "\n");
  EXPECT_EQ(reader::censusCsv(merged), "4,c.png,14,15,false,true,true,15,7,1,2,3,4,,,0,,\n");

  // A census that looks incomplete: the trucks its neighbours both have, and its repeated frames.
  reader::Census suspect{5, "d.png", 16, 19, {{17, {7, 1, 2, 3, 4}}}};
  suspect.repeatedFrames = {18, 19};
  suspect.suspicion = reader::Suspicion::MissingId;
  suspect.missingIds = {8, 9};
  EXPECT_EQ(reader::censusJson(suspect),
            R"({"census":5,"source":"d.png","censusFrame":16,"lastFrame":19,"detections":[)"
            R"({"frame":17,"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4}],"repeats":2,)"
            R"("suspect":"missing-id","missing":[{"id":8},{"id":9}]})"
            "\n");
  EXPECT_EQ(reader::censusCsv(suspect), "5,d.png,16,19,false,false,false,17,7,1,2,3,4,,,2,missing-id,8 9\n");
}

// Labels come from the records' walk but are written by the JSON library, as they always were: a time
// with a point, a backspace as \b, DEL as it is; their CSV is the records' CSV.
TEST(Output, Labels) {
  reader::Label label{.image = "images/0000-cap-00000010.png",
                      .source = "t\b\x7f.mkv",
                      .frame = 10,
                      .census = 2,
                      .pts = 20,
                      .time = 2,
                      .width = 320,
                      .height = 115,
                      .band = "crop",
                      .bandRows = 5,
                      .trucks = {{11, {7, 1, 2, 3, 4}}, {12, {8, -1, 0, 0, 100}, reader::Method::Model, 57.25}},
                      .suspicion = reader::Suspicion::MissingId};
  EXPECT_EQ(reader::labelText(label, reader::OutputFormat::Jsonl),
            R"({"image":"images/0000-cap-00000010.png","source":"t\b)"
            "\x7f"
            R"(.mkv","frame":10,"census":2,"pts":20,"time":2.0,"width":320,"height":115,"band":"crop",)"
            R"("bandRows":5,"trucks":[{"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4},)"
            R"({"id":8,"distance":-1,"angleToPlayer":0,"heading":0,"speed":100,"method":"model","margin":57.2}],)"
            R"("suspect":"missing-id"})"
            "\n");
  EXPECT_EQ(reader::labelCsvHeader(),
            "image,source,frame,census,pts,time,width,height,band,bandRows,id,distance,angleToPlayer,heading,speed,"
            "method,margin,suspect\n");
  EXPECT_EQ(reader::labelText(label, reader::OutputFormat::Csv),
            "images/0000-cap-00000010.png,t\b\x7f.mkv,10,2,20,2,320,115,crop,5,7,1,2,3,4,,,missing-id\n"
            "images/0000-cap-00000010.png,t\b\x7f.mkv,10,2,20,2,320,115,crop,5,8,-1,0,0,100,model,57.2,missing-id\n");

  // A screenshot's census without trucks: no time stamp, an empty list, and in CSV one row of empty cells.
  reader::Label empty = label;
  empty.image = "images/0001-a-00000003.png";
  empty.source = "a,b.png";
  empty.frame = 3;
  empty.census = 1;
  empty.pts.reset();
  empty.time.reset();
  empty.height = 120;
  empty.band = "fill";
  empty.trucks.clear();
  empty.suspicion = reader::Suspicion::None;
  EXPECT_EQ(reader::labelText(empty, reader::OutputFormat::Jsonl),
            R"({"image":"images/0001-a-00000003.png","source":"a,b.png","frame":3,"census":1,"width":320,)"
            R"("height":120,"band":"fill","bandRows":5,"trucks":[]})"
            "\n");
  EXPECT_EQ(reader::labelText(empty, reader::OutputFormat::Csv),
            "images/0001-a-00000003.png,\"a,b.png\",3,1,,,320,120,fill,5,,,,,,,,\n");
}

// A walk hands over every field of its schema on every record, in one order, whatever is present: CSV
// takes its columns from that, and Python's dicts their keys by place.
TEST(Output, WalksHandOverEveryFieldInOneOrder) {
  class Names : public reader::FieldSink {
   public:
    std::string names;

   protected:
    void field(const char* name, const reader::FieldValue&) override { names += std::string(name) + " "; }
    void beginList(const char* name, reader::Presence, const reader::ListShape&) override {
      names += std::string(name) + "[ ";
    }
    void beginObject(bool) override { names += "{ "; }
    void endObject(bool) override { names += "} "; }
    void endList() override { names += "] "; }
  };
  const auto frameNames = [](const Record& record) {
    Names sink;
    reader::frameRecordFields(record, sink);
    return sink.names;
  };
  Record model = detection();
  model.pts = 3;
  model.time = 0.05;
  model.result.method = reader::Method::Model;
  for (const Record& record : {Record{}, detection(), unreadable(), model})
    EXPECT_EQ(frameNames(record), frameNames(Record{}));

  reader::Census suspect{5, "d.png", 16, 19, {{17, {7, 1, 2, 3, 4}}, {18, {8, 1, 2, 3, 4}, reader::Method::Model, 30}}};
  suspect.suspicion = reader::Suspicion::MissingId;
  suspect.missingIds = {8, 9};
  Names empty, full;
  reader::censusFields(reader::Census{}, empty);
  reader::censusFields(suspect, full);
  const std::string detection = "frame id distance angleToPlayer heading speed method margin ";
  EXPECT_EQ(empty.names, "census source censusFrame lastFrame detections[ { " + detection +
                             "} ] interrupted merged cutOff repeats suspect missing[ { id } ] ");
  // each detection, then the blank object that CSV takes its columns from
  EXPECT_EQ(full.names, "census source censusFrame lastFrame detections[ { " + detection + "} { " + detection + "} { " +
                            detection +
                            "} ] interrupted merged cutOff repeats suspect missing[ { id } { id } { id } ] ");
}

// The names a walk hands over: the record's own, and for each of its lists, its objects'.
struct SchemaNames : reader::FieldSink {
  std::vector<std::string> fields;
  std::map<std::string, std::vector<std::string>> objects;

 protected:
  void field(const char* name, const reader::FieldValue&) override {
    if (list.empty()) fields.push_back(name);
    else if (blank) objects[list].push_back(name);
  }
  void beginList(const char* name, reader::Presence, const reader::ListShape&) override {
    fields.push_back(name);
    list = name;
  }
  void beginObject(bool isBlank) override { blank = isBlank; }
  void endObject(bool) override { blank = false; }
  void endList() override { list.clear(); }

 private:
  std::string list;
  bool blank = false;
};

std::string readDoc(const std::string& name) {
  std::ifstream file(std::string(TRUCKCAST_SOURCE_DIR) + "/docs/" + name);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The `names` of a text, its parentheses left out: "`id`, `distance` (m)" gives id, distance.
std::vector<std::string> quotedNames(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\([^)]*\))"), "");
  std::vector<std::string> names;
  const std::regex quoted("`([A-Za-z]+)`");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), quoted); match != std::sregex_iterator(); ++match)
    names.push_back((*match)[1]);
  return names;
}

// A field table of a document, the first after `heading`: its rows' names, and for each row that is a
// list, the names its meaning gives each object.
struct DocTable {
  std::vector<std::string> fields;
  std::map<std::string, std::vector<std::string>> objects;
};
DocTable docTable(const std::string& doc, const std::string& heading) {
  DocTable table;
  std::istringstream lines(doc.substr(doc.find(heading)));
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) {
      if (inTable) break;
      continue;
    }
    inTable = true;
    const std::vector<std::string> cells = [&] {
      std::vector<std::string> split;
      std::istringstream row(line.substr(1));
      for (std::string cell; std::getline(row, cell, '|');) split.push_back(cell);
      return split;
    }();
    const std::vector<std::string> names = quotedNames(cells.at(0));
    table.fields.insert(table.fields.end(), names.begin(), names.end());
    // a list's objects: "each `id`, `distance` (m), ..."
    const std::string& meaning = cells.at(2);
    if (cells.at(1).find("list") != std::string::npos && meaning.find("each ") != std::string::npos)
      table.objects[names.at(0)] = quotedNames(meaning.substr(meaning.find("each ")));
  }
  return table;
}

std::vector<std::string> headerNames(const std::string& header) {
  std::vector<std::string> names;
  std::istringstream cells(header.substr(0, header.size() - 1));
  for (std::string cell; std::getline(cells, cell, ',');) names.push_back(cell);
  return names;
}

// Adding a field is one line of a walk, and the documents name every field in the walk's order: records
// and censuses in docs/records.md, labels in docs/dataset.md, and the CSV columns of both.
TEST(Output, DocumentsNameEveryFieldInOrder) {
  const std::string records = readDoc("records.md"), dataset = readDoc("dataset.md");
  ASSERT_FALSE(records.empty() || dataset.empty()) << "docs/ not found under " TRUCKCAST_SOURCE_DIR;
  const struct {
    const char* what;
    std::function<void(reader::FieldSink&)> walk;
    const std::string& doc;
    const char* heading;
  } tables[] = {
      {"frame records", [](reader::FieldSink& sink) { reader::frameRecordFields(Record{}, sink); }, records,
       "## Frame records"},
      {"census records", [](reader::FieldSink& sink) { reader::censusFields(reader::Census{}, sink); }, records,
       "## Census records"},
      {"labels", [](reader::FieldSink& sink) { reader::labelFields(reader::Label{}, sink); }, dataset, "## Labels"},
  };
  for (const auto& t : tables) {
    SchemaNames schema;
    t.walk(schema);
    const DocTable table = docTable(t.doc, t.heading);
    EXPECT_EQ(table.fields, schema.fields) << t.what;
    EXPECT_EQ(table.objects, schema.objects) << t.what;
  }

  const auto prose = [](const std::string& doc, const std::string& from, char to) {
    const size_t start = doc.find(from);
    EXPECT_NE(start, std::string::npos) << from;
    const size_t begin = start == std::string::npos ? 0 : start + from.size();
    // the list ends at the first `to` outside parentheses
    size_t end = begin;
    for (int depth = 0; end < doc.size() && (doc[end] != to || depth > 0); ++end)
      depth += doc[end] == '(' ? 1 : doc[end] == ')' ? -1 : 0;
    return quotedNames(doc.substr(begin, end - begin));
  };
  EXPECT_EQ(prose(records, "with the census's fields repeated (columns ", ';'), headerNames(reader::censusCsvHeader()));
  EXPECT_EQ(prose(dataset, "`labels.csv` (`--format csv`) has the columns ", ':'),
            headerNames(reader::labelCsvHeader()));
}

// Every output rounds a margin one way: the records' text, and the value that labels and Python's dicts
// give, the double nearest that text, which prints as it. Exact halves in binary (57.25) and values just below a half
// (0.35 is 0.34999...) are where rounding the tenfold value instead would differ.
TEST(Output, MarginsRoundOneWay) {
  const struct {
    double margin;
    const char* text;
  } cases[] = {{57.25, "57.2"}, {57.75, "57.8"}, {0.35, "0.3"}, {20.05, "20.1"}, {24, "24.0"}, {1e6, "1000000.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(reader::decimalText(c.margin), c.text) << c.margin;
    EXPECT_EQ(reader::decimalValue(c.margin), std::strtod(c.text, nullptr)) << c.margin;
  }
}

}  // namespace
