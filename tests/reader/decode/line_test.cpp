// The detection line grammar: what the module writes is accepted with its values, anything else is refused
// with the field that is wrong.
#include "reader/decode/line.h"

#include <gtest/gtest.h>

#include <climits>

#include "module/report/format.h"
#include "module/report/wire.h"

namespace {

using reader::Fields;

TEST(DetectionLine, AcceptsWhatTheModuleWrites) {
  const struct {
    const char* line;
    Fields fields;
  } cases[] = {
      {"000000,000,000,000,00", {0, 0, 0, 0, 0}},
      {"004242,037,005,270,12", {4242, 37, 5, 270, 12}},
      {"004242,1250,005,270,12", {4242, 1250, 5, 270, 12}},  // a wider field moves the rest right
      {"1234567,037,005,270,12", {1234567, 37, 5, 270, 12}},
      {"000-42,037,005,270,12", {-42, 37, 5, 270, 12}},  // the fill goes before the sign
      {"004242,0-5,005,270,-3", {4242, -5, 5, 270, -3}},
      {"004242,-05,005,270,12", {4242, -5, 5, 270, 12}},  // digits may start with 0 after the sign
      {"004242,037,005,270,100", {4242, 37, 5, 270, 100}},
      {"-2147483648,000,000,000,2147483647", {INT32_MIN, 0, 0, 0, INT32_MAX}},
      {"0000000004242,037,005,270,12", {4242, 37, 5, 270, 12}},  // more fill than needed
  };
  for (const auto& c : cases) {
    std::string problem;
    std::optional<Fields> fields = reader::parseDetectionLine(c.line, &problem);
    ASSERT_TRUE(fields) << c.line << ": " << problem;
    EXPECT_EQ(*fields, c.fields) << c.line;
  }
}

TEST(DetectionLine, RefusesOtherTextNamingTheField) {
  const struct {
    const char* line;
    const char* problemMentions;
  } cases[] = {
      {"", "1 fields"},
      {"004242,037,005,270", "4 fields"},
      {"004242,037,005,270,12,1", "6 fields"},
      {"04242,037,005,270,12", "field id"},  // narrower than the module writes
      {"004242,37,005,270,12", "field distance"},
      {"004242,037,005,270,2", "field speed"},
      {"004242,037,005,270,1 ", "field speed"},
      {"004242,037,0--5,270,12", "field angleToPlayer"},
      {"004242,037,005,27-,12", "field heading"},
      {"004242,037,005,00-,12", "no digits"},
      {"004242,037,005,+27,12", "field heading"},
      {"2147483648,037,005,270,12", "32-bit"},
      {"-2147483649,037,005,270,12", "32-bit"},
      {"99999999999999999999,037,005,270,12", "32-bit"},
      {"004242,037,005,270,12\n", "field speed"},  // the newline is not part of the text
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(reader::parseDetectionLine(c.line, &problem)) << c.line;
    EXPECT_NE(problem.find(c.problemMentions), std::string::npos) << c.line << ": " << problem;
  }
}

TEST(DetectionLine, FormatsAsTheModuleDoes) {
  EXPECT_EQ(reader::formatDetectionLine({}), "000000,000,000,000,00");
  EXPECT_EQ(reader::formatDetectionLine({-42, 1250, 5, 270, 100}), "000-42,1250,005,270,100");
  for (Fields fields : {Fields{1, 2, 3, 4, 5}, Fields{-7, -1, 359, 0, -12}, Fields{INT32_MIN, 0, 0, 0, INT32_MAX}})
    EXPECT_EQ(reader::parseDetectionLine(reader::formatDetectionLine(fields)), fields);
  // Byte for byte the module's own formatter, the one that paints the channel.
  for (Fields fields : {Fields{}, Fields{-42, 1250, 5, 270, 100}, Fields{INT32_MIN, INT32_MIN, -1, 0, INT32_MAX}})
    EXPECT_EQ(reader::formatDetectionLine(fields) + wire::lineEnd,
              formatDetection({fields.id, fields.distance, fields.angleToPlayer, fields.heading, fields.speed}));
  EXPECT_TRUE(reader::parseDetectionLine(wire::markerLine)->isMarker());
}

}  // namespace
