// The options model: what a set of given options resolves to (defaults, name tables, aliases), and which
// refusal a faulty set gets, in both dialects. Python's own calls are checked in tests/python/test_options.py.
#include "reader/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using reader::Dialect;
using reader::GivenOptions;

// Exercises reader::checkOptions, which takes the options as given plus a dialect, fills a
// resolved Options and returns a refusal text, empty when the set is accepted. The helpers build
// given values that carry both the value and its written form. The first two tests accept a set
// and inspect the resolved fields; the table test makes one change at a time to a minimal valid
// set and compares the exact refusal for the command line and, where it applies, for Python. The
// last test holds the name tables to the same words.
reader::Given<int64_t> number(int64_t value) { return {value, std::to_string(value)}; }
// The written form is separate because refusals quote it: pair(1920, 0, "1920x0") comes back as
// "--raw 1920x0: each side must be ...".
reader::Given<reader::NumberPair> pair(int64_t first, int64_t second, const char* written) {
  return {{first, second}, written};
}

// The smallest set that is accepted as a read. Its one input matters, since without it the command
// line answers "no input given" before it gets to a fault such as a bad band.
GivenOptions reading() {
  GivenOptions given;
  given.inputs = {"a.png"};
  return given;
}

// Returns only the refusal and discards the resolved options, so it suits cases where acceptance
// or wording is all that counts.
std::string problem(const GivenOptions& given, Dialect dialect = Dialect::CommandLine) {
  reader::Options options;
  return reader::checkOptions(given, dialect, options);
}

TEST(Options, WhatIsNotGivenTakesItsDefault) {
  reader::Options options;
  ASSERT_EQ(reader::checkOptions(reading(), Dialect::CommandLine, options), "");
  EXPECT_EQ(options.read.inputs, std::vector<std::string>{"a.png"});
  EXPECT_FALSE(options.read.raw);
  // Zero here means that no thread count was given; a caller cannot ask for it, as a given 0 is
  // refused.
  EXPECT_EQ(options.read.threads, 0);
  EXPECT_FALSE(options.read.stream);
  EXPECT_EQ(options.read.settings.origin, reader::Origin{});
  EXPECT_FALSE(options.read.settings.search);
  EXPECT_FALSE(options.read.model.exactOnly);
  EXPECT_EQ(options.read.model.minimumMargin, reader::defaultMinimumMargin);
  EXPECT_EQ(options.format, reader::OutputFormat::Jsonl);
  EXPECT_TRUE(options.progress);
  EXPECT_FALSE(options.dataset || options.shard || options.index);

  // The export defaults are checked with a dataset named, this time in Python's dialect.
  GivenOptions exporting = reading();
  exporting.dataset = "out";
  ASSERT_EQ(reader::checkOptions(exporting, Dialect::Python, options), "");
  EXPECT_EQ(options.exported.imageFormat, reader::ImageFormat::Png);
  // The quality has its default even though the images are PNG, while giving a quality explicitly
  // for PNG is refused.
  EXPECT_EQ(options.exported.quality, 90);
  EXPECT_EQ(options.exported.band, reader::BandMode::Fill);
  EXPECT_EQ(options.exported.labels, reader::OutputFormat::Jsonl);
  EXPECT_FALSE(options.exported.overwrite || options.exported.keepSuspect);
}

TEST(Options, GivenValuesLandWhereTheRunTakesThem) {
  GivenOptions given = reading();
  // Raw frames have to be given for the pixel format below to be accepted. They also rule out a
  // stream number, which is why that is checked on a separate set at the end.
  given.raw = pair(640, 360, "640x360");
  given.pixelFormat = "bgra";
  given.origin = pair(5, 20, "5,20");
  given.search = true;
  // The top of the range 1 to 1024; the quality of 1 further down is the bottom of its own range,
  // 1 to 100.
  given.threads = number(1024);
  given.minimumMargin = reader::Given<double>{32.5, "32.5"};
  given.format = "csv";
  given.dataset = "out";
  // Besides testing the alias, this makes the quality below acceptable, as quality applies to JPEG
  // only.
  given.imageFormat = "jpeg";  // an alias of jpg
  given.quality = number(1);
  given.band = "keep";
  given.overwrite = given.keepSuspect = true;
  reader::Options options;
  ASSERT_EQ(reader::checkOptions(given, Dialect::CommandLine, options), "");
  ASSERT_TRUE(options.read.raw);
  EXPECT_EQ(options.read.raw->width, 640);
  EXPECT_EQ(options.read.raw->height, 360);
  EXPECT_EQ(options.read.raw->format, reader::PixelFormat::Bgra);
  EXPECT_EQ(options.read.settings.origin, (reader::Origin{5, 20}));
  EXPECT_TRUE(options.read.settings.search);
  EXPECT_EQ(options.read.threads, 1024);
  EXPECT_EQ(options.read.model.minimumMargin, 32.5);
  EXPECT_EQ(options.dataset, "out");
  EXPECT_EQ(options.exported.imageFormat, reader::ImageFormat::Jpeg);
  EXPECT_EQ(options.exported.quality, 1);
  EXPECT_EQ(options.exported.band, reader::BandMode::Keep);
  EXPECT_EQ(options.exported.labels, reader::OutputFormat::Csv);  // --format shapes the labels
  EXPECT_TRUE(options.exported.overwrite && options.exported.keepSuspect);

  GivenOptions video = reading();
  // Zero is a valid stream number, the lowest of 0 to 1048576, and must not be taken for an absent
  // one.
  video.stream = number(0);
  ASSERT_EQ(reader::checkOptions(video, Dialect::CommandLine, options), "");
  EXPECT_EQ(options.read.stream, 0);
}

// Each refusal once, in the command line's words and in Python's; of two faults, the one the command
// line always named first.
TEST(Options, EachFaultIsRefusedInTheCallersWords) {
  using Change = std::function<void(GivenOptions&)>;
  // Each row alters a fresh copy of the minimal set. Most rows for a bad value also set whatever
  // makes the option applicable, so that the check meant is the one that answers.
  const struct {
    Change change;
    const char* commandLine;
    const char* python;  // null: Python cannot be given it
  } cases[] = {
      {[](auto& g) { g.threads = number(0); }, "--threads must be a whole number from 1 to 1024, not 0",
       "threads must be a whole number from 1 to 1024, not 0"},
      {[](auto& g) { g.threads = number(1025); }, "--threads must be a whole number from 1 to 1024, not 1025",
       "threads must be a whole number from 1 to 1024, not 1025"},
      {[](auto& g) { g.stream = number(-1); }, "--stream must be a whole number from 0 to 1048576, not -1",
       "stream must be a whole number from 0 to 1048576, not -1"},
      {[](auto& g) {
         // The stream number is in range by itself; only its combination with raw frames is
         // refused.
         g.stream = number(1);
         g.raw = pair(8, 8, "8x8");
       },
       "--stream applies to video files, not to raw frames", "stream applies to video files, not to raw frames"},
      {[](auto& g) { g.origin = pair(-1, 0, "-1,0"); },
       "--origin -1,0: each coordinate must be a whole number from 0 to 65536",
       "origin -1,0: each coordinate must be a whole number from 0 to 65536"},
      {[](auto& g) { g.origin = pair(0, 65537, "0,65537"); },
       "--origin 0,65537: each coordinate must be a whole number from 0 to 65536",
       "origin 0,65537: each coordinate must be a whole number from 0 to 65536"},
      {[](auto& g) { g.raw = pair(1920, 0, "1920x0"); },
       "--raw 1920x0: each side must be a whole number from 1 to 65536",
       "raw 1920x0: each side must be a whole number from 1 to 65536"},
      {[](auto& g) { g.pixelFormat = "rgb24"; }, "--pixel-format applies to raw frames only: give --raw WIDTHxHEIGHT",
       "pixel_format applies to raw frames only: give raw=(width, height)"},
      {[](auto& g) {
         // Without raw frames the answer would be that the pixel format applies to raw frames
         // only, whatever name was given, as the last row shows with yuv420p.
         g.raw = pair(8, 8, "8x8");
         g.pixelFormat = "gray";
       },
       "--pixel-format must be rgb24, bgr24, rgba or bgra, not \"gray\"",
       "pixel_format must be rgb24, bgr24, rgba or bgra, not \"gray\""},
      {[](auto& g) {
         g.minimumMargin = {19.9, "19.9"};
       },
       "--min-margin must be a number of at least 20 (the default), not 19.9",
       "min_margin must be a number of at least 20 (the default), not 19.9"},
      {[](auto& g) {
         // Infinity is above the minimum of 20 and is still refused, so a lower bound alone would
         // not be enough here.
         g.minimumMargin = {std::numeric_limits<double>::infinity(), "inf"};
       },
       "--min-margin must be a number of at least 20 (the default), not inf",
       "min_margin must be a number of at least 20 (the default), not inf"},
      {[](auto& g) {
         // A margin of 30 would pass the range check, so the refusal comes from the conflict with
         // the exact read.
         g.exactOnly = true;
         g.minimumMargin = {30, "30"};
       },
       "--min-margin applies to the model read, which --exact-only turns off",
       "min_margin applies to the model read, which exact_only turns off"},
      {[](auto& g) { g.format = "xml"; }, "--format must be jsonl or csv, not \"xml\"",
       "labels must be jsonl or csv, not \"xml\""},
      {[](auto& g) {
         // A dataset is named because the command line refuses options that shape an export when
         // there is none.
         g.dataset = "d";
         g.imageFormat = "gif";
       },
       "--image-format must be png or jpg, not \"gif\"", "image_format must be png or jpg, not \"gif\""},
      {[](auto& g) {
         // 80 is within 1 to 100; it is refused because the image format, not given, defaults to
         // PNG.
         g.dataset = "d";
         g.quality = number(80);
       },
       "--quality applies to JPEG images: give --image-format jpg",
       "quality applies to JPEG images: give image_format=\"jpg\""},
      {[](auto& g) {
         // With jpg chosen the quality applies, so its range is checked and 101 fails by one.
         g.dataset = "d";
         g.imageFormat = "jpg";
         g.quality = number(101);
       },
       "--quality must be a whole number from 1 to 100, not 101",
       "quality must be a whole number from 1 to 100, not 101"},
      {[](auto& g) {
         g.dataset = "d";
         g.band = "blur";
       },
       "--band must be fill, crop or keep, not \"blur\"", "band must be fill, crop or keep, not \"blur\""},
      {[](auto& g) { g.dataset = ""; }, "--dataset needs a directory", "directory must not be empty"},
      // what only the command line can be given
      {[](auto& g) { g.output = ""; }, "--output needs a file name", nullptr},
      {[](auto& g) { g.inputs.clear(); }, "no input given", nullptr},
      {[](auto& g) { g.band = "fill"; }, "--band shapes a dataset export: give --dataset DIR", nullptr},
      {[](auto& g) { g.overwrite = true; }, "--overwrite shapes a dataset export: give --dataset DIR", nullptr},
      {[](auto& g) {
         g.dataset = "d";
         g.censuses = true;
       },
       "--censuses and --dataset: a dataset has one label per census already", nullptr},
      {[](auto& g) {
         g.dataset = "d";
         g.output = "records.jsonl";
       },
       "--output and --dataset: the export writes into its directory", nullptr},
      {[](auto& g) { g.shard = "a"; }, "--shard NAME writes a shard of a fleet: give --dataset DIR", nullptr},
      {[](auto& g) {
         // The dataset is present so that the name itself is judged and not the lack of a dataset.
         g.shard = ".a";
         g.dataset = "d";
       },
       "--shard \".a\": a shard's name cannot start with '.'", nullptr},
      {[](auto& g) {
         g.shard = "a";
         g.dataset = "d";
         g.overwrite = true;
       },
       "--overwrite and --shard: a shard replaces itself when redone", nullptr},
      {[](auto& g) {
         g.shard = "a";
         g.dataset = "d";
         g.format = "csv";
       },
       "--format and --shard: a shard's labels are JSON Lines", nullptr},
      {[](auto& g) { g.index = ""; }, "--index needs a fleet's directory", nullptr},
      {[](auto& g) { g.index = "fleet"; },
       "--index DIR rebuilds a fleet's index from its shards and takes nothing else", nullptr},
      // two faults: the first in the command line's order is named
      {[](auto& g) {
         // Threads are set first here but the format is named, so the order comes from the checks
         // and not from the assignments.
         g.threads = number(0);
         g.format = "xml";
       },
       "--format must be jsonl or csv, not \"xml\"", nullptr},
      {[](auto& g) {
         g.inputs.clear();
         g.band = "blur";
       },
       "no input given", nullptr},
      {[](auto& g) { g.pixelFormat = "yuv420p"; }, "--pixel-format applies to raw frames only: give --raw WIDTHxHEIGHT",
       nullptr},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so no change carries over into the next one.
    GivenOptions given = reading();
    c.change(given);
    EXPECT_EQ(problem(given), c.commandLine);
    // The rows with two faults are null as well, so which fault comes first is checked for the
    // command line only.
    if (c.python) {
      EXPECT_EQ(problem(given, Dialect::Python), c.python);
    }
  }
  // A run that reads nothing: the index alone, with or without a progress bar.
  GivenOptions index;
  // This set starts without inputs. The same index on top of reading() is refused in the table,
  // because an input counts as something else given; noProgress does not.
  index.index = "fleet";
  index.noProgress = true;
  EXPECT_EQ(problem(index), "");
  GivenOptions memory;
  // Frames from memory stand in for the inputs, so an empty input list is accepted.
  memory.framesFromMemory = true;
  EXPECT_EQ(problem(memory, Dialect::Python), "");
}

TEST(Options, TheNameTablesListWhatTheRefusalsName) {
  EXPECT_EQ(reader::optionTakes(reader::Option::ImageFormat), "png or jpg");  // jpeg, an alias, is not listed
  EXPECT_EQ(reader::optionTakes(reader::Option::PixelFormat), "rgb24, bgr24, rgba or bgra");
  // Looks each value up again and compares the text. Two different names for one value would fail
  // here, so this table has no room for an alias.
  for (const auto& entry : reader::bandModeNames()) EXPECT_STREQ(reader::bandModeName(entry.value), entry.name);
  // every option has its place in both dialects
  for (const reader::OptionName& name : reader::optionNames()) {
    // Inputs are exempt from the leading dashes that every other option must have.
    EXPECT_TRUE(name.option == reader::Option::Inputs || std::string(name.commandLine).starts_with("--"));
    EXPECT_NE(std::string(name.python), "") << name.commandLine;
    // An option with no keyword goes by its command-line spelling even in Python's dialect; the
    // python field plays no part in this comparison.
    EXPECT_EQ(reader::optionName(name.option, Dialect::Python), name.keyword ? name.keyword : name.commandLine);
  }
}

}  // namespace
