// A file that replaces another only once it is complete: it is written under a temporary name in the same
// directory and renamed over the final name at commit, so that a run that fails or is killed midway leaves
// the earlier file (or none) in place, never half a file. Used by both tools for every output they replace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace files {

// The temporary name of `path`: ".NAME.partial-XXXXXX" beside it, hidden, so that a directory listing of
// captures or a dataset's images never takes it for an output.
bool isTemporaryName(const std::string& fileName);

class Replacement {
 public:
  // Creates the temporary file beside `path` (mode 0666 less the umask, as a plain open would; the mode
  // of a file it replaces is kept). Throws std::runtime_error naming `path` when it cannot be created.
  explicit Replacement(std::string path);
  // Without commit(), the temporary file is removed and `path` is left as it was.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary file, open for writing; buffered by stdio.
  std::FILE* stream() { return file; }
  const std::string& path() const { return finalPath; }
  const std::string& temporaryPath() const { return temporary; }

  // Flushes and closes the temporary file and renames it to `path`. Throws std::runtime_error naming
  // `path` when a write failed (ferror), the close fails or the rename is refused; the temporary file is
  // then removed.
  void commit();

 private:
  void discard();

  std::string finalPath;
  std::string temporary;
  std::FILE* file = nullptr;
  bool committed = false;
};

// The bytes as the whole content of `path`, through a Replacement.
void replaceFile(const std::string& path, std::span<const uint8_t> bytes);
void replaceFile(const std::string& path, const std::string& text);

}  // namespace files
