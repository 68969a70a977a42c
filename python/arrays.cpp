// Numpy frames for the reader: checks of dtype, shape and size with messages that say what was passed,
// and the image view of the array.
#include "python/arrays.h"

#include <algorithm>
#include <limits>

namespace binding {

namespace {

std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    if (axis) text += ", ";
    text += std::to_string(array.shape(axis));
  }
  // A single axis gets Python's trailing comma, so 5 elements read "(5,)"; an array without axes
  // reads "()".
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The default case stands for four channels: arrayLayout lets through 1, 3 and 4 and nothing else.
// Grey ignores the order.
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
  // This test must come first, because reinterpret_borrow below checks nothing.
  if (!py::isinstance<py::array>(object))
    throw py::type_error("expected a numpy array of uint8 pixels, got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  auto array = py::reinterpret_borrow<py::array>(object);
  // Kind 'u' covers unsigned integers of every width, so the item size narrows it to one byte;
  // bool ('b') and int8 ('i') are refused.
  if (array.dtype().kind() != 'u' || array.itemsize() != 1)
    throw py::type_error("expected a numpy array of uint8 pixels, got dtype " + std::string(py::str(array.dtype())));
  const py::ssize_t dimensions = array.ndim();
  // Axis 2 is read only when it exists; an array of one or four axes gets 1 here and fails the
  // dimension test that follows.
  const py::ssize_t channels = dimensions == 3 ? array.shape(2) : 1;
  if ((dimensions != 2 && dimensions != 3) || (channels != 1 && channels != 3 && channels != 4))
    throw py::value_error("expected a frame of H x W (grey), H x W x 3 or H x W x 4 pixels, got shape " +
                          shapeText(array));
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  if (height == 0 || width == 0)
    throw py::value_error("expected a frame of at least one pixel, got shape " + shapeText(array));
  // Tested on the full-width sizes, before the casts below narrow them to 32 bits.
  if (height > reader::maximumImageSide || width > reader::maximumImageSide)
    throw py::value_error("a frame of shape " + shapeText(array) + " is larger than " +
                          std::to_string(reader::maximumImageSide) + " pixels on a side");
  ArrayLayout layout;
  layout.data = static_cast<const uint8_t*>(array.data());
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  layout.channels = static_cast<int>(channels);
  // Strides are in bytes and may be negative: in a vertically flipped array, data points at the
  // row stored last.
  layout.rowStride = array.strides(0);
  layout.pixelStride = array.strides(1);
  layout.channelStride = dimensions == 3 ? array.strides(2) : 1;
  return layout;
}

reader::ImageView frameImage(const ArrayLayout& layout, Channels channels, std::vector<uint8_t>& packed) {
  reader::ImageView image{layout.data,      layout.width,       layout.height,
                          layout.rowStride, layout.pixelStride, pixelFormat(layout.channels, channels)};
  // A view with the channels reversed (image[..., ::-1], OpenCV's BGR read as RGB) is the other order read
  // from the pixel's first byte.
  const bool reversed = layout.channels == 3 && layout.channelStride == -1;
  if (reversed) {
    // With channels "rgb" and stride -1, red lies at byte 2 and blue at byte 0, so stepping back
    // two bytes gives a plain Bgr24 pixel. Only the view changes; layout still describes the array
    // for the copy below.
    image.pixels -= 2;
    image.format = pixelFormat(3, channels == Channels::Rgb ? Channels::Bgr : Channels::Rgb);
  }
  const bool channelsInPlace = layout.channels == 1 || layout.channelStride == 1 || reversed;
  // A view that imageFault objects to falls through to the copy.
  if (channelsInPlace && reader::imageFault(image).empty()) return image;
  const size_t rowBytes = static_cast<size_t>(layout.width) * layout.channels;
  packed.resize(rowBytes * layout.height);
  uint8_t* target = packed.data();
  for (int32_t row = 0; row < layout.height; ++row) {
    // For a 100 x 200 x 3 array with its channels in separate planes (strides 200, 1, 20000), row
    // 1, x 2, channel 1 is read at byte 202 + 20000 = 20202 and lands at packed byte 202 * 3 + 1 =
    // 607.
    const uint8_t* source = layout.data + row * layout.rowStride;
    for (int32_t x = 0; x < layout.width; ++x)
      for (int channel = 0; channel < layout.channels; ++channel)
        *target++ = source[x * layout.pixelStride + channel * layout.channelStride];
  }
  // The caller's order holds here even for a reversed array, since the loop followed channelStride
  // and wrote the channels in the array's own order.
  return reader::packedImage(packed.data(), layout.width, layout.height, pixelFormat(layout.channels, channels));
}

}  // namespace binding
