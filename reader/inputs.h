// The inputs of one invocation as one sequence of frames: files as given, directories as the PNG files in
// them in natural order of their names (frame-2 before frame-10).
#pragma once

#include <string>
#include <vector>

namespace reader {

// Natural order: runs of digits compare by their value (an equal value with fewer leading zeros first),
// everything else byte by byte.
bool naturalLess(const std::string& left, const std::string& right);
// A key whose byte order is the natural order of the names: sorting many names by their keys spares
// parsing each name again at every comparison.
std::string naturalKey(const std::string& name);

struct ExpandedInputs {
  std::vector<std::string> files;   // in sequence order
  std::vector<std::string> errors;  // a directory that cannot be listed or holds no PNG file
};

// Expands directories (not recursively; files whose name ends in .png in any case). A path that is not a
// directory stays a file, even when it does not exist: reading it reports the error in its place.
ExpandedInputs expandInputs(const std::vector<std::string>& paths);

}  // namespace reader
