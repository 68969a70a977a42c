// The options of a run of the receiver, one model for truckcast-read's command line and the Python
// module's calls: their defaults, the names of their values, their limits, and the one check that says
// what is wrong with a set of them. The callers only turn their arguments into the model's types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/decode/cells.h"
#include "reader/output.h"
#include "reader/decode/recording_reader.h"

namespace reader {

// The limits of the options. More threads than this is a typing error, not a machine.
constexpr int64_t maximumThreads = 1024;
// Far beyond the streams of any container: a larger index is a typing error.
constexpr int64_t maximumStreamIndex = 1 << 20;
constexpr int64_t minimumJpegQuality = 1, maximumJpegQuality = 100;
constexpr int defaultJpegQuality = 90;

// The size and pixel layout of raw frames (--raw, --pixel-format).
struct RawGeometry {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format = PixelFormat::Rgb24;
};

// What is read, and how: the options of the input pipeline (PipelineOptions adds the run's plumbing).
struct ReadOptions {
  // Screenshots (PNG, JPEG, WebP, BMP), video files (any file that is not an image, by content),
  // directories of screenshots, and "-": a video (Matroska, MPEG-TS) on standard input.
  std::vector<std::string> inputs;
  std::optional<RawGeometry> raw;  // set: the inputs are raw frame streams
  ReadSettings settings;
  ModelSettings model;        // the model read where the exact read refuses
  int threads = 0;            // screenshots decoded at a time, a video decoder's threads; 0: one per core
  std::optional<int> stream;  // the video stream to read (its index in the file); unset: the first one
};

// The dataset export's images and labels.
enum class ImageFormat { Png, Jpeg };
enum class BandMode { Fill, Crop, Keep };
const char* bandModeName(BandMode mode);  // "fill", "crop", "keep"

// How a dataset export shapes what it writes (DatasetOptions adds where and what from).
struct ExportOptions {
  ImageFormat imageFormat = ImageFormat::Png;
  int quality = defaultJpegQuality;  // JPEG, minimumJpegQuality to maximumJpegQuality
  BandMode band = BandMode::Fill;
  OutputFormat labels = OutputFormat::Jsonl;
  bool overwrite = false;
  bool keepSuspect = false;  // export the censuses that look incomplete too, flagged
};

// Everything a run takes: truckcast-read's whole command line; each Python call takes its share.
struct Options {
  ReadOptions read;
  OutputFormat format = OutputFormat::Jsonl;  // of the records, or of a dataset's labels
  bool censuses = false;                      // one record per census instead of one per frame
  std::string output;                         // the file the records go to; empty or "-": standard output
  bool progress = true;                       // a progress bar, where the caller can show one
  std::optional<std::string> dataset;         // the dataset export's directory, instead of records
  ExportOptions exported;                     // its labels' format is `format`
  std::optional<std::string> shard;           // the inputs become the shard DATASET/NAME of a fleet
  std::optional<std::string> index;           // the fleet's index rebuilt from its shards, nothing read
};

// Each option, as the command line and Python name it.
enum class Option {
  Inputs,
  Output,
  Format,
  Censuses,
  Raw,
  PixelFormat,
  Origin,
  Search,
  Threads,
  Stream,
  NoProgress,
  Dataset,
  ImageFormat,
  Quality,
  Band,
  Overwrite,
  KeepSuspect,
  ExactOnly,
  MinMargin,
  Shard,
  Index,
};

struct OptionName {
  Option option;
  const char* commandLine;  // "--threads"; "" for the inputs, which are positional
  const char* keyword;      // the Python keyword, or null when Python has none
  const char* python;       // what stands for it in Python, in words: its calls, or why it has none
};
std::span<const OptionName> optionNames();

// Whose words a refusal is in: the command line's ("--raw WIDTHxHEIGHT") or Python's ("raw=(w, h)").
enum class Dialect { CommandLine, Python };
const char* optionName(Option option, Dialect dialect);

// A value of a name table: the name that the command line and Python give for it.
template <class Value>
struct Named {
  const char* name;
  Value value;
};
// The name tables, in the order the refusals list them; a name after the first for the same value is
// an alias that the refusals do not list (jpeg for jpg).
std::span<const Named<OutputFormat>> outputFormatNames();
std::span<const Named<PixelFormat>> rawPixelFormatNames();
std::span<const Named<ImageFormat>> imageFormatNames();
std::span<const Named<BandMode>> bandModeNames();
// The name of a value in its table (its first, not an alias).
template <class Value>
const char* nameOf(std::span<const Named<Value>> table, Value value) {
  for (const Named<Value>& entry : table)
    if (entry.value == value) return entry.name;
  return "?";
}

// What an option takes, in words, as its refusals say: "a whole number from 1 to 1024", "jsonl or csv".
std::string optionTakes(Option option);
// "--threads must be a whole number from 1 to 1024, not 0", the value `written` as the user wrote it:
// the refusal of a bad value, also for a caller that cannot convert it to the option's type.
std::string valueRefusal(Option option, Dialect dialect, const std::string& written);

// A value as the caller got it: converted to its type, and as the user wrote it, which a refusal shows
// ("0", "(0, 10)", "2**70" beyond any int64, whose value is then the nearest that is).
template <class Value>
struct Given {
  Value value{};
  std::string written;
};
// Two whole numbers: --raw's width and height, --origin's x and y.
struct NumberPair {
  int64_t first = 0;
  int64_t second = 0;
};

// The options as a caller was given them, each converted to its type and nothing checked; unset (or
// false) for an option not given. A flag given as false is not given.
struct GivenOptions {
  std::vector<std::string> inputs;
  bool framesFromMemory = false;  // the Python Recording and read_frame: no input is named
  std::optional<std::string> output;
  std::optional<std::string> format;
  bool censuses = false;
  std::optional<Given<NumberPair>> raw;
  std::optional<std::string> pixelFormat;
  std::optional<Given<NumberPair>> origin;
  bool search = false;
  std::optional<Given<int64_t>> threads;
  std::optional<Given<int64_t>> stream;
  bool noProgress = false;
  std::optional<std::string> dataset;
  std::optional<std::string> imageFormat;
  std::optional<Given<int64_t>> quality;
  std::optional<std::string> band;
  bool overwrite = false;
  bool keepSuspect = false;
  bool exactOnly = false;
  std::optional<Given<double>> minimumMargin;
  std::optional<std::string> shard;
  std::optional<std::string> index;
};

// What is wrong with the given options, in the dialect's words, or "" when nothing is; then `options`
// holds what they ask for, the defaults in place of what was not given.
std::string checkOptions(const GivenOptions& given, Dialect dialect, Options& options);

// The refusal of a run that names no input, which the command line words further for its standard input.
extern const char* const noInputGiven;

}  // namespace reader
