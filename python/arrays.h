// A numpy array as the rows of a frame, read in place: the shape and strides are checked while the GIL is
// held, then the reader walks the array's own memory without it.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cells.h"

namespace binding {

namespace py = pybind11;

// The order of the colour channels in a 3- or 4-channel array: "rgb" or "bgr" (OpenCV's).
enum class Channels { Rgb, Bgr };
Channels parseChannels(const std::string& name);  // py::value_error for another name

// Where the pixels of a uint8 frame lie: pixel (x, y), channel c at data + y*rowStride + x*pixelStride +
// c*channelStride.
struct ArrayLayout {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int channels = 1;
  ptrdiff_t rowStride = 0;
  ptrdiff_t pixelStride = 0;
  ptrdiff_t channelStride = 0;
};

// The layout of `object`, which must be a numpy uint8 array of H x W, H x W x 1, x 3 or x 4; a
// py::type_error or py::value_error otherwise, naming what it got. Needs the GIL.
ArrayLayout arrayLayout(const py::handle& object);

// The rows of a frame that the reader samples, as FrameRows. A frame whose pixels are packed (the array or
// a view of rows and columns of it: any row stride, negative too) is read where it lies; pixels spaced
// apart (every second column) or channels out of place have the sampled rows packed into a buffer.
// Needs no GIL; the array must outlive the view.
class FrameView {
 public:
  FrameView(const ArrayLayout& layout, Channels channels, reader::RowRange rows);
  const reader::FrameRows& rows() const { return frame; }

 private:
  reader::FrameRows frame;
  std::vector<uint8_t> packed;
};

}  // namespace binding
