// truckcast.read and truckcast.censuses: captures on disk read by the pipeline, their records yielded
// by a Records iterator.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void defineRead(py::module_& module);

}  // namespace binding
