// The checks of an image view and its rows as the cell reader takes them.
#include "reader/decode/image_view.h"

#include <algorithm>
#include <cstdlib>

namespace reader {

// Turns a caller's pixel layout into row pointers that can be walked without knowing the pixel
// stride. A view should pass imageFault before it reaches frameRows, which cuts the row range but
// checks neither pointer nor strides. Packed views yield pointers into the caller's own memory,
// others pointers into the caller's buffer, so one of the two must outlive the returned rows.
ImageView packedImage(const uint8_t* pixels, int32_t width, int32_t height, PixelFormat format, size_t rowStride) {
  const ptrdiff_t pixel = bytesPerPixel(format);
  return {pixels, width, height, rowStride ? static_cast<ptrdiff_t>(rowStride) : width * pixel, pixel, format};
}

std::string imageFault(const ImageView& image) {
  if (image.width < 1 || image.height < 1 || image.width > maximumImageSide || image.height > maximumImageSide)
    return "an image of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels";
  if (image.pixels == nullptr) return "an image without pixels";
  const ptrdiff_t pixel = bytesPerPixel(image.format);
  if (image.pixelStride < pixel)
    return "a pixel stride of " + std::to_string(image.pixelStride) + " bytes for pixels of " + std::to_string(pixel) +
           " bytes";
  // The last pixel needs no gap after it: 4 pixels of 3 bytes at a stride of 6 span 3 * 6 + 3 = 21
  // bytes, not 24.
  const ptrdiff_t rowBytes = (image.width - 1) * image.pixelStride + pixel;
  // The sign only gives the direction, so the size is compared; a single row has no neighbour to
  // overlap.
  if (image.height > 1 && std::abs(image.rowStride) < rowBytes)
    return "a stride of " + std::to_string(image.rowStride) + " bytes for rows of " + std::to_string(image.width) +
           " pixels";
  return {};
}

FrameRows frameRows(const ImageView& image, RowRange wanted, std::vector<uint8_t>& buffer) {
  const RowRange rows = rowsWithin(wanted, image.height);
  FrameRows frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.format = image.format;
  frame.firstRow = rows.first;
  frame.rows.reserve(static_cast<size_t>(rows.count));
  if (packedPixels(image)) {
    for (int32_t row = rows.first; row < rows.end(); ++row) frame.rows.push_back(image.pixels + row * image.rowStride);
    return frame;
  }
  const size_t pixel = static_cast<size_t>(bytesPerPixel(image.format));
  const size_t rowBytes = static_cast<size_t>(image.width) * pixel;
  // Sized in full before any row pointer is taken, since a later resize could move the bytes.
  buffer.resize(rowBytes * static_cast<size_t>(rows.count));
  for (int32_t row = 0; row < rows.count; ++row) {
    const uint8_t* source = image.pixels + (rows.first + row) * image.rowStride;
    uint8_t* target = buffer.data() + row * rowBytes;
    for (int32_t x = 0; x < image.width; ++x, target += pixel)
      std::copy_n(source + x * image.pixelStride, pixel, target);
  }
  for (int32_t row = 0; row < rows.count; ++row) frame.rows.push_back(buffer.data() + row * rowBytes);
  return frame;
}

}  // namespace reader
