// The output directory of a run and what the runner may do in it: an earlier run of its own is known by
// the summary.json it left there, which lists the files it wrote; those, and only those, are replaced.
// A directory that holds anything else and no such summary is refused before anything is written.
#pragma once

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

// The directory cannot be used as it is; the message says what is there.
struct OutputRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a run is about to write: the names it may give its files depend on its length and --png.
struct RunFiles {
  int frames = 0;
  bool writeFrames = false;
  // Whether the run may write a file of this relative name (it cannot know its censuses in advance:
  // at most one a frame).
  bool mayWrite(const std::string& name) const;
};

// The files that an earlier run wrote into `directory`, as its summary.json lists them (relative names,
// "frames/000000.png" for a frame; "frames/" for the folder it made), and the names of a run that never
// finished, given as patterns. Empty for a missing or empty directory. Throws OutputRefused, naming the
// directory as `shownAs`, when it is not empty and holds no summary that truckcast-sim wrote, when a
// file of a name this tool writes is there and not the earlier run's (saying whether the run `next`
// may write over it), or when the earlier run is still going.
struct EarlierRun {
  std::vector<std::string> files;
  std::vector<std::string> patterns;  // regular expressions over the relative names
  bool owns(const std::string& name) const;
};
EarlierRun inspectOutput(const std::filesystem::path& directory, const std::string& shownAs, const RunFiles& next);

// Removes what the earlier run wrote and nothing else; a frames/ folder it made goes once it is empty.
void removeEarlierRun(const std::filesystem::path& directory, const EarlierRun& earlier);

// The names this tool writes; a rerun refuses to overwrite a file of one of these names that it did not write.
// Pictures, table pages and frames have numbers that are known only as the run goes.
extern const char* const runFilePatterns[];

// Writes `content` under a temporary name beside `path`, then renames it into place, so that a reader
// sees the old file or the new one, never half of one. Throws std::runtime_error naming the file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);

}  // namespace runner
