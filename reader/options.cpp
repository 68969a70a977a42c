// The one check of a run's options: each refusal written once, with the option named in the words of the
// command line or of Python, so that both refuse a bad value alike.
#include "reader/options.h"

#include <cmath>
#include <iterator>

#include "reader/fleet.h"

namespace reader {

// Turns the options as given by the command line or Python into a checked Options, or into one
// sentence saying what is wrong. checkOptions resets the result and hands it to a Check, whose
// run() goes through the options in a fixed order, stores the accepted values and stops at the
// first refusal; an empty string means success. The name tables serve both sides: values are
// looked up in them, and the refusals list their choices from them. Later checks read values that
// earlier ones stored, so the order of the steps matters.
const char* const noInputGiven = "no input given";

namespace {

// Each row holds the option, its command-line name, its Python keyword and where Python takes it.
// A null keyword means Python has no such argument, and optionName then falls back to the
// command-line name.
constexpr OptionName names[] = {
    {Option::Inputs, "", "inputs", "read() and censuses() take them as arguments, export_dataset() as `inputs`"},
    {Option::Output, "--output", nullptr, "the calls return the records"},
    {Option::Format, "--format", "labels", "export_dataset(labels=); read() returns dicts"},
    {Option::Censuses, "--censuses", nullptr, "the call censuses() instead of read()"},
    {Option::Raw, "--raw", "raw", "read(), censuses(), export_dataset()"},
    {Option::PixelFormat, "--pixel-format", "pixel_format", "read(), censuses(), export_dataset()"},
    {Option::Origin, "--origin", "origin", "every call"},
    {Option::Search, "--search", "search", "every call"},
    {Option::Threads, "--threads", "threads", "read(), censuses(), export_dataset()"},
    {Option::Stream, "--stream", "stream", "read(), censuses(), export_dataset()"},
    {Option::NoProgress, "--no-progress", nullptr, "Python shows no progress bar"},
    {Option::Dataset, "--dataset", "directory", "export_dataset()"},
    {Option::ImageFormat, "--image-format", "image_format", "export_dataset()"},
    {Option::Quality, "--quality", "quality", "export_dataset()"},
    {Option::Band, "--band", "band", "export_dataset()"},
    {Option::Overwrite, "--overwrite", "overwrite", "export_dataset()"},
    {Option::KeepSuspect, "--keep-suspect", "keep_suspect", "export_dataset()"},
    {Option::ExactOnly, "--exact-only", "exact_only", "every call"},
    {Option::MinMargin, "--min-margin", "min_margin", "every call"},
    {Option::Shard, "--shard", nullptr, "export_datasets() names a shard after its recording"},
    {Option::Index, "--index", nullptr, "export_datasets() rebuilds the index after its shards"},
};

constexpr Named<OutputFormat> outputFormats[] = {{"jsonl", OutputFormat::Jsonl}, {"csv", OutputFormat::Csv}};
constexpr Named<PixelFormat> rawPixelFormats[] = {{"rgb24", PixelFormat::Rgb24},
                                                  {"bgr24", PixelFormat::Bgr24},
                                                  {"rgba", PixelFormat::Rgba},
                                                  {"bgra", PixelFormat::Bgra}};
// Both "jpg" and "jpeg" are accepted. The spelling that comes first is the one choices() lists, so
// a refusal offers "png or jpg".
constexpr Named<ImageFormat> imageFormats[] = {
    {"png", ImageFormat::Png}, {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg}};
constexpr Named<BandMode> bandModes[] = {{"fill", BandMode::Fill}, {"crop", BandMode::Crop}, {"keep", BandMode::Keep}};

// "jsonl or csv", "rgb24, bgr24, rgba or bgra": the names of a table, its aliases left out.
template <class Value>
std::string choices(std::span<const Named<Value>> table) {
  std::vector<const char*> listed;
  for (size_t i = 0; i < table.size(); ++i) {
    bool alias = false;
    // An entry is an alias when an earlier one has the same value: "jpeg" at index 2 matches "jpg"
    // at index 1 and is not listed.
    for (size_t j = 0; j < i; ++j) alias = alias || table[j].value == table[i].value;
    if (!alias) listed.push_back(table[i].name);
  }
  std::string text;
  // The last name is joined with " or ", those between with a comma. Of two names the second is
  // already the last, so no comma appears.
  for (size_t i = 0; i < listed.size(); ++i)
    text += (i == 0 ? "" : i + 1 == listed.size() ? " or " : ", ") + std::string(listed[i]);
  return text;
}

// The match is exact and case-sensitive: "JPG" finds nothing, and the caller refuses it.
template <class Value>
std::optional<Value> lookUp(std::span<const Named<Value>> table, const std::string& name) {
  for (const Named<Value>& entry : table)
    if (name == entry.name) return entry.value;
  return std::nullopt;
}

std::string wholeNumbers(int64_t minimum, int64_t maximum) {
  return "a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Both ends are included. Callers test the wide value here before they cast it to a narrower
// integer, where an oversized number could change into an acceptable one.
bool within(int64_t value, int64_t minimum, int64_t maximum) { return value >= minimum && value <= maximum; }

// The checks in the order the command line has always made them, so that of two faults the same is named.
class Check {
 public:
  Check(const GivenOptions& asked, Dialect words, Options& result) : given(asked), dialect(words), options(result) {}

  // Returns the first problem found, or an empty string when there is none. Values stored before a
  // refusal stay in the result, so it is fit for use only after an empty return.
  std::string run() {
    // An output that was not given is stored as an empty name on the next line, so one given as
    // empty must be refused while the two can still be told apart.
    if (given.output && given.output->empty()) return name(Option::Output) + " needs a file name";
    options.output = given.output.value_or("");
    options.censuses = given.censuses;
    options.progress = !given.noProgress;
    // Without a given format, the default in Options stands. shard() and dataset() read the stored
    // format later, so it has to be settled here.
    if (given.format && !pick(outputFormatNames(), *given.format, options.format))
      return refuseName(Option::Format, *given.format);
    ReadOptions& read = options.read;
    read.inputs = given.inputs;
    read.settings.search = given.search;
    if (given.origin) {
      const NumberPair& origin = given.origin->value;
      // A coordinate may be 0, the image's edge, whereas a side of a raw frame below starts at 1.
      if (!within(origin.first, 0, maximumImageSide) || !within(origin.second, 0, maximumImageSide))
        return name(Option::Origin) + " " + given.origin->written + ": each coordinate must be " +
               wholeNumbers(0, maximumImageSide);
      read.settings.origin = Origin{static_cast<int32_t>(origin.first), static_cast<int32_t>(origin.second)};
    }
    if (given.threads) {
      if (!within(given.threads->value, 1, maximumThreads)) return refuse(Option::Threads, given.threads->written);
      read.threads = static_cast<int>(given.threads->value);
    }
    if (given.stream) {
      // The conflict with raw frames is named before the range is checked, so a stream number that
      // is also out of range gets this message.
      if (given.raw) return name(Option::Stream) + " applies to video files, not to raw frames";
      if (!within(given.stream->value, 0, maximumStreamIndex)) return refuse(Option::Stream, given.stream->written);
      read.stream = static_cast<int>(given.stream->value);
    }
    if (given.pixelFormat && !given.raw)
      return name(Option::PixelFormat) + " applies to raw frames only: give " +
             (dialect == Dialect::Python ? "raw=(width, height)" : "--raw WIDTHxHEIGHT");
    if (given.raw) {
      const NumberPair& raw = given.raw->value;
      if (!within(raw.first, 1, maximumImageSide) || !within(raw.second, 1, maximumImageSide))
        return name(Option::Raw) + " " + given.raw->written + ": each side must be " +
               wholeNumbers(1, maximumImageSide);
      // RGB24 holds unless a pixel format was given; pick() then overwrites it in place.
      RawGeometry geometry{static_cast<int32_t>(raw.first), static_cast<int32_t>(raw.second), PixelFormat::Rgb24};
      if (given.pixelFormat && !pick(rawPixelFormatNames(), *given.pixelFormat, geometry.format))
        return refuseName(Option::PixelFormat, *given.pixelFormat);
      read.raw = geometry;
    }
    read.model.exactOnly = given.exactOnly;
    if (given.minimumMargin) {
      // A lower margin would trade wrong records for reads: only a stricter one is taken.
      const double margin = given.minimumMargin->value;
      // The finiteness test is needed beside the comparison: NaN is not less than anything, and
      // infinity is above the minimum, so both would pass. A margin equal to the default is
      // accepted.
      if (!std::isfinite(margin) || margin < defaultMinimumMargin)
        return refuse(Option::MinMargin, given.minimumMargin->written);
      if (given.exactOnly)
        return name(Option::MinMargin) + " applies to the model read, which " + name(Option::ExactOnly) + " turns off";
      read.model.minimumMargin = margin;
    }
    // This comes before the check for inputs, because rebuilding an index has none. The checks
    // above have already run, so a bad thread count is reported before the complaint that the
    // index stands alone.
    if (given.index) return index();
    if (std::string problem = shard(); !problem.empty()) return problem;
    // Frames handed over in memory stand in for input paths, so an empty list is accepted with
    // them.
    if (given.inputs.empty() && !given.framesFromMemory) return noInputGiven;
    return dataset();
  }

 private:
  std::string name(Option option) const { return optionName(option, dialect); }

  // Leaves the value untouched when the name is unknown, so a default already in it survives.
  template <class Value>
  bool pick(std::span<const Named<Value>> table, const std::string& text, Value& value) const {
    const std::optional<Value> found = lookUp(table, text);
    if (found) value = *found;
    return found.has_value();
  }

  std::string refuse(Option option, const std::string& written) const { return valueRefusal(option, dialect, written); }
  std::string refuseName(Option option, const std::string& text) const { return refuse(option, quoted(text)); }

  // --index DIR takes nothing else: it reads nothing.
  std::string index() {
    if (given.index->empty()) return name(Option::Index) + " needs a fleet's directory";
    // An option newly added to GivenOptions has to be added here as well if it must not be
    // combined with the index, or it would be accepted without effect.
    const bool alone = given.inputs.empty() && !given.output && !given.format && !given.censuses && !given.raw &&
                       !given.pixelFormat && !given.origin && !given.search && !given.threads && !given.stream &&
                       !given.dataset && !given.imageFormat && !given.quality && !given.band && !given.overwrite &&
                       !given.keepSuspect && !given.exactOnly && !given.minimumMargin && !given.shard;
    if (!alone) return name(Option::Index) + " DIR rebuilds a fleet's index from its shards and takes nothing else";
    options.index = given.index;
    return "";
  }

  std::string shard() {
    if (!given.shard) return "";
    // Only the presence of a dataset is tested here; an empty directory name is refused afterwards
    // by dataset().
    if (!given.dataset)
      return name(Option::Shard) + " NAME writes a shard of a fleet: give " + name(Option::Dataset) + " DIR";
    if (std::string problem = shardNameProblem(*given.shard); !problem.empty())
      return name(Option::Shard) + " " + quoted(*given.shard) + ": " + problem;
    if (given.overwrite)
      return name(Option::Overwrite) + " and " + name(Option::Shard) + ": a shard replaces itself when redone";
    // Tests the stored format rather than the given one, so naming jsonl explicitly is allowed
    // with a shard.
    if (options.format != OutputFormat::Jsonl)
      return name(Option::Format) + " and " + name(Option::Shard) + ": a shard's labels are JSON Lines";
    options.shard = given.shard;
    return "";
  }

  std::string dataset() {
    ExportOptions& exported = options.exported;
    if (!given.dataset) {
      // Without a dataset these options would do nothing, so they are refused. If several were
      // given, the first in this table is named. A shard needs no row, as shard() has already
      // refused it.
      const struct {
        Option option;
        bool given;
      } shaping[] = {{Option::ImageFormat, given.imageFormat.has_value()},
                     {Option::Quality, given.quality.has_value()},
                     {Option::Band, given.band.has_value()},
                     {Option::Overwrite, given.overwrite},
                     {Option::KeepSuspect, given.keepSuspect}};
      for (const auto& option : shaping)
        if (option.given)
          return name(option.option) + " shapes a dataset export: give " + name(Option::Dataset) + " DIR";
      return "";
    }
    if (given.dataset->empty())
      return dialect == Dialect::Python ? name(Option::Dataset) + " must not be empty"
                                        : name(Option::Dataset) + " needs a directory";
    if (given.censuses)
      return name(Option::Censuses) + " and " + name(Option::Dataset) + ": a dataset has one label per census already";
    if (given.output)
      return name(Option::Output) + " and " + name(Option::Dataset) + ": the export writes into its directory";
    options.dataset = given.dataset;
    exported.labels = options.format;
    exported.overwrite = given.overwrite;
    exported.keepSuspect = given.keepSuspect;
    // Must come before the quality check, which reads the image format stored here.
    if (given.imageFormat && !pick(imageFormatNames(), *given.imageFormat, exported.imageFormat))
      return refuseName(Option::ImageFormat, *given.imageFormat);
    if (given.quality) {
      // The stored value is compared, so "jpg" and "jpeg" both allow a quality. If no image format
      // was given, the default in ExportOptions decides.
      if (exported.imageFormat != ImageFormat::Jpeg)
        return name(Option::Quality) + " applies to JPEG images: give " +
               (dialect == Dialect::Python ? "image_format=\"jpg\"" : "--image-format jpg");
      if (!within(given.quality->value, minimumJpegQuality, maximumJpegQuality))
        return refuse(Option::Quality, given.quality->written);
      exported.quality = static_cast<int>(given.quality->value);
    }
    if (given.band && !pick(bandModeNames(), *given.band, exported.band)) return refuseName(Option::Band, *given.band);
    return "";
  }

  // References to the caller's objects: both must outlive the Check, which checkOptions ensures by
  // using it within one expression.
  const GivenOptions& given;
  const Dialect dialect;
  Options& options;
};

}  // namespace

std::span<const OptionName> optionNames() { return names; }

// In Python's words Option::Dataset is "directory", while Option::Output, which has no keyword,
// stays "--output". An option without a row gives "?".
const char* optionName(Option option, Dialect dialect) {
  for (const OptionName& entry : names)
    if (entry.option == option) return dialect == Dialect::Python && entry.keyword ? entry.keyword : entry.commandLine;
  return "?";
}

std::span<const Named<OutputFormat>> outputFormatNames() { return outputFormats; }
std::span<const Named<PixelFormat>> rawPixelFormatNames() { return rawPixelFormats; }
std::span<const Named<ImageFormat>> imageFormatNames() { return imageFormats; }
std::span<const Named<BandMode>> bandModeNames() { return bandModes; }

const char* bandModeName(BandMode mode) { return nameOf(bandModeNames(), mode); }

// Completes the phrase "must be ..." in valueRefusal. The choices and limits come from the tables
// and constants that the checks use, so the text follows when those change.
std::string optionTakes(Option option) {
  switch (option) {
    case Option::Format: return choices(outputFormatNames());
    case Option::PixelFormat: return choices(rawPixelFormatNames());
    case Option::ImageFormat: return choices(imageFormatNames());
    case Option::Band: return choices(bandModeNames());
    case Option::Threads: return wholeNumbers(1, maximumThreads);
    case Option::Stream: return wholeNumbers(0, maximumStreamIndex);
    case Option::Quality: return wholeNumbers(minimumJpegQuality, maximumJpegQuality);
    case Option::MinMargin:
      // The cast keeps the number short, as std::to_string prints a double with six decimals. It
      // suits a whole default only, since a fraction would be dropped from the text.
      return "a number of at least " + std::to_string(static_cast<int>(defaultMinimumMargin)) + " (the default)";
    default: return "a value";
  }
}

std::string valueRefusal(Option option, Dialect dialect, const std::string& written) {
  // The parentheses make the first sum a std::string; without them two character pointers would be
  // added, which does not compile. A thread count of 0 on the command line reads "--threads must
  // be a whole number from 1 to", the maximum, then ", not 0".
  return optionName(option, dialect) + (" must be " + optionTakes(option)) + ", not " + written;
}

std::string checkOptions(const GivenOptions& given, Dialect dialect, Options& options) {
  // Clears what an earlier call may have left, since run() skips the fields of options that were
  // not given.
  options = Options{};
  return Check(given, dialect, options).run();
}

}  // namespace reader
