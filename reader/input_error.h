// The receiver's error for an input that cannot be read at all. The inputs (png_input, raw_input,
// video_input) throw it; the pipeline catches it per input, reports it and goes on with the next.
#pragma once

#include <stdexcept>

namespace reader {

// The message names the file (or "-") and what is wrong.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file that does not start with the PNG signature: the pipeline reads it as a video instead.
struct NotPngError : InputError {
  using InputError::InputError;
};

}  // namespace reader
