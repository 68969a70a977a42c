// The receiver's error for an input that cannot be read at all. The inputs (png_input, image_input,
// raw_input, video_input) throw it; the pipeline catches it per input, reports it and goes on with the next.
#pragma once

#include <stdexcept>

namespace reader {

// The message names the file (or "-") and what is wrong.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file that does not start with the PNG signature.
struct NotPngError : InputError {
  using InputError::InputError;
};

// A file whose first bytes show no image format at all: the pipeline reads it as a video instead.
struct NotImageError : InputError {
  using InputError::InputError;
};

}  // namespace reader
