// truckcast.Recording: the frames of one recording pushed from memory one at a time, read as the frames
// of a file are.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void defineRecording(py::module_& module);

}  // namespace binding
