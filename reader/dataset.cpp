// The census's marker image is decoded while its record passes (the pipeline's FrameImage is valid only
// then) and held until the census closes, when the census decides whether it is exported. Labels are
// written in order on the pipeline's thread; band removal and encoding run on the work queue, the file
// names fixed beforehand, so the images' order does not depend on which encoder finishes first.
#include "reader/dataset.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "reader/input_error.h"
#include "reader/jpeg_output.h"
#include "reader/png_output.h"

namespace reader {

namespace fs = std::filesystem;

namespace {

const char* const labelsJsonl = "labels.jsonl";
const char* const labelsCsv = "labels.csv";
const char* const summaryFile = "summary.json";
const char* const imagesDirectory = "images";
// Written under these names and renamed once complete, so that a failure midway leaves no labels file
// that names images that were never written.
std::string temporaryName(const std::string& name) { return "." + name + ".partial"; }

const char* const frameRateNote =
    "The channel carries no frame counter: a capture at a lower frame rate than the game's (30 fps of a 60 fps "
    "game) drops detection frames without a trace, and the censuses that lost one are exported with trucks "
    "missing. Record at the game's frame rate.";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot open " + path + " to write: " + std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool belongsTo(const std::string& source, const std::string& input) {
  return source == input || (fs::path(input) / fs::path(source).filename()).string() == source;
}

std::string csvLabelsHeader() {
  return "image,source,frame,census,pts,time,width,height,band,bandRows,id,distance,angleToPlayer,heading,speed,"
         "method,margin\n";
}

}  // namespace

const char* bandModeName(BandMode mode) {
  switch (mode) {
    case BandMode::Fill: return "fill";
    case BandMode::Crop: return "crop";
    case BandMode::Keep: return "keep";
  }
  return "?";
}

const char* skipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::CutOff: return "cut-off";
    case SkipReason::UnreadableFrame: return "unreadable-frame";
    case SkipReason::Incomplete: return "incomplete";
    case SkipReason::Merged: return "merged";
    case SkipReason::RepeatedMarker: return "repeated-marker";
  }
  return "?";
}

std::optional<SkipReason> skipReason(const Census& census) {
  if (census.endedUnreadable) return SkipReason::UnreadableFrame;
  if (census.gap) return SkipReason::Incomplete;
  if (census.merged) return SkipReason::Merged;
  if (census.cutOff) return SkipReason::CutOff;
  return std::nullopt;
}

void prepareDatasetDirectory(const DatasetOptions& options) {
  const fs::path directory(options.directory);
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  if (fs::exists(status) && !fs::is_directory(status))
    throw DatasetRefused(options.directory + ": exists and is not a directory");
  if (fs::is_directory(status) && !fs::is_empty(directory, error)) {
    if (!options.overwrite)
      throw DatasetRefused(options.directory +
                           ": exists and is not empty; give --overwrite to replace an earlier export in it");
    for (const std::string& name :
         {std::string(imagesDirectory), std::string(labelsJsonl), std::string(labelsCsv), std::string(summaryFile),
          temporaryName(labelsJsonl), temporaryName(labelsCsv), temporaryName(summaryFile)}) {
      fs::remove_all(directory / name, error);
      if (error) throw std::runtime_error((directory / name).string() + ": cannot remove: " + error.message());
    }
  }
  fs::create_directories(directory / imagesDirectory, error);
  if (error) throw std::runtime_error((directory / imagesDirectory).string() + ": cannot create: " + error.message());
}

int32_t bandRows(const FrameResult& marker, int32_t imageHeight) {
  const int32_t screenHeight = std::max(0, imageHeight - marker.origin.y);
  const double visible = marker.placement == Placement::Centre ? 0.025 : 0.05;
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

DatasetExport::DatasetExport(DatasetOptions given)
    : options(std::move(given)),
      labelsName(options.labels == OutputFormat::Jsonl ? labelsJsonl : labelsCsv),
      labelsTemporary(temporaryName(labelsName)),
      encoders(options.threads) {
  const std::string path = (fs::path(options.directory) / labelsTemporary).string();
  labels = std::fopen(path.c_str(), "wb");
  if (!labels) throw std::runtime_error("cannot open " + path + " to write: " + std::strerror(errno));
  if (options.labels == OutputFormat::Csv) std::fputs(csvLabelsHeader().c_str(), labels);
}

DatasetExport::~DatasetExport() {
  if (labels) {
    std::fclose(labels);
    std::error_code error;
    fs::remove(fs::path(options.directory) / labelsTemporary, error);
  }
}

void DatasetExport::frame(const Record& record, const FrameImage& image) {
  if (failed || record.result.status != Status::Marker || !record.census) return;
  Marker marker{record.source, record.frame, record.pts, record.time, record.result, std::nullopt, {}, false};
  try {
    marker.image = image.image();
  } catch (const InputError& error) {
    marker.error = error.what();
  } catch (const std::bad_alloc&) {
    marker.error = record.source + ": out of memory decoding the whole frame";
  }
  // Two markers in a row, the same picture: the capture repeated the frame; there was no empty census.
  for (auto& [number, earlier] : markers)
    if (earlier.frame == record.frame - 1 && earlier.image && marker.image &&
        earlier.image->width == marker.image->width && earlier.image->pixels == marker.image->pixels)
      earlier.sameAsNextFrame = true;
  markers[*record.census] = std::move(marker);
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
  std::optional<SkipReason> reason = skipReason(census);
  if (!reason && census.detections.empty() && marker.sameAsNextFrame) reason = SkipReason::RepeatedMarker;
  if (!reason && !marker.image) {
    std::fprintf(stderr, "truckcast-read: %s; census %lld not exported\n", marker.error.c_str(),
                 static_cast<long long>(census.census));
    reason = SkipReason::UnreadableFrame;
  }
  if (reason) {
    ++skippedCounts[*reason];
    return;
  }
  exportCensus(census, marker);
}

void DatasetExport::exportCensus(const Census& census, Marker& marker) {
  const size_t input = inputOf(census.source);
  const std::string name = imageName(input, options.inputs.empty() ? census.source : options.inputs[input],
                                     census.censusFrame, options.imageFormat);
  RgbImage image = std::move(*marker.image);
  const int32_t rows = bandRows(marker.result, image.height);
  const int32_t width = image.width, height = options.band == BandMode::Crop ? image.height - rows : image.height;

  std::string text;
  const std::string source = validUtf8(census.source);
  if (options.labels == OutputFormat::Jsonl) {
    nlohmann::ordered_json label = {
        {"image", name}, {"source", source}, {"frame", census.censusFrame}, {"census", census.census}};
    if (marker.pts) label["pts"] = *marker.pts;
    if (marker.time) label["time"] = *marker.time;
    label["width"] = width;
    label["height"] = height;
    label["band"] = bandModeName(options.band);
    label["bandRows"] = rows;
    nlohmann::ordered_json trucks = nlohmann::ordered_json::array();
    for (const CensusDetection& detection : census.detections) {
      trucks.push_back({{"id", detection.fields.id},
                        {"distance", detection.fields.distance},
                        {"angleToPlayer", detection.fields.angleToPlayer},
                        {"heading", detection.fields.heading},
                        {"speed", detection.fields.speed}});
      // As the records carry them: a line that only the model read gave, and by how much it won.
      if (detection.method == Method::Model) {
        trucks.back()["method"] = methodName(detection.method);
        trucks.back()["margin"] = std::round(detection.margin * 10) / 10;
      }
    }
    label["trucks"] = std::move(trucks);
    text = jsonText(label) + "\n";
  } else {
    const std::vector<std::string> common = {name,
                                             source,
                                             std::to_string(census.censusFrame),
                                             std::to_string(census.census),
                                             marker.pts ? std::to_string(*marker.pts) : "",
                                             marker.time ? realText(*marker.time) : "",
                                             std::to_string(width),
                                             std::to_string(height),
                                             bandModeName(options.band),
                                             std::to_string(rows)};
    if (census.detections.empty()) {
      std::vector<std::string> cells = common;
      cells.resize(common.size() + 7);
      text = csvRow(cells);
    }
    for (const CensusDetection& detection : census.detections) {
      std::vector<std::string> cells = common;
      for (int32_t value : {detection.fields.id, detection.fields.distance, detection.fields.angleToPlayer,
                            detection.fields.heading, detection.fields.speed})
        cells.push_back(std::to_string(value));
      const bool model = detection.method == Method::Model;
      char margin[32];
      std::snprintf(margin, sizeof margin, "%.1f", detection.margin);
      cells.push_back(model ? methodName(detection.method) : "");
      cells.push_back(model ? margin : "");
      text += csvRow(cells);
    }
  }
  if (std::fwrite(text.data(), 1, text.size(), labels) != text.size()) {
    fail("cannot write " + (fs::path(options.directory) / labelsTemporary).string() + ": " + std::strerror(errno));
    return;
  }

  const std::string path = (fs::path(options.directory) / name).string();
  try {
    encoders.add([image = std::move(image), rows, path, format = options.imageFormat, band = options.band,
                  level = options.pngLevel, quality = options.quality]() mutable {
      removeBand(image, rows, band);
      const ImageView view{image.pixels.data(), image.width, image.height, static_cast<size_t>(image.width) * 3,
                           PixelFormat::Rgb24};
      writeBytes(path, format == ImageFormat::Png ? encodePng(view, level) : encodeJpeg(view, quality));
    });
    ++exportedCount;
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void DatasetExport::failure(const std::string& message) {
  std::fprintf(stderr, "truckcast-read: %s\n", message.c_str());
  std::fflush(stderr);
}

void DatasetExport::warning(const std::string& message) {
  warnings.push_back(message);
  RecordSink::warning(message);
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
  if (!failed) {
    try {
      encoders.finish();
    } catch (const std::exception& error) {
      fail(error.what());
    }
  }
  const bool closed = std::fclose(labels) == 0;
  labels = nullptr;
  if (!closed) fail("cannot write " + (directory / labelsTemporary).string() + ": " + std::strerror(errno));
  std::error_code error;
  if (failed) {
    fs::remove(directory / labelsTemporary, error);
    throw std::runtime_error(*failed);
  }

  nlohmann::ordered_json skipped = nlohmann::ordered_json::object();
  for (SkipReason reason : {SkipReason::Incomplete, SkipReason::UnreadableFrame, SkipReason::CutOff, SkipReason::Merged,
                            SkipReason::RepeatedMarker}) {
    auto counted = skippedCounts.find(reason);
    skipped[skipReasonName(reason)] = counted == skippedCounts.end() ? 0 : counted->second;
  }
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  for (const std::string& input : options.inputs) inputs.push_back(validUtf8(input));
  nlohmann::ordered_json command = nlohmann::ordered_json::array();
  for (const std::string& argument : options.commandLine) command.push_back(validUtf8(argument));
  std::vector<std::string> notes = warnings;
  notes.push_back(frameRateNote);
  const nlohmann::ordered_json document = {
      {"inputs", inputs},
      {"frames", summary.frames()},
      {"framesFailed", summary.failed()},
      {"censuses", found},
      {"exported", exportedCount},
      {"skipped", skipped},
      {"labels", labelsName},
      {"imageFormat", options.imageFormat == ImageFormat::Png ? "png" : "jpg"},
      {"band", bandModeName(options.band)},
      {"warnings", notes},
      {"commandLine", command},
  };
  try {
    writeBytes((directory / temporaryName(summaryFile)).string(), [&] {
      const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      return std::vector<uint8_t>(text.begin(), text.end());
    }());
  } catch (const std::exception&) {
    fs::remove(directory / labelsTemporary, error);
    throw;
  }
  fs::rename(directory / labelsTemporary, directory / labelsName, error);
  if (!error) fs::rename(directory / temporaryName(summaryFile), directory / summaryFile, error);
  if (error) {
    fs::remove(directory / labelsTemporary);
    throw std::runtime_error((directory / labelsName).string() + ": cannot rename into place: " + error.message());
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
