// Screenshot batches are decoded on worker threads, at most a window of files ahead of the sink, and taken
// in input order on the calling thread (in_order.h); a file that is not an image is read there as a video,
// on the decoder's own threads, while the workers go on with the screenshots after it. Raw streams are read
// frame by frame. Every frame passes through one call, FrameReader::read, which keeps what a recording
// carries from frame to frame, and then through the Run (run.h).
#include "reader/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <variant>

#include "reader/cores.h"
#include "reader/decode/image_view.h"
#include "reader/frame_images.h"
#include "reader/in_order.h"
#include "reader/input/image_input.h"
#include "reader/input/inputs.h"
#include "reader/input/raw_input.h"
#include "reader/input/video_input.h"
#include "reader/raw_hint.h"
#include "reader/run.h"

namespace reader {

namespace {

// A file that is not an image: the taker reads it as a video, in its place in the sequence.
struct NotImage {};

// One decoded screenshot: its frame, with its whole picture when that was asked for, or the message why it
// could not be read.
struct ScreenshotFrame {
  RecordingReader::Frame read;
  FrameLook look;
  std::shared_ptr<const RgbImage> whole;
};
using Decoded = std::variant<ScreenshotFrame, std::string, NotImage>;

Decoded decodeScreenshot(const std::string& path, const ReadSettings& settings, FrameReader& reader,
                         bool wholeMarkers) {
  if (path == "-") return NotImage{};
  // A named pipe (a shell's <(...), /dev/stdin) can be read only once, front to back: it goes to the
  // video reader whole, since a screenshot's probe would eat its first bytes and then need to seek.
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return NotImage{};
  try {
    TopRows top = readScreenshotTop(path, [&](int32_t, int32_t height) { return rowsNeeded(height, settings); });
    const FrameRows rows = top.view();
    ScreenshotFrame frame{reader.read(rows), {}, nullptr};
    frame.look = lookIfMarker(frame.read.exact, rows);
    if (wholeMarkers && frame.read.exact.status == Status::Marker) {
      try {
        frame.whole = std::make_shared<const RgbImage>(readScreenshotImage(path));
      } catch (const InputError&) {
        // left to FrameImage::image(), which reports it to the sink that asks
      }
    }
    return frame;
  } catch (const NotImageError&) {
    return NotImage{};
  } catch (const InputError& error) {
    return std::string(error.what());
  } catch (const std::bad_alloc&) {
    return path + ": out of memory";
  }
}

// What a file is expected to give, for the progress total: one frame for an image (by its name, so that
// a directory of screenshots is counted without opening them, or by its first bytes) and for a file that
// cannot be read (its failure takes one frame's place), a video's frame count. Nothing is known ahead of
// standard input or a pipe given by name (`<(ffmpeg ...)`): what was read from it to count it would be
// lost to the reading.
std::optional<int64_t> expectedFrames(const std::string& path, const PipelineOptions& options) {
  if (path == "-") return std::nullopt;
  if (hasImageExtension(path)) return 1;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 1;
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  uint8_t head[16] = {};
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (imageFormatOf(head, got) || !otherImageName(head, got).empty()) return 1;
  }
  try {
    VideoSettings settings;
    settings.stream = options.stream;
    settings.threads = 1;
    return VideoInput({path}, settings, [](int32_t, int32_t) { return RowRange{}; }).frameCount();
  } catch (const InputError&) {
    return 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

// Every frame of one video file (or of standard input), each decode error a record of its own.
void readVideo(const std::string& path, size_t index, const PipelineOptions& options, Run& run, Counter& progress) {
  const int64_t before = run.frames();
  try {
    VideoSettings settings;
    settings.stream = options.stream;
    settings.threads = options.threads;
    VideoInput video({path}, settings, [&](int32_t, int32_t height) { return rowsNeeded(height, options.settings); });
    progress.expect(index, video.frameCount());
    run.recordedAt(video.frameRate());
    // Below the usual game's rate, drops may leave no sign at all: where they fall in step with the
    // censuses (every other frame of a census of three), every census looks whole.
    if (const std::optional<double> rate = video.frameRate(); rate && *rate < lowestFrameRate) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3g", *rate);
      run.summary().addSlowRecording();
      run.warn(path + ": the video's average frame rate is " + text +
               " frames per second, below the game's: the channel carries no frame counter, so the detections "
               "of the game's frames that the capture dropped are lost without a trace");
    }
    FrameReader reader(options.settings, run.model(), false);
    VideoFrame frame;
    while (video.next(frame)) {
      const Stamp stamp{frame.pts, frame.time};
      if (frame.decoded) {
        RecordingReader::Frame read = reader.read(frame.rows);
        read.limitedRange = frame.limitedRange;
        // the whole picture where the decoder gives it in a layout read as is, else the top rows
        FrameLook look = lookIfMarker(read.exact, frame.whole.rows.empty() ? frame.rows : frame.whole, 4);
        run.frame(path, std::move(read), std::move(look), VideoImage(video, options.wholeFrames), stamp);
      } else {
        RecordingReader::Frame failed;
        failed.exact.status = Status::Unreadable;
        failed.exact.reason = Reason::DecodeError;
        failed.exact.detail = frame.error;
        run.frame(path, std::move(failed), {}, NoImage(path + ": the frame did not decode"), stamp);
      }
    }
  } catch (const InputError& error) {
    run.failed(error.what());
  } catch (const std::bad_alloc&) {
    run.failed(path + ": out of memory");
  }
  progress.expect(index, run.frames() - before);
}

RunResult readFileInputs(const PipelineOptions& options, RecordSink& sink) {
  ExpandedInputs inputs = expandInputs(options.inputs);
  Counter progress(options.progress);
  if (progress.wanted())
    for (size_t index = 0; index < inputs.files.size(); ++index)
      progress.expect(index, expectedFrames(inputs.files[index], options));
  Run run(sink, progress, options.model);
  for (const std::string& error : inputs.errors) run.fail(error);
  for (const std::string& warning : inputs.warnings) run.warn(warning);
  const RecordingReader* model = run.model();
  const auto makeWorker = [&](bool ownThread) {
    return [&, reader = FrameReader(options.settings, model, ownThread)](size_t index) mutable {
      return decodeScreenshot(inputs.files[index], options.settings, reader, options.wholeMarkers);
    };
  };
  inOrder<Decoded>(inputs.files.size(), threadsOrCores(options.threads), makeWorker,
                   [&](size_t index, Decoded decoded) {
                     const std::string& path = inputs.files[index];
                     if (auto* result = std::get_if<ScreenshotFrame>(&decoded))
                       run.frame(path, std::move(result->read), std::move(result->look),
                                 ScreenshotImage(path, std::move(result->whole)));
                     else if (std::holds_alternative<NotImage>(decoded)) readVideo(path, index, options, run, progress);
                     else run.failed(std::get<std::string>(decoded));
                   });
  return run.finish();
}

// What each raw input is expected to give: a regular file's size over a frame's (a last partial frame is a
// failure in its place), nothing known of a pipe, one failure for what cannot be opened.
void expectRawFrames(const PipelineOptions& options, Counter& progress) {
  const RawGeometry& geometry = *options.raw;
  const uint64_t frameBytes = uint64_t(geometry.width) * geometry.height * bytesPerPixel(geometry.format);
  for (size_t index = 0; index < options.inputs.size() && progress.wanted(); ++index) {
    const std::string& input = options.inputs[index];
    struct stat status {};
    const int got = input == "-" ? fstat(STDIN_FILENO, &status) : stat(input.c_str(), &status);
    if (got != 0) progress.expect(index, 1);
    else if (!S_ISREG(status.st_mode) || frameBytes == 0) progress.expect(index, std::nullopt);
    else progress.expect(index, static_cast<int64_t>((uint64_t(status.st_size) + frameBytes - 1) / frameBytes));
  }
}

// The frames of one raw stream, open on `descriptor`; throws InputError where it ends inside a frame, cannot
// be read, or holds no frame at all.
void readRawStream(int descriptor, const std::string& input, const PipelineOptions& options, Run& run,
                   FrameReader& reader, RawHint& hint) {
  const RawGeometry& geometry = *options.raw;
  const RowRange needed = rowsNeeded(geometry.height, options.settings);
  auto rowsToRead = [&] {
    return options.wholeFrames ? RowRange{0, geometry.height} : hint.rows(needed, geometry.height);
  };
  RawStream stream(descriptor, input, geometry.width, geometry.height, geometry.format, rowsToRead());
  TopRows top;
  int64_t framesOfInput = 0;
  try {
    while (stream.next(top)) {
      ++framesOfInput;
      const FrameRows rows = top.view();
      RecordingReader::Frame frame = reader.read(rows);
      hint.frame(input, frame.exact, rows, run.summary());
      stream.wantRows(rowsToRead());
      // the rows the reader samples, whole frames or not, so that a run gives the same records either way
      const RowRange sampled = rowsWithin(rowsNeeded(geometry.height, options.settings), geometry.height);
      FrameRows lookRows = rows;
      lookRows.firstRow = sampled.first;
      lookRows.rows.assign(rows.rows.begin() + (sampled.first - rows.firstRow),
                           rows.rows.begin() + (sampled.end() - rows.firstRow));
      FrameLook look = lookIfMarker(frame.exact, lookRows);
      if (options.wholeFrames) run.frame(input, std::move(frame), std::move(look), RawImage(top));
      else
        run.frame(input, std::move(frame), std::move(look),
                  NoImage(input + ": a raw stream keeps only the rows it reads"));
    }
  } catch (const InputError&) {
    hint.cutShort();
    hint.read(stream.bytesRead());
    throw;
  }
  hint.read(stream.bytesRead());
  if (framesOfInput == 0)
    throw InputError(input + (input == "-" ? ": standard input is empty" : ": empty file") + ": no raw frame of " +
                     std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " " +
                     pixelFormatName(geometry.format) + " in it");
}

RunResult readRawInputs(const PipelineOptions& options, RecordSink& sink) {
  Counter progress(options.progress);
  expectRawFrames(options, progress);
  Run run(sink, progress, options.model);
  FrameReader reader(options.settings, run.model(), false);
  RawHint hint(options.settings);
  for (size_t index = 0; index < options.inputs.size(); ++index) {
    const std::string& input = options.inputs[index];
    const int64_t before = run.frames();
    int descriptor = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      run.failed(input + ": cannot open: " + std::strerror(errno));
      progress.expect(index, run.frames() - before);
      continue;
    }
    // closed however the reading ends, a sink that throws included
    std::unique_ptr<int, void (*)(int*)> closer(&descriptor, [](int* open) {
      if (*open != STDIN_FILENO) close(*open);
    });
    try {
      readRawStream(descriptor, input, options, run, reader, hint);
    } catch (const InputError& error) {
      run.failed(error.what());
    } catch (const std::bad_alloc&) {
      run.failed(input + ": out of memory");
    }
    progress.expect(index, run.frames() - before);
  }
  if (std::optional<std::string> warning = hint.warning(options.raw.value())) run.warn(*warning);
  return run.finish();
}

}  // namespace

struct FrameFeed::State {
  State(const ReadSettings& given, const ModelSettings& model, RecordSink& sink, CensusHandover handover)
      : settings(given),
        progress(nullptr),
        run(sink, progress, model, handover == CensusHandover::Judged),
        reader(given, run.model(), false) {}
  ReadSettings settings;
  Counter progress;
  Run run;
  FrameReader reader;
  std::vector<uint8_t> packed;  // the rows of a frame whose pixels lie apart
};

FrameFeed::FrameFeed(const ReadSettings& settings, const ModelSettings& model, RecordSink& sink,
                     CensusHandover handover)
    : state(std::make_unique<State>(settings, model, sink, handover)) {}

FrameFeed::~FrameFeed() = default;

void FrameFeed::push(const std::string& source, const ImageView& image) {
  if (const std::string fault = imageFault(image); !fault.empty()) throw std::invalid_argument(source + ": " + fault);
  const FrameRows frame = frameRows(image, rowsNeeded(image.height, state->settings), state->packed);
  RecordingReader::Frame read = state->reader.read(frame);
  FrameLook look = lookIfMarker(read.exact, frame);
  state->run.frame(source, std::move(read), std::move(look), PushedImage(source));
}

RunResult FrameFeed::finish() { return state->run.finish(); }

RunResult runPipeline(const PipelineOptions& options, RecordSink& sink) {
  return options.raw ? readRawInputs(options, sink) : readFileInputs(options, sink);
}

}  // namespace reader
