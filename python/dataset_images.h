// truckcast._read_image: a dataset's images for truckcast.Dataset (truckcast_fleet.py), decoded by the
// receiver's own image input, with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void defineReadImage(py::module_& module);

}  // namespace binding
