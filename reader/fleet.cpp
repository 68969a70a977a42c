// A shard is a dataset export into DIR/.<shard>.attempt-<host>-<pid>-<random>, given its name only when
// whole: a re-run of a task (Dask re-runs those of a worker that died) never meets another attempt's
// folder, and one that finds the shard complete keeps it. DIR/<shard>/shard.json says which recordings
// (size, modification time) and options made it, so that a second run skips what is current.
#include "reader/fleet.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "reader/fleet_page.h"
#include "reader/input/input_error.h"
#include "reader/output.h"

namespace reader {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Written as the last file of an attempt and read back by isCurrent and completeShards. A folder
// without a readable one counts as neither current nor complete.
const char* const shardFile = "shard.json";
// The leading '.' keeps this folder out of the shards, and its name holds neither mark below, so
// the sweep in writeFleetIndex leaves it in place.
const char* const failuresDirectory = ".failures";
// isLeftover finds abandoned folders by these two marks, so exportShard and the sweep must go on
// using the same constants.
const char* const attemptMark = ".attempt-";
const char* const replacedMark = ".replaced-";

// Builds host, process id and 64 random bits into one suffix, so that attempts on different
// machines sharing DIR do not collide. Each character is tested as a shard name of its own, and
// one that fails becomes '_'. A '.' fails too, because a name cannot start with it: host
// "node1.lan" gives "node1_lan-...".
std::string uniqueSuffix() {
  char host[64] = "host";
  // One byte less than the buffer is offered, so the zero that ends the text survives a host name
  // that fills it. If the call fails, the initial "host" normally stays.
  gethostname(host, sizeof host - 1);
  std::random_device random;
  char text[160];
  std::snprintf(text, sizeof text, "%s-%ld-%08x%08x", host, static_cast<long>(getpid()), random(), random());
  std::string suffix;
  for (char c : std::string(text)) suffix += shardNameProblem(std::string(1, c)).empty() ? c : '_';
  return suffix;
}

// With the default indent of -1 the value comes out on a single line, which labels.jsonl depends
// on. Bytes that are not valid UTF-8 are replaced instead of making dump throw.
std::string dump(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written under a temporary name and renamed, so that a reader sees the old file or the new one.
void writeAtomically(const fs::path& path, const std::string& text) {
  // The temporary file lies in the target's own folder, so the rename stays within one file
  // system. Its leading '.' and the ending ".partial" are what isLeftover looks for when a killed
  // process leaves one at the top of DIR.
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + uniqueSuffix() + ".partial");
  {
    std::ofstream file(temporary, std::ios::binary);
    file << text;
    // Writes are buffered, so a full disk may show only here. Flushing before the test keeps a cut
    // file from being renamed over a good one.
    file.flush();
    if (!file) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw std::runtime_error(path.string() + ": cannot rename into place: " + error.message());
  }
}

// A file that cannot be opened and one that does not parse give the same nullopt, so callers treat
// a damaged file as an absent one and no parse error is thrown.
std::optional<Json> readJson(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Json value = Json::parse(file, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// What changes a shard: everything that shapes its records and images, not how fast it was made.
Json optionsJson(const PipelineOptions& pipeline, const DatasetOptions& dataset) {
  Json options;
  // An unset choice is stored as null and not left out. ordered_json keeps its keys in order and
  // compares them in that order, so adding, renaming or reordering a key here makes existing
  // shards differ and be exported again.
  if (pipeline.raw)
    options["raw"] = {{"width", pipeline.raw->width},
                      {"height", pipeline.raw->height},
                      {"pixelFormat", pixelFormatName(pipeline.raw->format)}};
  else options["raw"] = nullptr;
  options["origin"] = {pipeline.settings.origin.x, pipeline.settings.origin.y};
  options["search"] = pipeline.settings.search;
  options["stream"] = pipeline.stream ? Json(*pipeline.stream) : Json(nullptr);
  options["exactOnly"] = pipeline.model.exactOnly;
  options["minMargin"] = pipeline.model.minimumMargin;
  options["imageFormat"] = dataset.imageFormat == ImageFormat::Png ? "png" : "jpg";
  // The quality counts only for JPEG. A PNG shard stores null, so changing the quality does not
  // cause it to be made again.
  options["quality"] = dataset.imageFormat == ImageFormat::Jpeg ? Json(dataset.quality) : Json(nullptr);
  options["band"] = bandModeName(dataset.band);
  options["keepSuspect"] = dataset.keepSuspect;
  return options;
}

// Takes each input's size and modification time in nanoseconds, in the order of the inputs: 2 s
// and 5 ns become 2000000005. An input that stat cannot reach gets -1 for both, and the failure is
// left for the export itself to report.
Json recordingsJson(const std::vector<std::string>& inputs) {
  Json recordings = Json::array();
  for (const std::string& input : inputs) {
    struct stat status {};
    const bool found = stat(input.c_str(), &status) == 0;
    recordings.push_back(
        {{"path", validUtf8(input)},
         {"size", found ? static_cast<int64_t>(status.st_size) : -1},
         {"mtimeNs", found ? int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec : int64_t{-1}}});
  }
  return recordings;
}

// Compares size and time by position and leaves the path out, so a moved recording with both
// unchanged keeps its shard. The order counts, since image names carry the index of their input. A
// key missing from the kept file reads as -2, which matches neither a real size nor the -1 of an
// input not found.
bool sameRecordings(const Json& kept, const Json& now) {
  if (!kept.is_array() || kept.size() != now.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (kept[i].value("size", int64_t{-2}) != now[i]["size"] ||
        kept[i].value("mtimeNs", int64_t{-2}) != now[i]["mtimeNs"])
      return false;
  return true;
}

// A shard is complete when its folder has its name: the rename is the last thing an attempt does.
bool isCurrent(const fs::path& shard, const Json& fingerprint) {
  std::optional<Json> kept = readJson(shard / shardFile);
  return kept && kept->contains("recordings") && sameRecordings((*kept)["recordings"], fingerprint["recordings"]) &&
         kept->value("options", Json()) == fingerprint["options"];
}

// The dataset export's own sink, keeping the failures to decide whether the shard is whole.
class ShardSink : public RecordSink {
 public:
  ShardSink(DatasetExport& target, const std::function<void()>& check) : exporter(target), poll(check) {}
  void frame(const Record& record, const FrameImage& image) override {
    exporter.frame(record, image);
    // The count advances only when a poll was given, and the first call comes after the 64th frame
    // has been exported. The poll may throw to stop the export.
    if (poll && ++frames % 64 == 0) poll();
  }
  void census(const Census& census) override { exporter.census(census); }
  std::unique_ptr<FrameImage> keep(int64_t frame, const FrameResult& exact, const FrameImage& image) override {
    return exporter.keep(frame, exact, image);
  }
  void failure(const std::string& message) override { exporter.failure(message); }
  void warning(const std::string& message) override { exporter.warning(message); }

 private:
  DatasetExport& exporter;
  // A reference to the caller's function, not a copy: the ShardRequest has to outlive the sink, as
  // it does within exportShard.
  const std::function<void()>& poll;
  int64_t frames = 0;
};

// The failures kept for the outcome, which the caller reports; the warnings are the shard summary's
// (not printed by each task of a cluster).
class ShardMessages : public Messages {
 public:
  void failure(const std::string& message) override { failures.push_back(message); }
  void warning(const std::string&) override {}
  std::vector<std::string> failures;
};

// Removes the attempt's folder on each way out of exportShard, by return or by exception. An empty
// path disarms it. Errors are dropped, because a destructor that runs during an exception must not
// throw another.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

std::string recordingsText(const std::vector<std::string>& inputs) {
  std::string text;
  for (const std::string& input : inputs) text += (text.empty() ? "" : ", ") + input;
  return text;
}

// There is one file per shard name, so a later failure replaces an earlier one. create_directories
// may throw a filesystem_error, which is a std::runtime_error too.
void recordFailure(const fs::path& directory, const std::string& shard, const std::vector<std::string>& inputs,
                   const std::string& message) {
  fs::create_directories(directory / failuresDirectory);
  Json recordings = Json::array();
  for (const std::string& input : inputs) recordings.push_back(validUtf8(input));
  writeAtomically(directory / failuresDirectory / (shard + ".json"),
                  dump(Json{{"shard", shard}, {"recordings", recordings}, {"message", validUtf8(message)}}) + "\n");
}

// A file that does not exist is no error for fs::remove, so this can be called whether or not the
// shard ever failed.
void clearFailure(const fs::path& directory, const std::string& shard) {
  std::error_code ignored;
  fs::remove(directory / failuresDirectory / (shard + ".json"), ignored);
}

}  // namespace

std::string shardNameProblem(const std::string& name) {
  if (name.empty()) return "a shard's name cannot be empty";
  if (name.size() > 128) return "a shard's name has at most 128 bytes";
  // Names with a leading '.' are kept for attempts, replaced shards, partial files and the
  // failures folder. The rule also shuts out "." and "..", which would lead out of the shard's own
  // place in DIR.
  if (name[0] == '.') return "a shard's name cannot start with '.'";
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      return "a shard's name has only letters, digits, '-', '_' and '.'";
  if (name == "images") return "\"images\" is a dataset's own folder";
  return "";
}

void recordShardFailure(const std::string& directory, const std::string& shard,
                        const std::vector<std::string>& recordings, const std::string& message) {
  // The name becomes part of a file path, so it is checked before anything is created on disk.
  if (std::string problem = shardNameProblem(shard); !problem.empty())
    throw std::invalid_argument(shard + ": " + problem);
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw std::runtime_error(directory + ": cannot create: " + error.message());
  recordFailure(directory, shard, recordings, message);
}

const char* shardStatusName(ShardStatus status) {
  switch (status) {
    case ShardStatus::Kept: return "kept";
    case ShardStatus::Needed: return "needed";
    case ShardStatus::Exported: return "exported";
    case ShardStatus::Failed: return "failed";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "?";
}

ShardOutcome exportShard(const ShardRequest& request) {
  if (std::string problem = shardNameProblem(request.shard); !problem.empty())
    throw std::invalid_argument(request.shard + ": " + problem);
  const fs::path directory(request.dataset.directory);
  const fs::path final = directory / request.shard;
  // Taken before the recordings are read. If one grows during the export, the shard carries the
  // older size and time, and the next run finds it out of date.
  const Json fingerprint = {{"shard", request.shard},
                            {"recordings", recordingsJson(request.pipeline.inputs)},
                            {"options", optionsJson(request.pipeline, request.dataset)}};
  if (isCurrent(final, fingerprint)) {
    // A failure file can still be there beside a current shard, for instance from
    // recordShardFailure, and would be listed in the index. With checkOnly nothing on disk is
    // touched.
    if (!request.checkOnly) clearFailure(directory, request.shard);
    return {ShardStatus::Kept, ""};
  }
  if (request.checkOnly) return {ShardStatus::Needed, ""};

  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw std::runtime_error(directory.string() + ": cannot create: " + error.message());
  // The folder lies in DIR beside its final name, so that one rename can publish it. It is
  // declared before the exporter and so destroyed after it, when the exporter is done with the
  // folder.
  RemoveOnExit attempt{directory / ("." + request.shard + attemptMark + uniqueSuffix())};
  DatasetOptions options = request.dataset;
  options.directory = attempt.path.string();
  options.overwrite = false;
  options.inputs = request.pipeline.inputs;
  prepareDatasetDirectory(options);
  ShardMessages messages;
  int64_t frames = 0;
  {
    // The inner block ends the exporter's life before its failures are judged and its folder is
    // renamed. finish needs the summary that runPipeline returns, so it comes after the run.
    DatasetExport exporter(options, request.pipeline, messages);
    ShardSink sink(exporter, request.poll);
    RunResult result = runPipeline(request.pipeline, sink);
    exporter.finish(result.summary);
    frames = result.summary.frames();
  }
  const std::vector<std::string>& failures = messages.failures;
  std::string message;
  // The first failure stands for the rest: with three of them the message is the first one
  // followed by " (and 2 more)". A run without failures that read no frame fails as well, so an
  // empty shard is not published.
  if (!failures.empty()) {
    message = failures.front();
    if (failures.size() > 1) message += " (and " + std::to_string(failures.size() - 1) + " more)";
  } else if (frames == 0) {
    message = recordingsText(request.pipeline.inputs) + ": no frame read (an empty or cut recording)";
  }
  if (!message.empty()) {
    // Returning here lets the guard delete the attempt, while a shard already under the final name
    // is not touched.
    recordFailure(directory, request.shard, request.pipeline.inputs, message);
    return {ShardStatus::Failed, message};
  }
  // Written only once the export has succeeded and before the rename, so the fingerprint and the
  // shard's final name appear together.
  writeAtomically(attempt.path / shardFile, dump(fingerprint, 2) + "\n");

  // A directory cannot be renamed onto one that has contents, so an existing shard makes this fail
  // instead of being overwritten. The branch below then decides which of the two stays.
  fs::rename(attempt.path, final, error);
  if (error && fs::exists(final)) {
    // Another attempt finished first (a re-run of a task whose first run was not dead after all), or an
    // earlier shard for other recordings or options is in the way.
    if (isCurrent(final, fingerprint)) {
      clearFailure(directory, request.shard);
      return {ShardStatus::Kept, ""};
    }
    // The older shard is moved aside under a unique hidden name, since its place must be free for
    // the rename. If the process is killed before the removal, the mark lets writeFleetIndex sweep
    // it.
    const fs::path replaced = directory / ("." + request.shard + replacedMark + uniqueSuffix());
    error.clear();
    fs::rename(final, replaced, error);
    if (!error) fs::rename(attempt.path, final, error);
    fs::remove_all(replaced);
  }
  if (error) throw std::runtime_error(final.string() + ": cannot rename the shard into place: " + error.message());
  // The folder now goes by its final name, so the guard is disarmed.
  attempt.path.clear();
  clearFailure(directory, request.shard);
  return {ShardStatus::Exported, ""};
}

}  // namespace reader

namespace reader {

namespace {

// Left by attempts that were killed (a worker's SIGKILL, a machine that died): never a complete shard.
bool isLeftover(const std::string& name) {
  // Both the leading '.' and a mark or the ending are required, so a shard named "a.partial" is
  // not taken for a leftover.
  return name.size() > 1 && name[0] == '.' &&
         (name.find(attemptMark) != std::string::npos || name.find(replacedMark) != std::string::npos ||
          (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0));
}

struct Shard {
  std::string name;
  Json fingerprint, summary;
};

// Takes only folders with a valid shard name that hold a readable shard.json and summary.json and
// a labels.jsonl; others are passed over without an error.
std::vector<Shard> completeShards(const fs::path& directory) {
  std::vector<Shard> shards;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (!shardNameProblem(name).empty() || !entry.is_directory()) continue;
    std::optional<Json> fingerprint = readJson(entry.path() / shardFile);
    std::optional<Json> summary = readJson(entry.path() / "summary.json");
    if (!fingerprint || !summary || !fs::exists(entry.path() / "labels.jsonl")) continue;
    shards.push_back({name, std::move(*fingerprint), std::move(*summary)});
  }
  // Directory order is unspecified. Sorting by name makes the index come out the same on each run
  // and settles which shard is first, the one whose options the others are compared with.
  std::sort(shards.begin(), shards.end(), [](const Shard& a, const Shard& b) { return a.name < b.name; });
  return shards;
}

// The recording an image came from: its name starts with the index of its input in the shard.
std::string recordingOf(const Json& label, const Json& recordings) {
  const std::string image = label.value("image", "");
  const size_t slash = image.find('/');
  // Reads the digits right after the first slash and stops at the first other character:
  // "images/2-x.png" gives 2. Without a slash or digits the index is 0, and an index past the end
  // falls back to the first recording.
  const size_t index = slash == std::string::npos ? 0 : std::strtoul(image.c_str() + slash + 1, nullptr, 10);
  if (index < recordings.size()) return recordings[index].value("path", "");
  return recordings.empty() ? "" : recordings[0].value("path", "");
}

// The shards whose export failed, as their failure files tell, each with whether an earlier complete
// shard of it is still there.
Json shardFailures(const fs::path& directory) {
  Json failures = Json::array();
  std::error_code error;
  if (fs::is_directory(directory / failuresDirectory, error)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory / failuresDirectory))
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // A failure file that does not parse is passed over, so it does not stop the index from being
    // built.
    for (const fs::path& file : files)
      if (std::optional<Json> failure = readJson(file)) {
        Json entry = {{"shard", failure->value("shard", "")},
                      {"recording", failure->contains("recordings") && !(*failure)["recordings"].empty()
                                        ? (*failure)["recordings"][0]
                                        : Json("")},
                      {"message", failure->value("message", "")}};
        // A shard that an earlier run completed for the recording as it was then is still there.
        if (fs::exists(directory / entry["shard"].get<std::string>() / shardFile)) entry["earlierShardKept"] = true;
        failures.push_back(std::move(entry));
      }
  }
  return failures;
}

}  // namespace

void writeFleetIndex(const std::string& directoryName) {
  const fs::path directory(directoryName);
  std::error_code error;
  if (!fs::is_directory(directory, error)) throw std::runtime_error(directoryName + ": not a directory");
  // The sweep goes by name alone and cannot tell a running attempt from a dead one, so no export
  // may be writing to this directory meanwhile.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    if (isLeftover(entry.path().filename().string())) {
      fs::remove_all(entry.path(), error);
      if (error) throw std::runtime_error(entry.path().string() + ": cannot remove: " + error.message());
    }

  const std::vector<Shard> shards = completeShards(directory);
  std::string labels;
  Json recordings = Json::array();
  Json skipped = Json::object();
  int64_t frames = 0, censuses = 0, exported = 0;
  std::vector<std::string> warnings;
  FleetPageLabels pageLabels;
  for (const Shard& shard : shards) {
    const Json& paths = shard.fingerprint["recordings"];
    std::ifstream file(directory / shard.name / "labels.jsonl", std::ios::binary);
    for (std::string line; std::getline(file, line);) {
      Json label = Json::parse(line, nullptr, false);
      // The index files are written only at the end, so throwing here leaves the earlier index as
      // it was.
      if (label.is_discarded() || !label.is_object())
        throw std::runtime_error((directory / shard.name / "labels.jsonl").string() + ": a line is not JSON");
      Json entry = {{"shard", shard.name}, {"recording", recordingOf(label, paths)}};
      // The label's own keys follow the shard and the recording. The image path gets the shard in
      // front, so that it holds from DIR: "images/0.png" of shard "a" becomes "a/images/0.png".
      for (auto& [key, value] : label.items())
        entry[key] = key == "image" ? Json(shard.name + "/" + value.get<std::string>()) : value;
      labels += dump(entry) + "\n";
      // Given the entry and not the raw label, because the page shows the shard's name and links
      // to the image by its path from DIR.
      pageLabels.add(entry);
    }
    const Json& summary = shard.summary;
    Json entry = {{"shard", shard.name},
                  {"recording", paths.empty() ? "" : paths[0].value("path", "")},
                  {"frames", summary.value("frames", int64_t{0})},
                  {"censuses", summary.value("censuses", int64_t{0})},
                  {"exported", summary.value("exported", int64_t{0})},
                  {"skipped", summary.value("skipped", Json::object())}};
    // "recording" names only the first input; the full list is added when a shard was made from
    // several.
    if (paths.size() > 1) {
      Json all = Json::array();
      for (const Json& path : paths) all.push_back(path.value("path", ""));
      entry["recordings"] = all;
    }
    frames += entry["frames"].get<int64_t>();
    censuses += entry["censuses"].get<int64_t>();
    exported += entry["exported"].get<int64_t>();
    // Adds up by reason across shards, starting from 0 for a new one: 3 in one shard and 4 in the
    // next give 7. Reasons keep the order in which they are first met.
    for (auto& [reason, count] : entry["skipped"].items())
      skipped[reason] = skipped.value(reason, int64_t{0}) + count.get<int64_t>();
    // Differing options are reported but do not stop the index. The first shard by name is the
    // measure, and its options are the ones the summary gives for the whole.
    if (shard.fingerprint["options"] != shards.front().fingerprint["options"])
      warnings.push_back("shard " + shard.name + " was exported with other options than " + shards.front().name + ": " +
                         dump(shard.fingerprint["options"]));
    recordings.push_back(std::move(entry));
  }

  const Json failures = shardFailures(directory);

  // "failed" counts failure files. A shard whose re-export failed while an earlier one is still
  // there counts both here and under "shards".
  const Json summary = {
      {"shards", shards.size()},  {"frames", frames},
      {"censuses", censuses},     {"exported", exported},
      {"skipped", skipped},       {"failed", failures.size()},
      {"labels", "labels.jsonl"}, {"options", shards.empty() ? Json(nullptr) : shards.front().fingerprint["options"]},
      {"recordings", recordings}, {"failures", failures},
      {"warnings", warnings}};
  writeAtomically(directory / "labels.jsonl", labels);
  writeAtomically(directory / "summary.json", dump(summary, 2) + "\n");
  writeAtomically(directory / "index.html", fleetPage(summary, pageLabels));
}

}  // namespace reader
