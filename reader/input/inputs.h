// The inputs of one invocation as one sequence of frames: files as given, directories as the screenshots
// in them in natural order of their names (frame-2 before frame-10), whatever their formats.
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
  std::vector<std::string> files;     // in sequence order
  std::vector<std::string> errors;    // a directory that cannot be listed or holds no image file
  std::vector<std::string> warnings;  // a directory's files that are left out, by name
};

// Expands directories, not recursively, to their images: the files named as images are (.png, .jpg,
// .webp, .bmp and the other formats' names, in any case, so that a capture saved in a format that is not
// read fails by name in its place) and those whose first bytes are a PNG, JPEG, WebP or BMP signature.
// The other files are left out with a warning that names them; hidden files (a leading dot) silently. A
// path that is not a directory stays a file, even when it does not exist: reading it reports the error in
// its place.
ExpandedInputs expandInputs(const std::vector<std::string>& paths);

// Whether `name` ends in the extension of an image format, read or not (.png, .JPG, .tiff, ...).
bool hasImageExtension(const std::string& name);

}  // namespace reader
