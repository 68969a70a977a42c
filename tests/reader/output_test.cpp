// The record schema as text: field order, absent fields, escaping in JSON and quoting in CSV.
#include "reader/output.h"

#include <gtest/gtest.h>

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
  reader::Census census{2, "a.png", 10, 12, {{11, {7, 1, 2, 3, 4}}, {12, {8, -1, 0, 0, 100}}}, false};
  EXPECT_EQ(reader::censusJson(census),
            R"({"census":2,"source":"a.png","censusFrame":10,"lastFrame":12,"detections":[)"
            R"({"frame":11,"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4},)"
            R"({"frame":12,"id":8,"distance":-1,"angleToPlayer":0,"heading":0,"speed":100}]})"
            "\n");
  EXPECT_EQ(reader::censusCsv(census),
            "2,a.png,10,12,false,false,false,11,7,1,2,3,4\n2,a.png,10,12,false,false,false,12,8,-1,0,0,100\n");
  reader::Census empty{3, "b.png", 13, 13, {}, true};
  EXPECT_EQ(reader::censusJson(empty),
            R"({"census":3,"source":"b.png","censusFrame":13,"lastFrame":13,"detections":[],"interrupted":true})"
            "\n");
  EXPECT_EQ(reader::censusCsv(empty), "3,b.png,13,13,true,false,false,,,,,,\n");
  reader::Census merged{4, "c.png", 14, 15, {{15, {7, 1, 2, 3, 4}}}};
  merged.merged = merged.cutOff = true;
  EXPECT_EQ(reader::censusJson(merged),
            R"({"census":4,"source":"c.png","censusFrame":14,"lastFrame":15,"detections":[)"
            R"({"frame":15,"id":7,"distance":1,"angleToPlayer":2,"heading":3,"speed":4}],"merged":true,"cutOff":true})"
            "\n");
  EXPECT_EQ(reader::censusCsv(merged), "4,c.png,14,15,false,true,true,15,7,1,2,3,4\n");
}

}  // namespace
