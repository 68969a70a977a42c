// Raw frames as ffmpeg writes them (-f rawvideo): frames of width x height pixels back to back, no header.
// Only the rows the cell reader samples are read; the rows above and below them are skipped with a seek
// in a file, or, on a pipe, with splice(2) into /dev/null, so the bytes never pass through the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/input/input_error.h"
#include "reader/input/top_rows.h"

namespace reader {

class RawStream {
 public:
  // Reads from `descriptor` (not owned); `name` is the file or "-" in messages.
  RawStream(int descriptor, std::string name, int32_t width, int32_t height, PixelFormat format, RowRange rowsWanted);
  ~RawStream();
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;

  // Reads the wanted rows of the next frame into `frame` and skips the rest of it. False at the end of
  // the stream; throws InputError when the stream ends inside a frame or cannot be read.
  bool next(TopRows& frame);
  // The rows to read of the frames from the next one on.
  void wantRows(RowRange rows) { rowsWanted = rowsWithin(rows, height); }

  int64_t framesRead() const { return frames; }
  uint64_t bytesRead() const { return bytes; }  // including those of a frame cut short

 private:
  size_t readFully(uint8_t* into, size_t count);
  size_t skip(size_t count);

  int descriptor;
  std::string name;
  int32_t width, height;
  PixelFormat format;
  RowRange rowsWanted;
  size_t frameBytes;
  int64_t frames = 0;
  uint64_t bytes = 0;
  bool seekable = false;
  bool canSplice = true;
  int devNull = -1;
  std::vector<uint8_t> discard;  // for streams that can neither seek nor splice
};

}  // namespace reader
