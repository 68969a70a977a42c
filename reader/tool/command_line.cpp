// truckcast-read's command line, on our tools' convention (cli/convention.h): CLI11 reads the options,
// their values are checked here, and the help text says what each one does.
#include "reader/tool/command_line.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "cli/convention.h"
#include "cli/project_files.h"
#include "reader/reader.h"

namespace reader {

using cli::UsageError;

namespace {

// Registration, the lookup by count and the refusals all take the spelling from here, so they
// agree on an option's name.
std::string named(Option option) { return optionName(option, Dialect::CommandLine); }

// The text of a number, shown as written when the options model refuses it; text that is no number is
// refused in the same words, quoted. A number beyond the type's range becomes its nearest end, as refused.
template <class Number>
Given<Number> number(const std::string& text, Option option) {
  // from_chars takes neither leading blanks nor a plus sign and ignores the locale, so "8" reads
  // the same on every machine while " 8" and "+8" are refused.
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "8x" stops before the x, and an empty text yields an
  // error with nothing read. Out of range is let through here because its digits were well formed;
  // the end test still applies to it, so a huge number with letters after it is refused as text.
  if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
    throw UsageError(valueRefusal(option, Dialect::CommandLine, "\"" + text + "\""));
  // from_chars leaves `value` untouched at 0 when the number does not fit, so it has to be set
  // here, or a huge number would reach the options model as a zero.
  if (error == std::errc::result_out_of_range) {
    // strtod gives what from_chars withholds: "1e999" becomes infinity and "1e-999" becomes about
    // 0. For int64_t, "99999999999999999999" becomes 9223372036854775807, and with a minus sign in
    // front the lowest value. The test is made at compile time, so each number type gets only its
    // own branch.
    if constexpr (std::is_floating_point_v<Number>)
      value = static_cast<Number>(std::strtod(text.c_str(), nullptr));  // infinite, or about 0
    else value = text.starts_with('-') ? std::numeric_limits<Number>::lowest() : std::numeric_limits<Number>::max();
  }
  // The text travels with the value so that a message can show "1e999" as typed instead of the
  // infinity it became.
  return {value, text};
}

// "AxB" with the separator given: the two numbers of --raw (x) and --origin (,).
Given<NumberPair> numberPair(const std::string& text, char separator, Option option) {
  // Splits at the first separator: "1920x1080" splits at 4 and gives 1920 and 1080. Signs and
  // sizes are not judged here, so "-5,20" gives -5 and 20 and goes on to checkOptions().
  const size_t split = text.find(separator);
  int64_t numbers[2] = {0, 0};
  // Without a separator the loop does not run at all; `split` would be npos there, and the
  // pointers made from it would lie outside the text.
  bool read = split != std::string::npos;
  for (int part = 0; part < 2 && read; ++part) {
    // Part 0 is the text before the separator and part 1 the text after it, with the separator in
    // neither.
    const char* first = text.data() + (part == 0 ? 0 : split + 1);
    const char* last = part == 0 ? text.data() + split : text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, numbers[part]);
    // Each part must be used up entirely. "1920x1080x3" fails because its second part, "1080x3",
    // stops at the second x, and "x1080" fails on its empty first part. A number too large for
    // int64_t is refused here as well, not moved to the nearest end as number() does.
    read = error == std::errc() && end == last;
  }
  if (!read)
    throw UsageError(named(option) + " takes two whole numbers joined by '" + std::string(1, separator) + "', not \"" +
                     text + "\"");
  return {{numbers[0], numbers[1]}, text};
}

}  // namespace

// Works in two stages: the options are registered with the variables that receive them, then the
// callback given to parse() converts the texts and has checkOptions() judge them together. CLI11
// writes into these locals by reference, so they must stay alive until parse() returns. The result
// of parse() is passed on unchanged.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::ostream& out,
                                    std::ostream& err) {
  cli::CommandLine commandLine("truckcast-read", fullUsage());
  CLI::App& app = commandLine.app();
  // The values are taken as text, converted here, and checked by the options model, so that a refusal
  // says what the option accepts, as Python's does.
  GivenOptions given;
  // One text for each option that takes a value. An empty one does not tell whether the option was
  // given; the callback asks the app's count for that.
  std::string output, format, raw, pixelFormat, origin, threads, stream, dataset, imageFormat, quality, band;
  std::string minimumMargin, shard, index;
  // Inputs and flags go straight into `given`, since they need no conversion.
  app.add_option("inputs", given.inputs);
  // The short and the long name belong to one option, so counting the long name also finds a use
  // of -o.
  app.add_option("-o," + named(Option::Output), output);
  app.add_option(named(Option::Format), format);
  app.add_flag(named(Option::Censuses), given.censuses);
  app.add_option(named(Option::Raw), raw);
  app.add_option(named(Option::PixelFormat), pixelFormat);
  app.add_option(named(Option::Origin), origin);
  app.add_flag(named(Option::Search), given.search);
  app.add_option(named(Option::Threads), threads);
  app.add_option(named(Option::Stream), stream);
  app.add_flag(named(Option::NoProgress), given.noProgress);
  app.add_option(named(Option::Dataset), dataset);
  app.add_option(named(Option::ImageFormat), imageFormat);
  app.add_option(named(Option::Quality), quality);
  app.add_option(named(Option::Band), band);
  app.add_flag(named(Option::Overwrite), given.overwrite);
  app.add_flag(named(Option::KeepSuspect), given.keepSuspect);
  app.add_flag(named(Option::ExactOnly), given.exactOnly);
  app.add_option(named(Option::MinMargin), minimumMargin);
  app.add_option(named(Option::Shard), shard);
  app.add_option(named(Option::Index), index);

  // The callback depends on the arguments having been read already: both the counts and the texts
  // it looks at are filled by then. It reports a problem by throwing UsageError.
  return commandLine.parse(arguments, out, err, [&] {
    // Turns an option that was not used into an unset value, so that checkOptions() can tell a
    // missing option from one given with some text.
    const auto text = [&](Option option, const std::string& value) {
      return app.count(named(option)) > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    // These texts are passed on as they were typed; whether a format or a band is a known one is
    // left to checkOptions().
    given.output = text(Option::Output, output);
    given.format = text(Option::Format, format);
    given.pixelFormat = text(Option::PixelFormat, pixelFormat);
    given.dataset = text(Option::Dataset, dataset);
    given.imageFormat = text(Option::ImageFormat, imageFormat);
    given.band = text(Option::Band, band);
    given.shard = text(Option::Shard, shard);
    given.index = text(Option::Index, index);
    // Each conversion sits behind the test for its option, because the empty text of an unused one
    // would be refused as no number. The first malformed text throws, so one problem is reported
    // at a time and before any check by checkOptions(): with "--threads many" and an unknown
    // format, the message is about the threads.
    if (text(Option::Origin, origin)) given.origin = numberPair(origin, ',', Option::Origin);
    if (text(Option::Threads, threads)) given.threads = number<int64_t>(threads, Option::Threads);
    if (text(Option::Stream, stream)) given.stream = number<int64_t>(stream, Option::Stream);
    if (text(Option::Raw, raw)) given.raw = numberPair(raw, 'x', Option::Raw);
    if (text(Option::MinMargin, minimumMargin)) given.minimumMargin = number<double>(minimumMargin, Option::MinMargin);
    if (text(Option::Quality, quality)) given.quality = number<int64_t>(quality, Option::Quality);
    // The check sees all options at once. An empty answer means that nothing was refused;
    // otherwise the text is the message for the user.
    std::string problem = checkOptions(given, Dialect::CommandLine, options);
    // isatty() gives 0 when standard input is a pipe or a file, a sign that data was meant to be
    // read from there, so the message then adds how to ask for it. The comparison is with the
    // whole message: if checkOptions() words this case differently from noInputGiven, the hint is
    // lost.
    if (problem == noInputGiven && !isatty(STDIN_FILENO)) problem += ": give - to read standard input";
    if (!problem.empty()) throw UsageError(problem);
  });
}

// The options are registered without descriptions, so this text is where they are explained. Their
// names are written out by hand here, while parseCommandLine() takes them from optionName(): an
// option added, renamed or removed there has to be changed here too. Limits and defaults are
// mostly joined in from the constants and follow them by themselves; the casts to int drop any
// fraction, so a default of 12.5 would be shown as 12.
std::string fullUsage() {
  // Inside the raw literals every blank and line break is printed as it stands, so the columns are
  // aligned by hand. A closing parenthesis directly followed by a double quote ends a literal, so
  // the text itself must not contain that pair. Where a number is joined in, the next literal may
  // begin with the rest of its line, such as the parenthesis that closes the JPEG quality's
  // default.
  return R"(usage: truckcast-read [options] INPUT...
       truckcast-read --raw WIDTHxHEIGHT [--pixel-format FORMAT] [options] FILE|-...

Reads the truckcast screen channel (the row of one-pixel black and white cells that the module paints
along the top edge of the game's screen) back from captures, and writes one record per frame.

All inputs of one invocation form one sequence of frames, in the order given: one recording.

Inputs:
  FILE.png             a screenshot, recognised by its content: PNG (8 or 16 bits, grey, RGB, RGBA or
                       palette), JPEG, WebP or BMP (uncompressed or bit fields)
  DIRECTORY            the screenshots in it, whatever their formats, in natural order of their names
                       (frame-2 before frame-10); one that cannot be read is named, its census flagged
  FILE                 any other file is read as a video (Matroska, MP4, MOV, AVI, WebM, MPEG-TS, ...),
                       recognised by its content, not its name; e.g. truckcast-read capture.mkv
  -                    a video on standard input (a stream format: Matroska or MPEG-TS)
  --stream N           the video stream to read, by its index in the file (default: the first video
                       stream; audio and subtitles are ignored)
  --raw WxH            the inputs are raw frames (-f rawvideo), W by H pixels, for sources that are not
                       video files; "-" reads them from standard input
  --pixel-format F     raw pixel layout: rgb24 (default), bgr24, rgba or bgra

Where the screen is:
  --origin X,Y         the screen's top-left corner in the image (a window capture with a title bar)
  --search             find the screen's corner within the image's top-left )" +
         std::to_string(searchExtent) + " by " + std::to_string(searchExtent) + R"( pixels

How the cells are read:
  Cells that are one clean column each (PNG screenshots, lossless video) are read exactly. Where the exact
  read refuses, in a rescaled or lossy recording, a model of the recording's scaling, blur and levels,
  calibrated on its own frames, reads the text whose fit leads every other line of the grammar by a clear
  margin, and refuses the frame otherwise (low-margin, poor-fit).
  --min-margin X       the margin a model read needs, at least the default )" +
         std::to_string(static_cast<int>(defaultMinimumMargin)) +
         R"( (cost units: about nats of
                       log-likelihood between the best and the runner-up text)
  --exact-only         the exact read alone: no model read

Output:
  -o, --output FILE    write the records to FILE (default: standard output)
  --format jsonl|csv   JSON Lines (default; absent fields left out) or CSV (header row, empty cells)
  --censuses           one record per census instead of one per frame

)"
         "Dataset export (" +
         cli::projectFile("docs/dataset.md") + R"():
  --dataset DIR        write DIR/images/ (one image per complete census: its marker frame), DIR/labels.jsonl
                       (one line per image with its trucks; labels.csv with --format csv) and DIR/summary.json;
                       nothing goes to standard output
  --image-format png|jpg
                       the images' format (default png)
  --quality N          JPEG quality, )" +
         std::to_string(minimumJpegQuality) + " to " + std::to_string(maximumJpegQuality) + " (default " +
         std::to_string(defaultJpegQuality) + R"()
  --band fill|crop|keep
                       the channel's rows at the top: filled from the row below them (default), cropped off,
                       or kept
  --overwrite          replace an earlier export in DIR: only the files its summary.json lists are
                       removed; a DIR that is not empty and holds no export is refused
  --keep-suspect       export the censuses that look incomplete too (the recorder dropped frames), each
                       label flagged "suspect"; by default they are skipped
  --shard NAME         with --dataset DIR: write the inputs as the shard DIR/NAME of a fleet, whole or not
                       at all, kept when it is complete for the same files and options
  --index DIR          rebuild a fleet's DIR/labels.jsonl, summary.json and index.html from its shards

Records per frame, fields in this order:
  source       the file, or "-" for standard input
  frame        position in the sequence, from 0
  pts          a video frame's presentation time stamp, in its stream's time base
  time         a video frame's time in seconds from the start of its stream
  status       marker | detection | no-signal | unreadable
  line         the text without its newline, when read
  id distance angleToPlayer heading speed
               the five values of a marker or a detection (signed integers)
  census       from 0 at the first marker, +1 at each marker; absent before the first marker and after an
               unreadable frame until the next marker (that frame may have been a marker)
  censusFrame  the frame of that census's marker: when the detection was measured
  duplicate    for a marker or a detection: true when the capture repeated the frame before (a detection
               line equal to the previous frame's, a marker after a marker with the same picture)
  reason       for no-signal and unreadable: no-cells | grey-cells | column-mismatch | no-newline | bad-field
               | overlay | low-margin | poor-fit | decode-error
  detail       the reason in words
  method       "model" for a frame that the model read (or refused); absent for the exact read
  margin       with method: the best text's lead over the runner-up

Records per census (--censuses): census, source, censusFrame, lastFrame, detections (each with its frame
and five values, and method and margin for a line the model read; repeated frames left out), and,
present when true: interrupted (an unreadable frame ended the census, or a frame without signal fell
among its lines: detections may be missing), merged (an id repeats: a marker was lost), cutOff (the
recording ends on its marker or a detection); repeats (the frames that repeated the one before), and
suspect when the census looks incomplete, as if the recorder dropped frames: missing-id (a truck that
the censuses on both sides have is not in it, listed in missing), merged, repeated-frames (repeats near
it in a recording at the game's frame rate) or failed-input. In CSV, one row per detection of a census.

Other options:
  --threads N          decode N PNG files at a time, or a video on N threads, and encode N dataset images
                       at a time (default: one per core); the output keeps input order
  --no-progress        no progress bar (it is shown on standard error only when that is a terminal)
  -h, --help           this text
  --version            the version

An option takes its value as the next argument or after "=" (--origin=5,20); after "--" every argument
is an input.

The run ends with a summary on standard error: the frames read, by status and reason, what the model's
calibration found ("scaled 0.667 from 1920 wide, bicubic, limited range"), and what an export wrote
and skipped. When censuses look incomplete (suspect), a warning gives their share and what to do: the
channel has no frame counter, so the detections of frames the recorder dropped are lost. A video below
)" + std::to_string(static_cast<int>(lowestFrameRate)) +
         R"( frames per second is warned of too: its drops may leave no sign at all.
Exit status: 0 when every input was read and a frame carried the channel; 1 when an input could not be
read at all (the message on standard error names it; the other inputs are still read), when no frame was
read, when no frame carried the channel (the likeliest causes follow the summary), or when the records
could not be written; 2 for a usage error, an -o FILE that is one of the inputs or cannot be opened, or a
--dataset DIR that is refused; 3 when the export failed (none of its files is left).
-o FILE is written beside FILE under a temporary name and renamed over it once complete.
A frame that cannot be read is never a detection: it is reported as unreadable, with its reason.
)";
}

}  // namespace reader
