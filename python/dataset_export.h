// truckcast.export_dataset: truckcast-read --dataset DIR from Python, run with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

void defineExportDataset(py::module_& module);

}  // namespace binding
