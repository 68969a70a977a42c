// PNG batches are decoded on worker threads, at most a window of files ahead of the sink, and taken in
// input order on the calling thread; a file that is not a PNG is read there as a video, on the decoder's
// own threads, while the workers go on with the PNG files after it. Raw streams are read frame by frame. Every frame
// passes through one call, FrameReader::read, which keeps what a recording carries from frame to frame.
#include "reader/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <thread>
#include <variant>

#include "reader/inputs.h"
#include "reader/png_input.h"
#include "reader/progress.h"
#include "reader/raw_input.h"
#include "reader/video_input.h"

namespace reader {

namespace {

// Reads the channel from the frames of one recording, in order (one per decoding thread for PNG files):
// the exact read, and where it refuses, the band for the model read, read ahead with the recording's model
// when it has one already.
class FrameReader {
 public:
  FrameReader(const ReadSettings& given, const RecordingReader* model, bool readAhead)
      : settings(given), hint(given.origin), recording(model), ahead(readAhead) {}

  RecordingReader::Frame read(const FrameRows& frame) {
    RecordingReader::Frame read;
    read.exact = readFrame(frame, settings, hint);
    read.width = frame.width;
    if (!recording || !wantsModel(read.exact)) return read;
    read.profile = bandProfile(frame, settings.search ? hint : settings.origin);
    if (ahead)
      if (std::shared_ptr<const ModelSnapshot> snapshot = recording->snapshot())
        read.ahead = ReadAhead{snapshot->version, snapshot->reader.read(read.profile)};
    return read;
  }

 private:
  ReadSettings settings;
  Origin hint;                       // where a search tries first: the origin found in the previous frame
  const RecordingReader* recording;  // null with --exact-only
  bool ahead;                        // on a decoding thread of its own: worth reading ahead
};

// A video frame's time stamp and time, for its record.
struct Stamp {
  std::optional<int64_t> pts;
  std::optional<double> time;
};

// The sequence, the summary and the sink together: every frame and failure of the run passes here.
class Run {
 public:
  Run(RecordSink& given, Progress& bar, const ModelSettings& model)
      : sink(given), progress(bar), recording(model), exactOnly(model.exactOnly) {}

  const RecordingReader* model() const { return exactOnly ? nullptr : &recording; }

  // A frame in input order; its record goes out once the model read has settled it (at once, unless a
  // calibration is gathering frames).
  void frame(const std::string& source, RecordingReader::Frame read, const FrameImage& image, Stamp stamp = {}) {
    std::vector<FrameResult> ready = recording.push(std::move(read));
    if (waiting.empty() && ready.size() == 1) {
      emit(source, std::move(ready.front()), image, stamp);
      return;
    }
    waiting.push_back({source, image.clone(), stamp});
    emitReady(ready);
  }

  // An input, or the rest of one, that could not be read: it takes a frame's place in the sequence.
  void failed(const std::string& message) {
    emitReady(recording.finish());
    sequence.addFailed();
    fail(message);
    takeCensuses();
    progress.update(sequence.frames());
  }

  // A failure that is not a frame (a directory that holds no PNG file).
  void fail(const std::string& message) {
    result_.summary.addFailed();
    result_.allRead = false;
    progress.hide();
    sink.failure(message);
  }

  void warn(const std::string& message) {
    progress.hide();
    sink.warning(message);
  }

  int64_t frames() const { return sequence.frames() + static_cast<int64_t>(waiting.size()); }
  Summary& summary() { return result_.summary; }

  RunResult finish() {
    emitReady(recording.finish());
    for (const std::string& line : recording.summaryLines()) result_.summary.addLine(line);
    sequence.finish();
    takeCensuses();
    progress.finish();
    return std::move(result_);
  }

 private:
  void takeCensuses() {
    for (const Census& census : sequence.takeCensuses()) sink.census(census);
  }

  void emit(const std::string& source, FrameResult result, const FrameImage& image, Stamp stamp) {
    Record record = sequence.add(source, std::move(result));
    record.pts = stamp.pts;
    record.time = stamp.time;
    result_.summary.add(record);
    sink.frame(record, image);
    takeCensuses();
    progress.update(sequence.frames());
  }

  void emitReady(std::vector<FrameResult> ready) {
    for (FrameResult& result : ready) {
      Waiting next = std::move(waiting.front());
      waiting.pop_front();
      emit(next.source, std::move(result), *next.image, next.stamp);
    }
  }

  struct Waiting {
    std::string source;
    std::unique_ptr<FrameImage> image;
    Stamp stamp;
  };

  RecordSink& sink;
  Progress& progress;
  Sequence sequence;
  RunResult result_;
  RecordingReader recording;
  bool exactOnly = false;
  std::deque<Waiting> waiting;  // frames the recording reader holds, in order
};

// A PNG file's whole picture: decoded already on the decoding thread (a marker under
// PipelineOptions::wholeMarkers), or decoded again when asked.
class PngImage : public FrameImage {
 public:
  PngImage(const std::string& file, std::shared_ptr<const RgbImage> whole) : path(file), decoded(std::move(whole)) {}
  RgbImage image() const override { return decoded ? *decoded : readPngImage(path); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<PngImage>(path, decoded); }

 private:
  const std::string& path;
  std::shared_ptr<const RgbImage> decoded;
};

// The decoder's frame, converted only when asked; a copy keeps a reference to the decoder's picture.
class KeptVideoImage : public FrameImage {
 public:
  explicit KeptVideoImage(std::shared_ptr<const VideoPicture> held) : picture(std::move(held)) {}
  RgbImage image() const override { return picture->image(); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<KeptVideoImage>(picture); }

 private:
  std::shared_ptr<const VideoPicture> picture;
};

// The frame the decoder has just given; a copy for a waiting record keeps a reference to its picture
// when the sink asks for whole frames, and nothing otherwise.
class VideoImage : public FrameImage {
 public:
  VideoImage(const VideoInput& video, bool keep) : input(video), kept(keep) {}
  RgbImage image() const override { return input.picture()->image(); }
  std::unique_ptr<FrameImage> clone() const override;

 private:
  const VideoInput& input;
  bool kept;
};

// A raw frame read whole, as RGB. The stream reuses its buffer, so a copy for a waiting record owns the
// frame's bytes.
class RawImage : public FrameImage {
 public:
  explicit RawImage(const TopRows& frame) : top(frame) {}
  explicit RawImage(std::shared_ptr<const TopRows> frame) : top(*frame), owned(std::move(frame)) {}
  std::unique_ptr<FrameImage> clone() const override {
    return std::make_unique<RawImage>(std::make_shared<const TopRows>(top));
  }
  RgbImage image() const override {
    RgbImage image{top.width, top.height, {}};
    image.pixels.resize(static_cast<size_t>(top.width) * top.height * 3);
    const int bytes = bytesPerPixel(top.format);
    const bool bgr = top.format == PixelFormat::Bgr24 || top.format == PixelFormat::Bgra;
    uint8_t* out = image.pixels.data();
    for (int32_t y = 0; y < top.height; ++y) {
      const uint8_t* in = top.pixels.data() + static_cast<size_t>(y) * top.stride;
      for (int32_t x = 0; x < top.width; ++x, in += bytes, out += 3) {
        if (top.format == PixelFormat::Grey8) out[0] = out[1] = out[2] = in[0];
        else out[0] = in[bgr ? 2 : 0], out[1] = in[1], out[2] = in[bgr ? 0 : 2];
      }
    }
    return image;
  }

 private:
  const TopRows& top;
  std::shared_ptr<const TopRows> owned;
};

class NoImage : public FrameImage {
 public:
  explicit NoImage(std::string why) : message(std::move(why)) {}
  RgbImage image() const override { throw InputError(message); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<NoImage>(message); }

 private:
  std::string message;
};

std::unique_ptr<FrameImage> VideoImage::clone() const {
  if (kept) return std::make_unique<KeptVideoImage>(input.picture());
  return std::make_unique<NoImage>("a video frame whose record waited keeps no picture: ask for whole frames");
}

// A file that is not a PNG: the taker reads it as a video, in its place in the sequence.
struct NotPng {};

// One decoded PNG file: its frame, with its whole picture when that was asked for, or the message why it
// could not be read.
struct PngFrame {
  RecordingReader::Frame read;
  std::shared_ptr<const RgbImage> whole;
};
using Decoded = std::variant<PngFrame, std::string, NotPng>;

Decoded decodePng(const std::string& path, const ReadSettings& settings, FrameReader& reader, bool wholeMarkers) {
  if (path == "-") return NotPng{};
  try {
    TopRows top = readPngTop(path, [&](int32_t, int32_t height) { return rowsNeeded(height, settings); });
    PngFrame frame{reader.read(top.view()), nullptr};
    if (wholeMarkers && frame.read.exact.status == Status::Marker) {
      try {
        frame.whole = std::make_shared<const RgbImage>(readPngImage(path));
      } catch (const InputError&) {
        // left to FrameImage::image(), which reports it to the sink that asks
      }
    }
    return frame;
  } catch (const NotPngError&) {
    return NotPng{};
  } catch (const InputError& error) {
    return std::string(error.what());
  } catch (const std::bad_alloc&) {
    return path + ": out of memory";
  }
}

// Decodes the files on `threads` threads, at most a window of files ahead of the taker, and hands the
// results to `take` in input order. The files are short work (a few rows each), so nothing is shared
// under one lock: a worker claims the next file with an atomic counter and fills the file's slot, which
// only the taker waits on; the taker's progress is the one thing the workers wait for, and only when the
// window is full. (One mutex and one condition variable for all, woken for every file, let 15 threads
// read a batch only about 3 to 5 times as fast as one.)
template <typename Take>
void decodeInOrder(const std::vector<std::string>& files, const ReadSettings& settings, const RecordingReader* model,
                   int threads, bool wholeMarkers, Take take) {
  if (threads <= 1 || files.size() <= 1) {
    FrameReader reader(settings, model, false);
    for (size_t i = 0; i < files.size(); ++i) take(i, decodePng(files[i], settings, reader, wholeMarkers));
    return;
  }
  struct Slot {
    std::atomic<size_t> holds{0};  // 1 + the index of the file whose result is in `decoded`; 0: none
    std::optional<Decoded> decoded;
  };
  const size_t window = static_cast<size_t>(threads) * 16;
  std::vector<Slot> slots(window);
  std::atomic<size_t> nextToDecode{0};
  std::atomic<size_t> taken{0};  // files handed to `take`
  std::atomic<bool> stopping{false};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&] {
      FrameReader reader(settings, model, true);
      for (;;) {
        const size_t index = nextToDecode.fetch_add(1);
        if (index >= files.size()) return;
        for (size_t done = taken.load(); index >= done + window; done = taken.load()) {
          if (stopping.load()) return;
          taken.wait(done);
        }
        if (stopping.load()) return;
        Slot& slot = slots[index % window];
        slot.decoded = decodePng(files[index], settings, reader, wholeMarkers);
        slot.holds.store(index + 1);
        slot.holds.notify_one();
      }
    });
  }
  // A taker that throws (a sink that ends the run) stops the workers at their next file; they are joined
  // before the exception leaves.
  auto stop = [&] {
    stopping.store(true);
    taken.fetch_add(window);  // wakes every worker waiting for room
    taken.notify_all();
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (size_t index = 0; index < files.size(); ++index) {
      Slot& slot = slots[index % window];
      for (size_t holds = slot.holds.load(); holds != index + 1; holds = slot.holds.load()) slot.holds.wait(holds);
      Decoded decoded = std::move(*slot.decoded);
      slot.decoded.reset();
      taken.store(index + 1);
      taken.notify_all();
      take(index, std::move(decoded));
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

// A wrong --raw size or a forgotten --pixel-format shifts every frame after the first: when none of them
// carries the channel, the summary says so, with the usual screen sizes that divide the bytes read.
struct RawHint {
  int64_t frames = 0;
  int64_t channelAfterFirst = 0;  // markers and detections after the first frame
  bool endedInsideAFrame = false;
  uint64_t bytes = 0;

  void frame(Status status) {
    if (frames++ > 0 && (status == Status::Marker || status == Status::Detection)) ++channelAfterFirst;
  }
  void cutShort() { endedInsideAFrame = true; }

  std::vector<std::string> lines(const RawGeometry& given) const {
    if (channelAfterFirst > 0 || (frames < 2 && !endedInsideAFrame) || bytes == 0) return {};
    std::string line = "no frame after the first carries the channel: the size " + std::to_string(given.width) + "x" +
                       std::to_string(given.height) + " or the pixel format " + pixelFormatName(given.format) +
                       " may be wrong";
    static const int32_t sizes[][2] = {
        {640, 480},  {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},  {1280, 1024}, {1366, 768},  {1440, 900},
        {1600, 900}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1080}, {2560, 1440}, {3440, 1440}, {3840, 2160}};
    std::string fits;
    for (const auto& size : sizes)
      for (int pixelBytes : {3, 4}) {
        const uint64_t frameBytes = uint64_t(size[0]) * size[1] * pixelBytes;
        if (bytes % frameBytes != 0) continue;
        fits += (fits.empty() ? "" : ", ") + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                (pixelBytes == 3 ? " rgb24/bgr24" : " rgba/bgra") + " (" + std::to_string(bytes / frameBytes) +
                " frames)";
      }
    return {line, std::to_string(bytes) + " bytes read" +
                      (fits.empty() ? ": no usual screen size divides them" : "; they divide into " + fits)};
  }
};

int threadCount(int requested) {
  return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Every frame of one video file (or of standard input), each decode error a record of its own.
void readVideo(const std::string& path, const PipelineOptions& options, Run& run, Progress& progress) {
  try {
    VideoSettings settings;
    settings.stream = options.stream;
    settings.threads = options.threads;
    VideoInput video({path}, settings, [&](int32_t, int32_t height) { return rowsNeeded(height, options.settings); });
    const std::optional<double> duration = video.duration();
    if (const std::optional<double> rate = video.frameRate(); rate && *rate < lowestFrameRate) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3g", *rate);
      run.warn(path + ": the video's average frame rate is " + text +
               " frames per second, below the game's: the channel carries no frame counter, so the detections "
               "of the game's frames that the capture dropped are lost without a trace");
    }
    FrameReader reader(options.settings, run.model(), false);
    VideoFrame frame;
    progress.startVideo();
    while (video.next(frame)) {
      const Stamp stamp{frame.pts, frame.time};
      if (frame.decoded) {
        run.frame(path, reader.read(frame.rows), VideoImage(video, options.wholeFrames), stamp);
      } else {
        RecordingReader::Frame failed;
        failed.exact.status = Status::Unreadable;
        failed.exact.reason = Reason::DecodeError;
        failed.exact.detail = frame.error;
        run.frame(path, std::move(failed), NoImage(path + ": the frame did not decode"), stamp);
      }
      progress.updateVideo(run.frames(), duration && frame.time ? *frame.time / *duration : -1);
    }
  } catch (const InputError& error) {
    run.failed(error.what());
  } catch (const std::bad_alloc&) {
    run.failed(path + ": out of memory");
  }
  progress.endVideo();
}

RunResult readFileInputs(const PipelineOptions& options, RecordSink& sink) {
  ExpandedInputs inputs = expandInputs(options.inputs);
  Progress progress(options.progress, static_cast<int64_t>(inputs.files.size()));
  Run run(sink, progress, options.model);
  for (const std::string& error : inputs.errors) run.fail(error);
  decodeInOrder(inputs.files, options.settings, run.model(), threadCount(options.threads), options.wholeMarkers,
                [&](size_t index, Decoded decoded) {
                  const std::string& path = inputs.files[index];
                  if (auto* result = std::get_if<PngFrame>(&decoded))
                    run.frame(path, std::move(result->read), PngImage(path, std::move(result->whole)));
                  else if (std::holds_alternative<NotPng>(decoded)) readVideo(path, options, run, progress);
                  else run.failed(std::get<std::string>(decoded));
                });
  return run.finish();
}

RunResult readRawInputs(const PipelineOptions& options, RecordSink& sink) {
  const RawGeometry& geometry = *options.raw;
  Progress progress(options.progress, -1);
  Run run(sink, progress, options.model);
  FrameReader reader(options.settings, run.model(), false);
  RawHint hint;
  for (const std::string& input : options.inputs) {
    int descriptor = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      run.failed(input + ": cannot open: " + std::strerror(errno));
      continue;
    }
    // closed however the reading ends, a sink that throws included
    std::unique_ptr<int, void (*)(int*)> closer(&descriptor, [](int* open) {
      if (*open != STDIN_FILENO) close(*open);
    });
    try {
      RawStream stream(
          descriptor, input, geometry.width, geometry.height, geometry.format,
          options.wholeFrames ? RowRange{0, geometry.height} : rowsNeeded(geometry.height, options.settings));
      TopRows top;
      try {
        while (stream.next(top)) {
          RecordingReader::Frame frame = reader.read(top.view());
          hint.frame(frame.exact.status);
          if (options.wholeFrames) run.frame(input, std::move(frame), RawImage(top));
          else run.frame(input, std::move(frame), NoImage(input + ": a raw stream keeps only the rows it reads"));
        }
      } catch (const InputError&) {
        hint.cutShort();
        hint.bytes += stream.bytesRead();
        throw;
      }
      hint.bytes += stream.bytesRead();
    } catch (const InputError& error) {
      run.failed(error.what());
    } catch (const std::bad_alloc&) {
      run.failed(input + ": out of memory");
    }
  }
  for (const std::string& line : hint.lines(geometry)) run.summary().addLine(line);
  return run.finish();
}

// A frame handed over from memory: the caller has the image, not the pipeline.
class PushedImage : public FrameImage {
 public:
  explicit PushedImage(std::string source) : name(std::move(source)) {}
  RgbImage image() const override { throw InputError(name + ": a frame pushed from memory is not kept"); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<PushedImage>(name); }

 private:
  std::string name;
};

}  // namespace

void RecordSink::warning(const std::string& message) {
  std::fprintf(stderr, "truckcast-read: warning: %s\n", message.c_str());
  std::fflush(stderr);
}

struct FrameFeed::State {
  State(const ReadSettings& settings, const ModelSettings& model, RecordSink& sink)
      : progress(false, -1), run(sink, progress, model), reader(settings, run.model(), false) {}
  Progress progress;
  Run run;
  FrameReader reader;
};

FrameFeed::FrameFeed(const ReadSettings& settings, const ModelSettings& model, RecordSink& sink)
    : state(std::make_unique<State>(settings, model, sink)) {}

FrameFeed::~FrameFeed() = default;

void FrameFeed::push(const std::string& source, const FrameRows& frame) {
  state->run.frame(source, state->reader.read(frame), PushedImage(source));
}

RunResult FrameFeed::finish() { return state->run.finish(); }

RunResult runPipeline(const PipelineOptions& options, RecordSink& sink) {
  return options.raw ? readRawInputs(options, sink) : readFileInputs(options, sink);
}

}  // namespace reader
