// A numpy array as an image view, read in place: the shape and strides are checked while the GIL is held,
// then the reader walks the array's own memory without it.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader.h"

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

// The layout of `object`, which must be a numpy uint8 array of H x W, H x W x 1, x 3 or x 4, H and W at
// least 1; a py::type_error or py::value_error otherwise, naming what it got. Needs the GIL.
ArrayLayout arrayLayout(const py::handle& object);

// The frame as the receiver's image view, read where it lies when its channels follow one another (any row
// and pixel stride the view allows: a flipped array, every second column, BGR read as RGB); an array laid
// out otherwise (channels apart, pixels or rows overlapping) is first copied packed into `packed`, which
// must then outlive the view, as the array must. Needs no GIL.
reader::ImageView frameImage(const ArrayLayout& layout, Channels channels, std::vector<uint8_t>& packed);

}  // namespace binding
