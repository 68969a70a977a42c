// The detection line byte for byte: zero fill to minimum widths, a sign inside the fill, nothing cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "module/report/format.h"
#include "module/report/wire.h"

// The width counts the sign as a character: -5 is two characters long, so width 3 puts one zero in
// front and gives 0-5. A width no greater than the text's own length, zero and negative widths
// included, adds nothing.
TEST(PadNumber, FillsOnTheLeftAndNeverCuts) {
  const struct {
    int32_t value, width;
    const char* expected;
  } cases[] = {
      {0, 6, "000000"},
      {37, 3, "037"},
      {-5, 3, "0-5"},
      {-42, 6, "000-42"},
      {123, 2, "123"},
      {1234567, 6, "1234567"},
      {7, 0, "7"},
      {7, -4, "7"},
      {0, 1, "0"},
      {-1, 2, "-1"},
      {INT_MIN, 6, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(padNumber(c.value, c.width), c.expected) << c.value << " width " << c.width;
}

TEST(FormatDetection, JoinsTheFieldsAndEndsInANewline) {
  const struct {
    Detection detection;
    const char* expected;
  } cases[] = {
      {{0, 0, 0, 0, 0}, "000000,000,000,000,00\n"},  // the marker line
      {{4242, 37, 5, 270, 12}, "004242,037,005,270,12\n"},
      {{999999, 100, 359, 359, 99}, "999999,100,359,359,99\n"},
      {{4242, 1250, 5, 270, 12}, "004242,1250,005,270,12\n"},  // later fields move right
      {{1234567, 37, 5, 270, 12}, "1234567,037,005,270,12\n"},
      {{-42, 37, 5, 270, 12}, "000-42,037,005,270,12\n"},
      {{4242, 37, 5, 270, 100}, "004242,037,005,270,100\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDetection(c.detection), c.expected);
  // Minimum widths of 6, 3, 3, 3 and 2 make 17 characters; four commas and the newline bring the
  // line to 22.
  EXPECT_EQ(formatDetection(Detection{0, 0, 0, 0, 0}).size(), 22u);
  // 1250 takes four characters where the field's minimum is three, hence one more.
  EXPECT_EQ(formatDetection(Detection{4242, 1250, 5, 270, 12}).size(), 23u);
}

// module/report/wire.h tells the receiver what the module writes; these lines hold it to that.
TEST(FormatDetection, WritesTheWireFormat) {
  EXPECT_EQ(formatDetection(Detection{0, 0, 0, 0, 0}), std::string(wire::markerLine) + wire::lineEnd);
  // INT_MIN has the longest decimal text of an int32_t, 11 characters with its sign, which exceeds
  // every minimum width: 5 * 11 digits and signs + 4 commas + 1 newline = 60.
  const Detection widest{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  EXPECT_EQ(formatDetection(widest).size(), static_cast<size_t>(wire::longestLine));
  const Detection detections[] = {
      widest, {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {1234567890, -9, 359, -180, 99}, {-1, 0, 1, 2, 3}};
  // 1234567890 brings in all ten digits and the negative fields the minus sign; the loop also
  // covers the commas and the newline, so the alphabet must hold those as well.
  for (const Detection& detection : detections)
    for (char byte : formatDetection(detection))
      EXPECT_NE(std::find(wire::alphabet.begin(), wire::alphabet.end(), byte), wire::alphabet.end())
          << "byte " << static_cast<int>(byte) << " of " << formatDetection(detection);
}
