// Numpy frames for the reader: checks of dtype, shape and size with messages that say what was passed,
// and the row pointers of the rows that the reader samples.
#include "python/arrays.h"

#include <algorithm>
#include <limits>

#include "reader/top_rows.h"

namespace binding {

namespace {

std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    if (axis) text += ", ";
    text += std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

reader::PixelFormat pixelFormat(int channels, Channels order) {
  switch (channels) {
    case 1: return reader::PixelFormat::Grey8;
    case 3: return order == Channels::Rgb ? reader::PixelFormat::Rgb24 : reader::PixelFormat::Bgr24;
    default: return order == Channels::Rgb ? reader::PixelFormat::Rgba : reader::PixelFormat::Bgra;
  }
}

}  // namespace

Channels parseChannels(const std::string& name) {
  if (name == "rgb") return Channels::Rgb;
  if (name == "bgr") return Channels::Bgr;
  throw py::value_error("channels must be \"rgb\" or \"bgr\", not \"" + name + "\"");
}

ArrayLayout arrayLayout(const py::handle& object) {
  if (!py::isinstance<py::array>(object))
    throw py::type_error("expected a numpy array of uint8 pixels, got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  auto array = py::reinterpret_borrow<py::array>(object);
  if (array.dtype().kind() != 'u' || array.itemsize() != 1)
    throw py::type_error("expected a numpy array of uint8 pixels, got dtype " + std::string(py::str(array.dtype())));
  const py::ssize_t dimensions = array.ndim();
  const py::ssize_t channels = dimensions == 3 ? array.shape(2) : 1;
  if ((dimensions != 2 && dimensions != 3) || (channels != 1 && channels != 3 && channels != 4))
    throw py::value_error("expected a frame of H x W (grey), H x W x 3 or H x W x 4 pixels, got shape " +
                          shapeText(array));
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  if (height > reader::maximumImageSide || width > reader::maximumImageSide)
    throw py::value_error("a frame of shape " + shapeText(array) + " is larger than " +
                          std::to_string(reader::maximumImageSide) + " pixels on a side");
  ArrayLayout layout;
  layout.data = static_cast<const uint8_t*>(array.data());
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  layout.channels = static_cast<int>(channels);
  layout.rowStride = array.strides(0);
  layout.pixelStride = array.strides(1);
  layout.channelStride = dimensions == 3 ? array.strides(2) : 1;
  return layout;
}

FrameView::FrameView(const ArrayLayout& layout, Channels channels, reader::RowRange wanted) {
  const reader::RowRange rows = reader::rowsWithin(wanted, layout.height);
  Channels order = channels;
  const uint8_t* data = layout.data;
  ptrdiff_t channelStride = layout.channelStride;
  // A view with the channels reversed (image[..., ::-1], OpenCV's BGR read as RGB) is the other order read
  // from the pixel's first byte.
  if (layout.channels == 3 && channelStride == -1 && layout.pixelStride == 3) {
    data -= 2;
    channelStride = 1;
    order = order == Channels::Rgb ? Channels::Bgr : Channels::Rgb;
  }
  frame.width = layout.width;
  frame.height = layout.height;
  frame.format = pixelFormat(layout.channels, order);
  frame.firstRow = rows.first;
  frame.rows.reserve(static_cast<size_t>(rows.count));
  const bool packedPixels = layout.pixelStride == layout.channels && (layout.channels == 1 || channelStride == 1);
  if (packedPixels) {
    for (int32_t row = rows.first; row < rows.end(); ++row) frame.rows.push_back(data + row * layout.rowStride);
    return;
  }
  frame.format = pixelFormat(layout.channels, channels);
  const size_t rowBytes = static_cast<size_t>(layout.width) * layout.channels;
  packed.resize(rowBytes * rows.count);
  for (int32_t row = 0; row < rows.count; ++row) {
    const uint8_t* source = layout.data + (rows.first + row) * layout.rowStride;
    uint8_t* target = packed.data() + row * rowBytes;
    for (int32_t x = 0; x < layout.width; ++x)
      for (int channel = 0; channel < layout.channels; ++channel)
        *target++ = source[x * layout.pixelStride + channel * layout.channelStride];
  }
  for (int32_t row = 0; row < rows.count; ++row) frame.rows.push_back(packed.data() + row * rowBytes);
}

}  // namespace binding
