// Recognising an earlier run by its summary.json, and writing the files that a reader may open at any
// moment (the page, the summary) so that they are never seen half written.
#include "runner/output_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "runner/page.h"
#include "runner/text.h"

namespace runner {

const char* const runFilePatterns[] = {"index\\.html",
                                       "summary\\.json",
                                       "report\\.jsonl",
                                       "console\\.txt",
                                       "census-[0-9]{4,}\\.svg",
                                       "censuses-[0-9]{3,}\\.html",
                                       "frames/[0-9]{6,}\\.png",
                                       "(index\\.html|summary\\.json)\\.partial",
                                       nullptr};

namespace {

bool matchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return std::regex_match(name, std::regex(pattern)); });
}

std::vector<std::string> ownPatterns() {
  std::vector<std::string> patterns;
  for (const char* const* pattern = runFilePatterns; *pattern; ++pattern) patterns.emplace_back(*pattern);
  return patterns;
}

// A name that a summary may list: a file of the directory or of its frames/ folder, never a way out of it.
bool plainName(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.is_absolute()) return false;
  int parts = 0;
  for (const auto& part : path) {
    if (part == ".." || part == ".") return false;
    ++parts;
  }
  return parts == 1 || (parts == 2 && name.starts_with("frames/"));
}

// The directory's entries, sorted, folders marked with a slash.
std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string() + (entry.is_directory(error) ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// "notes.txt, photos/, report.pdf and 4 more (7 in all)"
std::string someOf(const std::vector<std::string>& names) {
  constexpr size_t shown = 3;
  std::string text;
  for (size_t i = 0; i < names.size() && i < shown; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > shown) text += formatText(" and %zu more (%zu in all)", names.size() - shown, names.size());
  return text;
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether the process is a truckcast-sim that still runs (its run's summary says "running").
bool toolRunning(int processId) {
  if (processId <= 0 || processId == static_cast<int>(::getpid())) return false;
  return readAll(formatText("/proc/%d/comm", processId)) == "truckcast-sim\n";
}

}  // namespace

bool RunFiles::mayWrite(const std::string& name) const {
  std::smatch number;
  if (std::regex_match(name, number, std::regex("census-([0-9]+)\\.svg")))
    return number[1].length() < 10 && std::stoll(number[1]) < frames;
  if (std::regex_match(name, number, std::regex("censuses-([0-9]+)\\.html")))
    return number[1].length() < 10 && std::stoll(number[1]) >= 1 &&
           std::stoll(number[1]) <= (static_cast<int64_t>(frames) + censusesPerPage - 1) / censusesPerPage;
  if (std::regex_match(name, number, std::regex("frames/([0-9]+)\\.png")))
    return writeFrames && number[1].length() < 10 && std::stoll(number[1]) < frames;
  return true;  // the page, the summary, the report, the console and their partial files
}

bool EarlierRun::owns(const std::string& name) const {
  return std::find(files.begin(), files.end(), name) != files.end() || matchesAny(name, patterns);
}

EarlierRun inspectOutput(const std::filesystem::path& directory, const std::string& shownAs, const RunFiles& next) {
  EarlierRun earlier;
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return earlier;
  const std::vector<std::string> entries = entriesOf(directory);
  if (entries.empty()) return earlier;

  const std::string where = "--out " + shownAs + ": ";
  const std::string advice = "; give an empty or a new directory, or move them away";
  const auto summaryPath = directory / "summary.json";
  if (!std::filesystem::exists(summaryPath, error))
    throw OutputRefused(where + "the directory holds " + someOf(entries) +
                        " and no summary.json of an earlier truckcast-sim run, so these are not its files" + advice);
  nlohmann::json summary = nlohmann::json::parse(readAll(summaryPath), nullptr, false);
  const bool ours = summary.is_object() && summary.value("tool", "") == "truckcast-sim" && summary.contains("files") &&
                    summary["files"].is_array();
  if (!ours) {
    // Before the summary listed its files, a run left no word of which files were its own.
    const bool older =
        summary.is_object() && summary.contains("scenario") && summary.value("report", "") == "report.jsonl";
    throw OutputRefused(where +
                        (older ? "summary.json is an older truckcast-sim's, which does not list the files it wrote"
                               : "summary.json was not written by truckcast-sim") +
                        ", and the directory holds " + someOf(entries) + advice);
  }
  if (summary.value("state", "") == "running" && summary.contains("processId") &&
      summary["processId"].is_number_integer() && toolRunning(summary["processId"].get<int>()))
    throw OutputRefused(where + formatText("truckcast-sim (process %d) is writing a run there now; wait for it "
                                           "to end, or stop it",
                                           summary["processId"].get<int>()));
  for (const auto& name : summary["files"])
    if (name.is_string() && plainName(name.get<std::string>())) earlier.files.push_back(name.get<std::string>());
  // A run that never finished (killed where it could not write its summary) wrote names of these forms.
  if (summary.value("state", "") == "running" && summary.contains("filesBeingWritten"))
    for (const auto& pattern : summary["filesBeingWritten"])
      if (pattern.is_string()) earlier.patterns.push_back(pattern.get<std::string>());

  // A file of a name this run writes that the earlier run did not write is someone else's.
  std::vector<std::string> names = entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory / "frames", error))
    names.push_back("frames/" + entry.path().filename().string());
  const std::vector<std::string> patterns = ownPatterns();
  std::vector<std::string> overwritten, lookalikes;
  for (const auto& name : names)
    if (matchesAny(name, patterns) && !earlier.owns(name))
      (next.mayWrite(name) ? overwritten : lookalikes).push_back(name);
  std::sort(overwritten.begin(), overwritten.end());
  std::sort(lookalikes.begin(), lookalikes.end());
  const auto them = [](const std::vector<std::string>& files) { return files.size() == 1 ? "it" : "them"; };
  if (!overwritten.empty())
    throw OutputRefused(where + "the directory holds " + someOf(overwritten) +
                        ", which this run may write over, and the earlier run's summary.json does not list " +
                        them(overwritten) + " as its own" + advice);
  // Not this run's to write; but a run killed midway is cleaned up by the names it writes.
  if (!lookalikes.empty())
    throw OutputRefused(where + "the directory holds " + someOf(lookalikes) +
                        ", named as truckcast-sim names its files, which the earlier run's summary.json does not "
                        "list as its own: were this run killed, a rerun would take " +
                        them(lookalikes) + " for this run's and remove " + them(lookalikes) + advice);
  return earlier;
}

void removeEarlierRun(const std::filesystem::path& directory, const EarlierRun& earlier) {
  std::error_code error;
  std::vector<std::filesystem::path> doomed;
  for (const auto& name : earlier.files)
    if (!name.ends_with("/")) doomed.push_back(directory / name);
  if (!earlier.patterns.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
      names.push_back(entry.path().filename().string());
    for (const auto& entry : std::filesystem::directory_iterator(directory / "frames", error))
      names.push_back("frames/" + entry.path().filename().string());
    for (const auto& name : names)
      if (matchesAny(name, earlier.patterns)) doomed.push_back(directory / name);
  }
  for (const auto& path : doomed) {
    // a listed name that someone has since made a folder is not the file that was written
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) continue;
    std::filesystem::remove(path, error);
  }
  const bool madeFrames = std::find(earlier.files.begin(), earlier.files.end(), "frames/") != earlier.files.end();
  if (madeFrames && std::filesystem::is_empty(directory / "frames", error))
    std::filesystem::remove(directory / "frames", error);
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& content) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) throw std::runtime_error("cannot write " + partial.string());
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(partial.c_str());
    throw std::runtime_error("cannot replace " + path.string() + ": " + why);
  }
}

}  // namespace runner
