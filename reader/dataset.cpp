// A marker's picture is converted once, when first seen (as its record passes, or as the frame is kept to
// wait for a calibration), told from the frame before it and encoded on the work queue; only the bytes
// wait for the census to decide whether they are written. Labels are written in order on the pipeline's
// thread, the file names fixed beforehand, so the images' order does not depend on which encoder finishes.
#include "reader/dataset.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#include "files/replacement.h"
#include "module/report/wire.h"
#include "reader/dataset_directory.h"
#include "reader/input/input_error.h"
#include "reader/encode/jpeg_output.h"
#include "reader/encode/png_output.h"

namespace reader {

namespace fs = std::filesystem;
using namespace datasetFiles;

namespace {

// Beside the warnings when something points to dropped frames: not every drop shows.
const char* const dropNote =
    "The channel carries no frame counter: a recorder that drops frames of the game loses detections, and only "
    "some of the censuses that lost one show it (a truck that the censuses on both sides have, a merge, repeated "
    "frames at the game's rate). Censuses without such a sign were exported and may still miss trucks.";

bool belongsTo(const std::string& source, const std::string& input) {
  return source == input || (fs::path(input) / fs::path(source).filename()).string() == source;
}

}  // namespace

const char* skipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::CutOff: return "cut-off";
    case SkipReason::UnreadableFrame: return "unreadable-frame";
    case SkipReason::Incomplete: return "incomplete";
    case SkipReason::Merged: return "merged";
    case SkipReason::RepeatedMarker: return "repeated-marker";
    case SkipReason::Suspect: return "suspect";
  }
  return "?";
}

std::optional<SkipReason> skipReason(const Census& census, bool keepSuspect) {
  if (census.endedUnreadable) return SkipReason::UnreadableFrame;
  if (census.gap) return SkipReason::Incomplete;
  if (census.merged) return SkipReason::Merged;
  if (census.cutOff) return SkipReason::CutOff;
  if (census.suspicion != Suspicion::None && !keepSuspect) return SkipReason::Suspect;
  return std::nullopt;
}

int32_t bandRows(const FrameResult& marker, int32_t imageHeight) {
  const int32_t screenHeight = std::max(0, imageHeight - marker.origin.y);
  // The centre placement shows the lower half of each cell, the corner placement all of it.
  const double visible = marker.placement == Placement::Centre ? wire::cellHeight / 2 : wire::cellHeight;
  const int64_t rows = int64_t{marker.origin.y} + static_cast<int64_t>(std::ceil(visible * screenHeight)) + 2;
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 0, std::max(0, imageHeight - 1)));
}

void removeBand(RgbImage& image, int32_t rows, BandMode mode) {
  rows = std::clamp(rows, 0, std::max(0, image.height - 1));
  const size_t stride = static_cast<size_t>(image.width) * 3;
  switch (mode) {
    case BandMode::Fill:
      for (int32_t row = 0; row < rows; ++row)
        std::memcpy(&image.pixels[row * stride], &image.pixels[rows * stride], stride);
      break;
    case BandMode::Crop:
      image.pixels.erase(image.pixels.begin(), image.pixels.begin() + static_cast<ptrdiff_t>(rows * stride));
      image.height -= rows;
      break;
    case BandMode::Keep: break;
  }
}

std::string imageName(size_t inputIndex, const std::string& input, int64_t frame, ImageFormat format) {
  std::string base;
  if (input == "-") {
    base = "stdin";
  } else {
    fs::path path(input);
    if (path.filename().empty()) path = path.parent_path();  // "captures/"
    std::error_code error;
    base = (fs::is_directory(path, error) ? path.filename() : path.stem()).string();
  }
  std::string safe;
  for (char c : base.substr(0, 48)) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    safe += plain ? c : '_';
  }
  if (safe.empty() || safe[0] == '.') safe.insert(safe.begin(), '_');
  char name[96];
  std::snprintf(name, sizeof name, "%s/%04zu-%s-%08lld.%s", imagesDirectory, inputIndex, safe.c_str(),
                static_cast<long long>(frame), format == ImageFormat::Png ? "png" : "jpg");
  return name;
}

DatasetExport::DatasetExport(DatasetOptions given, const PipelineOptions& run, Messages& out)
    : options(std::move(given)),
      messages(out),
      labelsName(options.labels == OutputFormat::Jsonl ? labelsJsonl : labelsCsv),
      encoders(std::in_place, static_cast<unsigned>(run.threads)) {
  if (!run.wholeFrames || !run.wholeMarkers)
    throw std::logic_error("a dataset export needs a run that keeps whole frames and markers");
  labels = std::make_unique<files::Replacement>((fs::path(options.directory) / labelsName).string());
  if (options.labels == OutputFormat::Csv) std::fputs(labelCsvHeader().c_str(), labels->stream());
}

DatasetExport::~DatasetExport() {
  if (finished) return;
  disarmSignalRemoval();
  encoders.reset();  // drops the images queued, waits for those being written
  labels.reset();
  removeUnfinishedExport(options.directory, images);
}

void DatasetExport::removeOnSignal() const { armSignalRemoval(options.directory, labels->temporaryPath()); }

// Shared by the thread that judges the census and the encoder that makes the bytes, whichever is last.
struct DatasetExport::Encoding {
  // On an encoder: the image's bytes, written at once if the census was exported meanwhile.
  void encoded(std::vector<uint8_t> made) {
    std::unique_lock lock(mutex);
    if (dropped) return;
    if (!path) {
      bytes = std::move(made);
      return;
    }
    const std::string to = *path;
    lock.unlock();
    writeExportImage(to, made);
  }
  bool wanted() {
    std::lock_guard lock(mutex);
    return !dropped;
  }
  // The census is exported: the bytes when they are made already, for the caller to write; else the
  // encoder writes them to `to`.
  std::optional<std::vector<uint8_t>> exportTo(const std::string& to) {
    std::lock_guard lock(mutex);
    if (bytes) return std::move(bytes);
    path = to;
    return std::nullopt;
  }
  void drop() {
    std::lock_guard lock(mutex);
    dropped = true;
    bytes.reset();
  }

  std::mutex mutex;
  std::optional<std::vector<uint8_t>> bytes;
  std::optional<std::string> path;
  bool dropped = false;
};

DatasetExport::Sighting DatasetExport::see(int64_t frame, const FrameImage& image, const FrameResult* marker) {
  Sighting sighting;
  sighting.marker = marker != nullptr;
  std::optional<RgbImage> picture;
  try {
    picture = image.image();
  } catch (const InputError& error) {
    sighting.error = error.what();
  } catch (const std::bad_alloc&) {
    sighting.outOfMemory = true;
  }
  // Two markers in a row, the same picture: the capture repeated the frame; there was no empty census.
  sighting.samePictureAsFrameBefore = picture && last && last->frame == frame - 1 && last->image &&
                                      last->image->width == picture->width && last->image->pixels == picture->pixels;
  encodeLast();
  if (!picture) return sighting;
  sighting.width = picture->width;
  sighting.height = picture->height;
  last = LastPicture{frame, std::move(picture), nullptr, 0};
  if (marker) {
    sighting.encoding = last->encoding = std::make_shared<Encoding>();
    sighting.bandRows = last->bandRows = bandRows(*marker, sighting.height);
  }
  return sighting;
}

void DatasetExport::encodeLast() {
  if (last && last->encoding && last->image && !failed)
    encode(std::move(*last->image), last->bandRows, std::move(last->encoding));
  last.reset();
}

void DatasetExport::encode(RgbImage image, int32_t rows, std::shared_ptr<Encoding> encoding) {
  try {
    encoders->add([image = std::move(image), rows, encoding = std::move(encoding), format = options.imageFormat,
                   band = options.band, level = options.pngLevel, quality = options.quality]() mutable {
      if (!encoding->wanted()) return;  // its census was judged already, and not exported
      removeBand(image, rows, band);
      const ImageView view = packedImage(image.pixels.data(), image.width, image.height, PixelFormat::Rgb24);
      encoding->encoded(format == ImageFormat::Png ? encodePng(view, level) : encodeJpeg(view, quality));
    });
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

std::unique_ptr<FrameImage> DatasetExport::keep(int64_t frame, const FrameResult& exact, const FrameImage& image) {
  if (failed) return nullptr;
  // The exact read's marker stays one: its picture is encoded now, as frame() would have it.
  if (exact.status == Status::Marker) {
    waiting[frame] = see(frame, image, &exact);
    return nullptr;
  }
  waiting[frame] = see(frame, image, nullptr);
  return image.clone();
}

void DatasetExport::frame(const Record& record, const FrameImage& image) {
  std::optional<Sighting> kept;
  if (auto held = waiting.find(record.frame); held != waiting.end()) {
    kept = std::move(held->second);
    waiting.erase(held);
  }
  // a repeated marker frame is the census's marker shown again: its first showing is the image
  if (failed || record.result.status != Status::Marker || !record.census || record.duplicate) {
    if (kept && kept->encoding) kept->encoding->drop();
    // the frame after the last picture is seen: that picture is told from the next one's no more
    if (!kept && last && last->frame < record.frame) encodeLast();
    return;
  }
  Sighting picture;
  if (!kept) {
    picture = see(record.frame, image, &record.result);
  } else if (kept->marker) {
    // kept as the exact read's marker, whose result the record has
    if (kept->encoding && kept->bandRows != bandRows(record.result, kept->height))
      throw std::logic_error("a marker kept while it waited changed its place: " + record.source + " frame " +
                             std::to_string(record.frame));
    picture = std::move(*kept);
  } else {
    // a frame that the model read made a marker, its picture kept as it was: converted and encoded now
    picture.marker = true;
    try {
      RgbImage rgb = image.image();
      picture.width = rgb.width;
      picture.height = rgb.height;
      picture.bandRows = bandRows(record.result, rgb.height);
      picture.encoding = std::make_shared<Encoding>();
      encode(std::move(rgb), picture.bandRows, picture.encoding);
    } catch (const InputError& error) {
      picture.error = error.what();
    } catch (const std::bad_alloc&) {
      picture.outOfMemory = true;
    }
    picture.samePictureAsFrameBefore = kept->samePictureAsFrameBefore;
  }
  if (picture.outOfMemory) picture.error = record.source + ": out of memory decoding the whole frame";
  if (picture.samePictureAsFrameBefore)
    for (auto& [number, earlier] : markers)
      if (earlier.frame == record.frame - 1 && earlier.picture.encoding) earlier.sameAsNextFrame = true;
  markers[*record.census] =
      Marker{record.source, record.frame, record.pts, record.time, record.result, std::move(picture), false};
}

void DatasetExport::census(const Census& census) {
  ++found;
  auto held = markers.find(census.census);
  if (held == markers.end()) {
    // Every census opens with its marker's record; should one not, it is not exported without a picture.
    if (!failed) ++skippedCounts[SkipReason::UnreadableFrame];
    return;
  }
  Marker marker = std::move(held->second);
  markers.erase(held);
  if (failed) return;
  std::optional<SkipReason> reason = skipReason(census, options.keepSuspect);
  if (!reason && census.detections.empty() && marker.sameAsNextFrame) reason = SkipReason::RepeatedMarker;
  if (!reason && !marker.picture.encoding) {
    messages.warning(marker.picture.error + "; census " + std::to_string(census.census) + " not exported");
    reason = SkipReason::UnreadableFrame;
  }
  if (reason) {
    if (marker.picture.encoding) marker.picture.encoding->drop();
    ++skippedCounts[*reason];
    return;
  }
  exportCensus(census, marker);
}

void DatasetExport::exportCensus(const Census& census, Marker& marker) {
  const size_t input = inputOf(census.source);
  const std::string name = imageName(input, options.inputs.empty() ? census.source : options.inputs[input],
                                     census.censusFrame, options.imageFormat);
  const Sighting& picture = marker.picture;
  const int32_t rows = picture.bandRows;
  const int32_t width = picture.width, height = options.band == BandMode::Crop ? picture.height - rows : picture.height;

  const Label label{.image = name,
                    .source = validUtf8(census.source),
                    .frame = census.censusFrame,
                    .census = census.census,
                    .pts = marker.pts,
                    .time = marker.time,
                    .width = width,
                    .height = height,
                    .band = bandModeName(options.band),
                    .bandRows = rows,
                    .trucks = census.detections,
                    .suspicion = census.suspicion};
  const std::string text = labelText(label, options.labels);
  if (std::fwrite(text.data(), 1, text.size(), labels->stream()) != text.size()) {
    fail(labels->path() + ": cannot write: " + std::strerror(errno));
    return;
  }

  const std::string path = (fs::path(options.directory) / name).string();
  try {
    if (std::optional<std::vector<uint8_t>> bytes = picture.encoding->exportTo(path))
      encoders->add([bytes = std::move(*bytes), path] { writeExportImage(path, bytes); });
    images.push_back(name);
    ++exportedCount;
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void DatasetExport::failure(const std::string& message) { messages.failure(message); }

void DatasetExport::warning(const std::string& message) {
  warnings.push_back(message);
  messages.warning(message);
}

void DatasetExport::fail(const std::string& message) {
  if (!failed) failed = message;
}

size_t DatasetExport::inputOf(const std::string& source) {
  for (size_t i = currentInput; i < options.inputs.size(); ++i)
    if (belongsTo(source, options.inputs[i])) return currentInput = i;
  return currentInput;
}

void DatasetExport::finish(const Summary& summary) {
  const fs::path directory(options.directory);
  encodeLast();
  // Even after a failure: the images still being written must be done before they are removed.
  try {
    encoders->finish();
  } catch (const std::exception& error) {
    fail(error.what());
  }
  if (!failed) {
    nlohmann::ordered_json skipped = nlohmann::ordered_json::object();
    for (SkipReason reason : {SkipReason::Incomplete, SkipReason::UnreadableFrame, SkipReason::CutOff,
                              SkipReason::Merged, SkipReason::RepeatedMarker, SkipReason::Suspect}) {
      auto counted = skippedCounts.find(reason);
      skipped[skipReasonName(reason)] = counted == skippedCounts.end() ? 0 : counted->second;
    }
    std::vector<std::string> notes = warnings;
    if (summary.dropsLikely()) notes.push_back(dropNote);
    // What a later --overwrite removes: these files and no others.
    nlohmann::ordered_json written = nlohmann::ordered_json::array({labelsName});
    for (const std::string& image : images) written.push_back(image);
    const nlohmann::ordered_json document = {
        {"writtenBy", writtenBy},
        {"state", "complete"},
        {"inputs", textList(options.inputs)},
        {"frames", summary.frames()},
        {"framesFailed", summary.failed()},
        {"censuses", found},
        {"exported", exportedCount},
        {"skipped", skipped},
        {"suspect", summary.suspect()},
        {"keepSuspect", options.keepSuspect},
        {"labels", labelsName},
        {"imageFormat", options.imageFormat == ImageFormat::Png ? "png" : "jpg"},
        {"band", bandModeName(options.band)},
        {"warnings", notes},
        {"commandLine", textList(options.commandLine)},
        {"files", written},
    };
    // The labels first: a summary.json is there only when everything it lists is.
    try {
      disarmSignalRemoval();
      labels->commit();
      try {
        files::replaceFile((directory / summaryFile).string(),
                           document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      } catch (...) {
        std::error_code error;
        fs::remove(directory / labelsName, error);
        throw;
      }
    } catch (const std::exception& error) {
      fail(error.what());
    }
  }
  finished = true;
  if (failed) {
    labels.reset();
    removeUnfinishedExport(directory, images);
    throw std::runtime_error(*failed);
  }
}

std::string DatasetExport::summaryLine() const {
  std::string line = "dataset " + options.directory + ": " + std::to_string(exportedCount) + " image" +
                     (exportedCount == 1 ? "" : "s") + " of " + std::to_string(found) + " census" +
                     (found == 1 ? "" : "es");
  std::string skips;
  for (const auto& [reason, count] : skippedCounts)
    skips += (skips.empty() ? "; skipped " : ", ") + std::to_string(count) + " " + skipReasonName(reason);
  return line + skips;
}

}  // namespace reader
