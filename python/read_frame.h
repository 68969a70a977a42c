// truckcast.read_frame: one frame in memory read as a recording of one frame, its entry written against
// the C API for the cost of a call.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void defineReadFrame(py::module_& module);

}  // namespace binding
