// The pixels move into the array's owner, so an image is decoded once and never copied.
#include "python/dataset_images.h"

#include <pybind11/numpy.h>

#include <memory>
#include <string>
#include <vector>

#include "python/options.h"
#include "python/stream.h"
#include "reader/reader.h"

namespace binding {

namespace {

// A dataset's image (PNG or JPEG, as the export wrote it, or any screenshot) as an H x W x 3 uint8 array that owns its
// pixels.
py::array readImage(const py::object& file) {
  const std::string path = parsePath("Dataset", "path", file);
  auto image = std::make_unique<reader::RgbImage>();
  std::string failed;
  {
    py::gil_scoped_release released;
    try {
      *image = reader::readScreenshotImage(path);
    } catch (const std::exception& error) {
      failed = error.what();
    }
  }
  if (!failed.empty()) raiseInputError(failed);
  const std::vector<py::ssize_t> shape = {image->height, image->width, 3};
  const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(image->width) * 3, 3, 1};
  uint8_t* pixels = image->pixels.data();
  py::capsule owner(image.release(), [](void* held) { delete static_cast<reader::RgbImage*>(held); });
  return py::array(py::dtype::of<uint8_t>(), shape, strides, pixels, owner);
}

}  // namespace

void defineReadImage(py::module_& module) {
  module.def("_read_image", &readImage, "_read_image(path) -> numpy.ndarray\n\nA dataset's image as H x W x 3 uint8.",
             py::arg("path"));
}

}  // namespace binding
