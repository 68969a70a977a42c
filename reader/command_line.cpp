// truckcast-read's command line, on our tools' convention (cli/convention.h): CLI11 reads the options,
// their values are checked here, and the help text says what each one does.
#include "reader/command_line.h"

#include <charconv>
#include <cmath>

#include "cli/convention.h"

namespace reader {

using cli::UsageError;

namespace {

// Turns one option's text into a number within [minimum, maximum], both ends allowed, or throws a
// UsageError that names `what` and quotes the text. parsePair and the checks in parseCommandLine
// use it for every whole number, so the refusals all read alike.
int32_t parseInteger(const std::string& text, const std::string& what, int32_t minimum, int32_t maximum) {
  int32_t value = 0;
  // from_chars skips no leading spaces, takes no plus sign and ignores the locale, so " 8" and
  // "+8" are refused while "-5" and "007" parse. Empty text, or a number too large for int32_t
  // such as 3000000000, comes back as an error instead of a wrapped value.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse stops at the first character that is no digit and still reports success: "12x" gives
  // 12 with `end` at the x. Only the comparison with the end of the text refuses it. The error is
  // tested first, so `value` counts only after a successful parse.
  if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
    throw UsageError(what + " must be a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not \"" + text + "\"");
  return value;
}

// "AxB" with the separator given: the two numbers of --raw (x) and --origin (,).
std::pair<int32_t, int32_t> parsePair(const std::string& text, char separator, const std::string& what, int32_t minimum,
                                      int32_t maximum) {
  // The split is at the first separator. In "1x2x3" the second half is "2x3", which parseInteger
  // refuses; a missing half, as in "5,", is empty text and is refused there too.
  size_t split = text.find(separator);
  // This test has to come before the substr calls. With npos the first half would be the whole
  // text, and split + 1 would wrap to 0 and make the second half the whole text as well, so "1920"
  // would pass as 1920 by 1920.
  if (split == std::string::npos)
    throw UsageError(what + " takes two numbers joined by '" + std::string(1, separator) + "', not \"" + text + "\"");
  // Both numbers share one range. Braces evaluate from left to right, so when both halves are
  // wrong the message quotes the first.
  return {parseInteger(text.substr(0, split), what, minimum, maximum),
          parseInteger(text.substr(split + 1), what, minimum, maximum)};
}

// The match is exact and case-sensitive: "RGB24" is refused. parseCommandLine calls it only when
// --pixel-format was given, so the default layout is chosen there and not here.
PixelFormat parsePixelFormat(const std::string& text) {
  if (text == "rgb24") return PixelFormat::Rgb24;
  if (text == "bgr24") return PixelFormat::Bgr24;
  if (text == "rgba") return PixelFormat::Rgba;
  if (text == "bgra") return PixelFormat::Bgra;
  throw UsageError("--pixel-format must be rgb24, bgr24, rgba or bgra, not \"" + text + "\"");
}

}  // namespace

// Works in two steps: the options are declared to CLI11, then the lambda given to parse turns
// their texts into fields of `options` and tests which of them go together. `options` is filled as
// the checks proceed, so after a refusal it may be partly set and is not to be used.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::ostream& out,
                                    std::ostream& err) {
  cli::CommandLine commandLine("truckcast-read", fullUsage());
  CLI::App& app = commandLine.app();
  // The values are taken as text and checked below, so that a refusal says what the option accepts.
  std::string format, raw, pixelFormat, origin, threads, stream, dataset, imageFormat, quality, band, minimumMargin;
  // A name without dashes makes this the positional argument, and the vector collects every input
  // in the order given, which is the order of the frame sequence. It isn't marked as required
  // here; the lambda refuses an empty list.
  app.add_option("inputs", options.inputs);
  app.add_option("-o,--output", options.output);
  app.add_option("--format", format);
  app.add_flag("--censuses", options.censuses);
  app.add_option("--raw", raw);
  app.add_option("--pixel-format", pixelFormat);
  app.add_option("--origin", origin);
  app.add_flag("--search", options.search);
  app.add_option("--threads", threads);
  app.add_option("--stream", stream);
  // The field starts out true and the flag has to clear it, hence a callback where the other flags
  // are bound to their fields directly.
  app.add_flag_callback("--no-progress", [&] { options.progress = false; });
  app.add_option("--dataset", dataset);
  app.add_option("--image-format", imageFormat);
  app.add_option("--quality", quality);
  app.add_option("--band", band);
  app.add_flag("--overwrite", options.overwrite);
  app.add_flag("--exact-only", options.model.exactOnly);
  app.add_option("--min-margin", minimumMargin);
  // Asks whether the option appeared, not whether its text is empty, so that an explicit empty
  // value such as --format= is refused and not taken for an absent option. The long name also
  // counts uses of -o.
  const auto given = [&](const char* name) { return app.count(name) > 0; };

  // The lambda holds the local texts by reference, so they must outlive the parse. The first check
  // that throws ends the rest: with several mistakes the order below, not the order on the command
  // line, decides which one is reported.
  return commandLine.parse(arguments, out, err, [&] {
    // An empty `output` already stands for standard output, so without this check an empty name,
    // say from an unset shell variable, would quietly send the records there. "-" passes.
    if (given("--output") && options.output.empty()) throw UsageError("--output needs a file name");
    if (given("--format")) {
      if (format == "jsonl") options.format = OutputFormat::Jsonl;
      else if (format == "csv") options.format = OutputFormat::Csv;
      else throw UsageError("--format must be jsonl or csv, not \"" + format + "\"");
    }
    if (given("--origin")) {
      // "5,20" gives x = 5 and y = 20. Zero is allowed, since the screen may start in the image's
      // very corner, whereas --raw needs sides of at least 1.
      auto [x, y] = parsePair(origin, ',', "--origin", 0, maximumImageSide);
      options.origin = Origin{x, y};
    }
    // 0 is the field's own value for one thread per core. It can't be typed: leaving the option
    // out is how to ask for it.
    if (given("--threads")) options.threads = parseInteger(threads, "--threads", 1, 1024);
    if (given("--stream")) {
      if (given("--raw")) throw UsageError("--stream applies to video files, not to raw frames");
      // Index 0 is a valid stream, which is why the field is an optional: unset means the first
      // video stream, not stream 0.
      options.stream = parseInteger(stream, "--stream", 0, 1 << 20);
    }
    // Without --raw the layout's text would never be looked at, so the option is refused and not
    // silently ignored.
    if (given("--pixel-format") && !given("--raw"))
      throw UsageError("--pixel-format applies to raw frames only: give --raw WIDTHxHEIGHT");
    if (given("--raw")) {
      // "1920x1080" becomes width 1920 and height 1080. The layout is parsed after the size, so a
      // bad size is reported before a bad layout.
      auto [width, height] = parsePair(raw, 'x', "--raw", 1, maximumImageSide);
      options.raw =
          RawGeometry{width, height, given("--pixel-format") ? parsePixelFormat(pixelFormat) : PixelFormat::Rgb24};
    }
    if (given("--min-margin")) {
      // A lower margin would trade wrong records for reads: only a stricter one is taken.
      double value = 0;
      auto [end, error] = std::from_chars(minimumMargin.data(), minimumMargin.data() + minimumMargin.size(), value);
      // from_chars also reads "inf" and "nan" as numbers. Neither compares as less than the
      // default, so the range test alone would let them through; isfinite stops them. The default
      // itself is accepted.
      if (error != std::errc() || end != minimumMargin.data() + minimumMargin.size() || !std::isfinite(value) ||
          value < defaultMinimumMargin)
        throw UsageError("--min-margin must be a number of at least " +
                         std::to_string(static_cast<int>(defaultMinimumMargin)) + " (the default), not \"" +
                         minimumMargin + "\"");
      options.model.minimumMargin = value;
    }
    // --exact-only is a flag bound to its field, so it is already set here whichever of the two
    // options came first.
    if (given("--min-margin") && options.model.exactOnly)
      throw UsageError("--min-margin applies to the model read, which --exact-only turns off");
    if (options.inputs.empty()) throw UsageError("no input given");
    if (given("--dataset")) {
      if (dataset.empty()) throw UsageError("--dataset needs a directory");
      options.dataset = dataset;
      // The dataset itself stays compatible with --format, which then picks labels.jsonl or
      // labels.csv.
      if (options.censuses) throw UsageError("--censuses and --dataset: a dataset has one label per census already");
      if (given("--output")) throw UsageError("--output and --dataset: the export writes into its directory");
    } else {
      // From here on the checks of these options can rely on a dataset being set. A new option
      // that only shapes the export belongs in this list, or it would be accepted without effect.
      for (const char* name : {"--image-format", "--quality", "--band", "--overwrite"})
        if (given(name)) throw UsageError(std::string(name) + " shapes a dataset export: give --dataset DIR");
    }
    // Has to run before the --quality check, which reads the format chosen here.
    if (given("--image-format")) {
      if (imageFormat == "png") options.imageFormat = ImageFormat::Png;
      else if (imageFormat == "jpg" || imageFormat == "jpeg") options.imageFormat = ImageFormat::Jpeg;
      else throw UsageError("--image-format must be png or jpg, not \"" + imageFormat + "\"");
    }
    if (given("--quality")) {
      // PNG is the default, so --quality 80 alone is refused, while --quality 80 --image-format
      // jpg passes in either order.
      if (options.imageFormat != ImageFormat::Jpeg)
        throw UsageError("--quality applies to JPEG images: give --image-format jpg");
      options.quality = parseInteger(quality, "--quality", 1, 100);
    }
    if (given("--band")) {
      if (band == "fill") options.band = BandMode::Fill;
      else if (band == "crop") options.band = BandMode::Crop;
      else if (band == "keep") options.band = BandMode::Keep;
      else throw UsageError("--band must be fill, crop or keep, not \"" + band + "\"");
    }
  });
}

// The help text, also handed to cli::CommandLine above. It is a raw string, printed as typed, and
// a closing parenthesis directly followed by a double quote would end it early. Its defaults and
// ranges, such as quality 90 or margin 20, are typed by hand: change them together with Options
// and the checks above.
std::string fullUsage() {
  return R"(usage: truckcast-read [options] INPUT...
       truckcast-read --raw WIDTHxHEIGHT [--pixel-format FORMAT] [options] FILE|-...

Reads the truckcast screen channel (the row of one-pixel black and white cells that the module paints
along the top edge of the game's screen) back from captures, and writes one record per frame.

All inputs of one invocation form one sequence of frames, in the order given: one recording.

Inputs:
  FILE.png             a PNG file (8 or 16 bits, grey, RGB, RGBA or palette)
  DIRECTORY            the PNG files in it, in natural order of their names (frame-2 before frame-10)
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
  --search             find the screen's corner within the image's top-left 64 by 64 pixels

How the cells are read:
  Cells that are one clean column each (PNG screenshots, lossless video) are read exactly. Where the exact
  read refuses, in a rescaled or lossy recording, a model of the recording's scaling, blur and levels,
  calibrated on its own frames, reads the text whose fit leads every other line of the grammar by a clear
  margin, and refuses the frame otherwise (low-margin, poor-fit).
  --min-margin X       the margin a model read needs, at least the default 20 (cost units: about nats of
                       log-likelihood between the best and the runner-up text)
  --exact-only         the exact read alone: no model read

Output:
  -o, --output FILE    write the records to FILE (default: standard output)
  --format jsonl|csv   JSON Lines (default; absent fields left out) or CSV (header row, empty cells)
  --censuses           one record per census instead of one per frame

Dataset export (docs/dataset.md):
  --dataset DIR        write DIR/images/ (one image per complete census: its marker frame), DIR/labels.jsonl
                       (one line per image with its trucks; labels.csv with --format csv) and DIR/summary.json;
                       nothing goes to standard output
  --image-format png|jpg
                       the images' format (default png)
  --quality N          JPEG quality, 1 to 100 (default 90)
  --band fill|crop|keep
                       the channel's rows at the top: filled from the row below them (default), cropped off,
                       or kept
  --overwrite          use a DIR that is not empty, removing only what an export writes there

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
  duplicate    for a detection: true when its line equals the previous frame's (a repeated frame)
  reason       for no-signal and unreadable: no-cells | grey-cells | column-mismatch | no-newline | bad-field
               | low-margin | poor-fit | decode-error
  detail       the reason in words
  method       "model" for a frame that the model read (or refused); absent for the exact read
  margin       with method: the best text's lead over the runner-up

Records per census (--censuses): census, source, censusFrame, lastFrame, detections (each with its frame
and five values; repeated frames left out), and, present when true: interrupted (an unreadable frame ended
the census, or a frame without signal fell among its lines: detections may be missing), merged (an id
repeats: a marker was lost), cutOff (the recording ends on its marker or a detection).
In CSV, one row per detection of a census.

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
and skipped. A video below 50 frames per second is warned of: the channel has no frame counter, so the
detections of frames the capture dropped are lost without a trace.
Exit status: 0 when every input was read; 1 when an input could not be read at all (the message on
standard error names it; the other inputs are still read) or when no frame was read; 2 for a usage error
or a --dataset DIR that is refused; 3 when the export failed (no labels file is left).
A frame that cannot be read is never a detection: it is reported as unreadable, with its reason.
)";
}

}  // namespace reader
