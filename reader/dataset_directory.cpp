// The directory of a dataset export made ready: refused where the export could destroy a user's file or
// an input, an earlier export recognised by its summary.json and replaced only where it wrote, and the
// summary that marks an export in progress; and an export that does not finish removed, by a signal too.
#include "reader/dataset_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "files/replacement.h"
#include "reader/dataset.h"

namespace reader {

namespace fs = std::filesystem;

using namespace datasetFiles;

namespace {

// A name as imageName() makes them: "0003-capture-00000145.png". Allocates nothing: a signal handler
// asks it too.
bool isExportImageName(std::string_view name) {
  const auto digits = [&](size_t from, size_t to) {
    return from < to &&
           std::all_of(name.begin() + static_cast<ptrdiff_t>(from), name.begin() + static_cast<ptrdiff_t>(to),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!name.ends_with(".png") && !name.ends_with(".jpg")) return false;
  const size_t end = name.size() - 4, first = name.find('-'), last = name.rfind('-', end);
  if (first == std::string::npos || last <= first + 1 || !digits(0, first) || first < 4) return false;
  if (!digits(last + 1, end) || end - last - 1 < 8 || last - first - 1 > 48) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(first + 1), name.begin() + static_cast<ptrdiff_t>(last),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_' || c == '.';
                     });
}

// The summary.json that an export writes as it starts, so that the directory is known as its own should
// the export be killed: the images it wrote are known by their names.
void writeSummaryInProgress(const fs::path& directory, const DatasetOptions& options) {
  const nlohmann::ordered_json document = {{"writtenBy", writtenBy},
                                           {"state", "in progress"},
                                           {"inputs", textList(options.inputs)},
                                           {"commandLine", textList(options.commandLine)},
                                           {"files", nlohmann::ordered_json::array()}};
  files::replaceFile((directory / summaryFile).string(), document.dump(2) + "\n");
}

struct EarlierExport {
  std::vector<fs::path> files;  // relative to the directory
  bool complete = true;         // false: the export did not finish (killed, or failed before it cleaned up)
};

// What the export whose summary.json lies in `directory` wrote there; nothing when there is no such
// summary (another tool's, an older export's, or none).
std::optional<EarlierExport> earlierExportIn(const fs::path& directory) {
  std::ifstream file(directory / summaryFile);
  if (!file) return std::nullopt;
  const nlohmann::json summary = nlohmann::json::parse(file, nullptr, false);
  if (!summary.is_object() || summary.value("writtenBy", "") != writtenBy || !summary.contains("files") ||
      !summary["files"].is_array())
    return std::nullopt;
  EarlierExport earlier;
  earlier.complete = summary.value("state", "") != "in progress";
  std::vector<fs::path>& written = earlier.files;
  if (!earlier.complete) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory / imagesDirectory, error))
      if (entry.is_regular_file(error) && isExportImageName(entry.path().filename().string()))
        written.push_back(fs::path(imagesDirectory) / entry.path().filename());
  }
  for (const nlohmann::json& name : summary["files"]) {
    if (!name.is_string()) return std::nullopt;
    // Only a plain name under the directory: a summary edited to name ../x or /x is not followed.
    const fs::path path(name.get<std::string>());
    const std::string first = path.begin() == path.end() ? "" : path.begin()->string();
    bool plain = path.is_relative() && !path.empty();
    for (const fs::path& part : path) plain = plain && part != ".." && part != ".";
    if (!plain || (first != imagesDirectory && path != labelsJsonl && path != labelsCsv)) return std::nullopt;
    written.push_back(path);
  }
  return earlier;
}

// "images/, notes.txt, photo.jpg and 3 more": what a directory holds, for a refusal.
std::string describeEntries(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string() + (entry.is_directory(error) ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string text;
  const size_t shown = names.size() <= 4 ? names.size() : 3;
  for (size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

// An input at or below the directory could be among what an export writes or removes there.
void refuseInputsInside(const fs::path& directory, const std::vector<std::string>& inputs) {
  std::error_code error;
  // "out/" ends in an empty name, which no input's path shares
  const auto resolved = [&](const fs::path& path) {
    fs::path full = fs::weakly_canonical(path, error);
    return full.filename().empty() ? full.parent_path() : full;
  };
  const fs::path root = resolved(directory);
  if (error) return;
  for (const std::string& input : inputs) {
    if (input == "-") continue;
    const fs::path path = resolved(input);
    if (error) continue;
    auto [inRoot, inPath] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (inRoot == root.end())
      throw DatasetRefused(directory.string() + ": the input " + input +
                           " lies in it, and an export writes and removes files there: choose a directory outside "
                           "the inputs");
  }
}

// Files that an export writes (its labels, images named as it names them) which a complete earlier
// export does not list: a user's, which replacing that export would write over. A killed export listed
// nothing, so its images are known by their names alone.
std::vector<std::string> unlistedExportNames(const fs::path& directory, const EarlierExport& earlier) {
  std::vector<std::string> found;
  if (!earlier.complete) return found;
  const auto listed = [&](const fs::path& name) {
    return std::find(earlier.files.begin(), earlier.files.end(), name) != earlier.files.end();
  };
  std::error_code error;
  for (const char* labels : {labelsJsonl, labelsCsv})
    if (fs::exists(fs::symlink_status(directory / labels, error)) && !listed(labels)) found.push_back(labels);
  for (const fs::directory_entry& entry : fs::directory_iterator(directory / imagesDirectory, error)) {
    const fs::path name = fs::path(imagesDirectory) / entry.path().filename();
    if (isExportImageName(entry.path().filename().string()) && !listed(name)) found.push_back(name.string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Removes what the earlier export wrote (its files, its summary, images/ once empty, temporary files left
// by an export that was killed) and nothing else.
void removeEarlierExport(const fs::path& directory, const std::vector<fs::path>& written) {
  std::error_code error;
  const auto remove = [&](const fs::path& path) {
    if (fs::is_directory(fs::symlink_status(path, error))) return;
    fs::remove(path, error);
    if (error) throw std::runtime_error(path.string() + ": cannot remove: " + error.message());
  };
  for (const fs::path& name : written) remove(directory / name);
  for (const fs::path& folder : {directory, directory / imagesDirectory})
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
      if (files::isTemporaryName(entry.path().filename().string())) remove(entry.path());
  remove(directory / summaryFile);
  if (fs::is_empty(directory / imagesDirectory, error)) fs::remove(directory / imagesDirectory, error);
}

}  // namespace

void prepareDatasetDirectory(const DatasetOptions& options) {
  const fs::path directory(options.directory);
  std::error_code error;
  // "file/" is looked up as "file", which exists, not as a directory that does not
  const fs::file_status status = fs::status(directory.filename().empty() ? directory.parent_path() : directory, error);
  if (fs::exists(status) && !fs::is_directory(status))
    throw DatasetRefused(options.directory + ": exists and is not a directory");
  if (fs::is_directory(status)) {
    refuseInputsInside(directory, options.inputs);
    if (!fs::is_empty(directory, error)) {
      const std::optional<EarlierExport> earlier = earlierExportIn(directory);
      if (!earlier)
        throw DatasetRefused(options.directory +
                             ": is not empty, and holds no summary.json of an earlier export "
                             "that lists the files it wrote: it holds " +
                             describeEntries(directory) + "; choose a new or empty directory");
      if (const std::vector<std::string> theirs = unlistedExportNames(directory, *earlier); !theirs.empty()) {
        std::string names;
        for (size_t i = 0; i < theirs.size() && i < 3; ++i) names += (i == 0 ? "" : ", ") + theirs[i];
        if (theirs.size() > 3) names += " and " + std::to_string(theirs.size() - 3) + " more";
        throw DatasetRefused(options.directory + ": holds " + names +
                             ", named as an export names its files, which the earlier export's summary.json does "
                             "not list as its own: move them away, or choose a new or empty directory");
      }
      if (!options.overwrite) {
        const size_t images =
            static_cast<size_t>(std::count_if(earlier->files.begin(), earlier->files.end(),
                                              [](const fs::path& p) { return *p.begin() == imagesDirectory; }));
        throw DatasetHoldsExport(
            options.directory +
            (earlier->complete ? ": holds an earlier export (" : ": holds an export that did not finish (") +
            std::to_string(images) + (images == 1 ? " image" : " images") + ")");
      }
      // An export that can read nothing (a mistyped name) would only put an empty one in its place.
      std::error_code missing;
      if (std::none_of(options.inputs.begin(), options.inputs.end(),
                       [&](const std::string& input) { return input == "-" || fs::exists(input, missing); }))
        throw DatasetRefused(options.directory + ": holds an earlier export, which is left as it was: " +
                             (options.inputs.size() == 1 ? "the input " + options.inputs.front() + " does not exist"
                                                         : "none of the inputs exists"));
      removeEarlierExport(directory, earlier->files);
    }
  }
  fs::create_directories(directory / imagesDirectory, error);
  if (error) throw std::runtime_error((directory / imagesDirectory).string() + ": cannot create: " + error.message());
  writeSummaryInProgress(directory, options);
}

namespace datasetFiles {

nlohmann::ordered_json textList(const std::vector<std::string>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& text : texts) list.push_back(validUtf8(text));
  return list;
}

void removeUnfinishedExport(const fs::path& directory, const std::vector<std::string>& images) {
  std::error_code error;
  for (const std::string& image : images) fs::remove(directory / image, error);
  fs::remove(directory / summaryFile, error);  // the one that said the export is in progress
  // an images/ left empty would make the directory look like someone else's to the next export
  if (fs::is_empty(directory / imagesDirectory, error)) fs::remove(directory / imagesDirectory, error);
}

}  // namespace datasetFiles

// The export that a signal removes, set before the signals can come and read by the handler only.
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> removing{false};   // set by the handler: no image write starts any more
std::atomic<int> writesUnderWay{0};  // image writes begun and not yet renamed into place
char labelsTemporaryPath[4096];
char summaryPath[4096];
char imagesPath[4096];

// A temporary file of an image being written: ".NAME.partial-..." (files::Replacement).
bool isExportImageTemporary(std::string_view name) {
  const size_t marker = name.find(".partial-");
  return name.starts_with(".") && marker != std::string_view::npos && isExportImageName(name.substr(1, marker - 1));
}

// Unlinks the export's images and their temporary files in images/; true when it found one.
bool unlinkExportImages() {
  const int folder = ::open(imagesPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool found = false;
  alignas(dirent64) char entries[8192];
  for (long got; (got = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;)
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (isExportImageName(name) || isExportImageTemporary(name)) found |= ::unlinkat(folder, entry->d_name, 0) == 0;
    }
  ::close(folder);
  return found;
}

}  // namespace

void datasetFiles::writeExportImage(const std::string& path, std::span<const uint8_t> bytes) {
  // Counted before the handler's flag is read: either the handler waits for this write, or the write sees
  // the flag and does not begin.
  writesUnderWay.fetch_add(1);
  struct Done {
    ~Done() { writesUnderWay.fetch_sub(1); }
  } done;
  if (removing.load()) return;
  files::replaceFile(path, bytes);
}

void datasetFiles::armSignalRemoval(const std::string& directory, const std::string& labelsTemporary) {
  armed.store(false);
  const fs::path folder(directory);
  std::snprintf(labelsTemporaryPath, sizeof labelsTemporaryPath, "%s", labelsTemporary.c_str());
  std::snprintf(summaryPath, sizeof summaryPath, "%s", (folder / summaryFile).c_str());
  std::snprintf(imagesPath, sizeof imagesPath, "%s", (folder / imagesDirectory).c_str());
  armed.store(true);
}

void datasetFiles::disarmSignalRemoval() { armed.store(false); }

void removeExportOnSignal() {
  if (!armed.load()) return;
  removing.store(true);
  while (writesUnderWay.load() != 0) ::sched_yield();
  ::unlink(labelsTemporaryPath);
  // Entries removed while the folder is listed may hide others from the listing: listed again until clean.
  while (unlinkExportImages()) {
  }
  ::unlink(summaryPath);
  ::rmdir(imagesPath);
}

}  // namespace reader
